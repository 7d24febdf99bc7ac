#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

class InputFile;

// Stream facts and tag items of an MP4 audio file (.m4a, an audio-only .mp4):
// AAC or Apple Lossless in the ISO base media file format, its tags the iTunes
// items of moov/udta/meta/ilst. Reads only inside the boxes the file holds;
// SaveTag rewrites the name items and nothing else.
class Mp4File {
public:
  Mp4File() = default;
  Mp4File(const Mp4File&) = delete;
  Mp4File& operator=(const Mp4File&) = delete;

  // Stream facts of the first audio track; filled only when there is one.
  std::int64_t FileSize = 0;
  std::int32_t SampleRate = 0;
  std::uint16_t Channels = 0;
  std::uint16_t BitsPerSample = 0; // ALAC only
  double Duration = 0.0;           // seconds
  std::int32_t BitRate = 0;        // kbit/s: the samples' bytes over the duration
  std::string Codec;               // "AAC", "ALAC", or the sample entry's type
  std::uint8_t AacObjectType = 0;  // 2 AAC LC, 5 SBR, ...; 0 unknown
  bool HasVideo = false;           // a video track beside (or instead of) the audio

  // Tag items (UTF-8); a number 0 is none.
  std::string Title;       // ©nam
  std::string Artist;      // ©ART
  std::string Album;       // ©alb
  std::string AlbumArtist; // aART
  std::string Year;        // ©day
  std::string Genre;       // ©gen, or the ID3v1 genre of gnre
  std::string Comment;     // ©cmt
  std::uint16_t Track = 0;
  std::uint16_t TrackTotal = 0;
  std::uint16_t Disc = 0;
  std::uint16_t DiscTotal = 0;
  bool Compilation = false;
  std::size_t Covers = 0; // pictures in covr
  // Freeform items: "mean:name" and the text of their first data atom.
  std::vector<std::pair<std::string, std::string>> FreeForm;

  // Empty, or why the file holds no MP4 audio track; empty, or why it is cut
  // short, with the figures.
  std::string NotAudio;
  std::string Incomplete;
  // Bytes of the audio track's samples, and how many of them lie past the end
  // of the file.
  std::int64_t AudioBytes = 0;
  std::int64_t MissingBytes = 0;
  // The missing bytes in percent of the audio bytes.
  double DamagedPercent() const;

  // Where the boxes lie: moov, and the region a tag save replaces (moov and a
  // "free" or "skip" box right behind it); mdat. -1: not found.
  std::int64_t MoovPosition = -1;
  std::int64_t MoovSize = 0;
  std::int64_t RegionSize = 0;
  std::int64_t MdatPosition = -1;
  std::int64_t MdatSize = 0;
  // What the reading found where, one line each: the top-level boxes, the
  // tracks, the sample tables, the tag items.
  std::vector<std::string> Report;

  void ResetData();
  // True when the file could be opened and read, whether or not it held MP4
  // audio; false when the open or a read failed.
  bool ReadFromFile(const std::filesystem::path& path);
  bool ReadFromBuffer(std::span<const std::uint8_t> bytes);
  std::string ChannelModeText() const;

  // Writes Title, Artist, Album and AlbumArtist (an empty text removes the
  // item), Track (0 leaves the file's own) and Compilation (cpil, removed when
  // false) where they differ from what the file holds, each as the ilst item of
  // its name; every other item, cover and freeform atom
  // stays byte for byte. When the new moov fits the old one and the free box
  // behind it, the file keeps its length and only that region changes;
  // otherwise the file is rebuilt with the chunk offsets behind the region
  // shifted. The file is replaced in one step. False with why on failure.
  bool SaveTag(const std::filesystem::path& path, std::string* why = nullptr) const;

  // The region a save replaces: moov at its position with a free box right
  // behind it. nullopt when the file holds no moov (or cannot be read).
  struct Region {
    std::int64_t Position = 0;
    std::vector<std::uint8_t> Bytes;
  };
  static std::optional<Region> ReadRegion(const std::filesystem::path& path);
  // Puts a region read before back in place of the file's present one at the
  // same position; the chunk offsets it holds are those of the old layout, so
  // the file is again exactly as it was. Replaced in one step; on failure
  // (false, with why) the file stays as it was.
  static bool RestoreRegion(const std::filesystem::path& path, std::int64_t position,
                            std::span<const std::uint8_t> bytes, std::string* why = nullptr);

private:
  bool Read(const InputFile& file);
};
