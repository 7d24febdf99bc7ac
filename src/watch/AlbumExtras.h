#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

// The files that come with an album besides its songs (cover pictures, cue
// sheets, logs, playlists, booklets): with a LibraryLayout they follow the
// album into its folder of the library, and the playlists and cue sheets among
// them are made to name the songs by their new names.
namespace extras {

// Each filed song: where it was (lexically normal) and where it is now.
using SongMoves = std::map<std::filesystem::path, std::filesystem::path>;

// Whether the file is a playlist (.m3u, .m3u8) or a cue sheet (.cue), letter
// case ignored: the extras whose lines name songs.
bool NamesSongs(std::string_view name);

// The bytes of a playlist or cue sheet moved from the folder oldFolder to
// newFolder, its entries that named a moved song naming the song where it is
// now, relative to newFolder; every other byte as it was. Playlist entries are
// the lines that are neither empty nor comments ("#"); a cue sheet's are the
// names of its FILE lines, quoted or not. A name written with "\" is read with
// "/". nullopt when no entry changes, or the file is neither.
std::optional<std::vector<std::uint8_t>> RenamedEntries(std::string_view fileName,
                                                        const std::vector<std::uint8_t>& bytes,
                                                        const std::filesystem::path& oldFolder,
                                                        const std::filesystem::path& newFolder, const SongMoves& moved);

} // namespace extras
