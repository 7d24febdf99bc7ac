#include "watch/AlbumExtras.h"

#include <algorithm>
#include <string>
#include <tuple>

namespace fs = std::filesystem;

namespace extras {

namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EndsWith(std::string_view name, std::string_view ending) {
  return name.size() >= ending.size() &&
         std::equal(ending.begin(), ending.end(), name.end() - static_cast<std::ptrdiff_t>(ending.size()),
                    [](char a, char b) { return a == Lower(b); });
}

bool IsCue(std::string_view name) { return EndsWith(name, ".cue"); }

// The new text of an entry that named a moved song, or nullopt. Entries that
// are absolute or a web address are left as they are.
std::optional<std::string> NewEntry(std::string_view entry, const fs::path& oldFolder, const fs::path& newFolder,
                                    const SongMoves& moved) {
  if (entry.empty() || entry.front() == '/' || entry.find("://") != std::string_view::npos) return std::nullopt;
  std::string relative(entry);
  std::replace(relative.begin(), relative.end(), '\\', '/');
  const auto found = moved.find((oldFolder / relative).lexically_normal());
  if (found == moved.end()) return std::nullopt;
  const std::string now = found->second.lexically_relative(newFolder).generic_string();
  if (now.empty() || now == entry) return std::nullopt;
  return now;
}

// The entry of a cue sheet's line: where its name starts and how long it is
// ("FILE "name" WAVE" or "FILE name WAVE").
std::optional<std::pair<std::size_t, std::size_t>> CueFileName(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  if (line.size() < i + 5 || line.substr(i, 4) != "FILE" || (line[i + 4] != ' ' && line[i + 4] != '\t'))
    return std::nullopt;
  i += 4;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  if (i < line.size() && line[i] == '"') {
    const std::size_t end = line.find('"', i + 1);
    if (end == std::string_view::npos) return std::nullopt;
    return std::make_pair(i + 1, end - i - 1);
  }
  // Unquoted: the name runs to the last blank, the file type after it.
  const std::size_t last = line.find_last_of(" \t");
  if (last == std::string_view::npos || last <= i) return std::nullopt;
  return std::make_pair(i, last - i);
}

} // namespace

bool NamesSongs(std::string_view name) { return EndsWith(name, ".m3u") || EndsWith(name, ".m3u8") || IsCue(name); }

std::optional<std::vector<std::uint8_t>> RenamedEntries(std::string_view fileName,
                                                        const std::vector<std::uint8_t>& bytes,
                                                        const fs::path& oldFolder, const fs::path& newFolder,
                                                        const SongMoves& moved) {
  if (!NamesSongs(fileName)) return std::nullopt;
  const bool cue = IsCue(fileName);
  const fs::path base = newFolder.has_filename() ? newFolder : newFolder.parent_path();
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::string out;
  out.reserve(text.size());
  bool changed = false;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    end = end == std::string_view::npos ? text.size() : end + 1;
    std::string_view line = text.substr(start, end - start);
    // The line without its ending, which is kept as it was ("\n" or "\r\n").
    std::size_t body = line.size();
    while (body > 0 && (line[body - 1] == '\n' || line[body - 1] == '\r')) --body;
    std::size_t from = 0;
    std::size_t length = 0;
    // A playlist's first line may carry a byte-order mark.
    const std::size_t bom = start == 0 && line.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
    if (cue) {
      if (const auto name = CueFileName(line.substr(0, body))) std::tie(from, length) = *name;
    } else if (body > bom && line[bom] != '#') {
      from = bom;
      length = body - bom;
    }
    const auto now = length == 0 ? std::nullopt : NewEntry(line.substr(from, length), oldFolder, base, moved);
    if (now) {
      out.append(line.substr(0, from));
      out.append(*now);
      out.append(line.substr(from + length));
      changed = true;
    } else {
      out.append(line);
    }
    start = end;
  }
  if (!changed) return std::nullopt;
  return std::vector<std::uint8_t>(out.begin(), out.end());
}

} // namespace extras
