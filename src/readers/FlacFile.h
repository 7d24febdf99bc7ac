#pragma once

#include "readers/InputFile.h"
#include "readers/OggVorbisFile.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

// One metadata block of a FLAC file: its 4-byte header at Position, then Length
// bytes of body (as the header says; the file may hold fewer).
struct FlacBlock {
  enum Type : std::uint8_t {
    kStreamInfo = 0,
    kPadding = 1,
    kApplication = 2,
    kSeekTable = 3,
    kVorbisComment = 4,
    kCueSheet = 5,
    kPicture = 6,
  };
  std::uint8_t Kind = 0;
  bool Last = false;
  std::int64_t Position = 0;
  std::uint32_t Length = 0;
  std::int64_t End() const { return Position + 4 + Length; }
};

// The working record of one read of a FLAC file's metadata.
struct FlacFileInfo {
  std::int64_t FileSize = 0;
  std::int64_t ID3v2Size = 0;
  std::int64_t MetadataStart = 0; // behind "fLaC": the first block header
  std::int64_t AudioStart = 0;    // behind the last block; the file's size when a block runs past it
  bool MetadataComplete = false;  // every block whole, the last one flagged
  std::vector<FlacBlock> Blocks;  // in file order, as far as the file holds their headers
  // The first VORBIS_COMMENT block, parsed as an Ogg comment packet would be (its
  // body behind the 7 bytes "\x03vorbis"), so that the Ogg comment writer builds
  // the new one; -1 when the file has none.
  int CommentBlock = -1;
  OggFileInfo Comments;
};

// Stream facts and Vorbis comments of a native FLAC file (optionally behind an
// ID3v2 tag that a tagger left in front of "fLaC"), and the writer of its
// comment block.
//
// A comment save rewrites the metadata blocks behind "fLaC" and nothing else:
// the changed names replace the first comment of their name, every other
// comment, block (picture, seek table, cue sheet, application) and the audio stay
// byte for byte. When the blocks still fit the room the old ones took (the
// padding block giving or taking the difference), only that region changes, in
// place when the changed bytes lie in one page of the page cache; otherwise the
// file is rebuilt beside the old one and renamed over it.
class FlacFile {
public:
  FlacFile() = default;
  FlacFile(const FlacFile&) = delete;
  FlacFile& operator=(const FlacFile&) = delete;

  std::int64_t FileSize = 0;
  std::int64_t ID3v2Size = 0;
  std::int64_t AudioStart = 0; // the first byte behind the metadata
  std::uint32_t SampleRate = 0;
  std::uint8_t Channels = 0;
  std::uint8_t BitsPerSample = 0;
  std::uint64_t TotalSamples = 0; // 0: the encoder did not know
  std::uint16_t MinBlockSize = 0;
  std::uint16_t MaxBlockSize = 0;
  std::uint32_t MaxFrameSize = 0; // 0: unknown
  std::array<std::uint8_t, 16> Md5{};
  // Comment values as UTF-8, as the Ogg Vorbis reader gives them.
  std::string Title;
  std::string Artist; // ARTIST, or PERFORMER when ARTIST is empty
  std::string Album;
  std::uint16_t Track = 0; // from TRACKNUMBER, modulo 256
  std::string Date;
  std::string Genre;
  std::string Comment;     // COMMENT, or DESCRIPTION when COMMENT is empty
  std::string AlbumArtist; // ALBUMARTIST
  std::string Compilation; // COMPILATION ("1" for an album of several artists)
  std::string Vendor;
  // Set by every read: empty, or why the file holds no FLAC stream ("empty
  // file", "no FLAC stream"); empty, or why the stream is cut short, with the
  // figures.
  std::string NotAudio;
  std::string Incomplete;

  void ResetData();

  // True when the file (behind an ID3v2 tag, if any) begins with "fLaC" and a
  // whole, plausible STREAMINFO block. A file that cannot be opened raises
  // std::filesystem::filesystem_error.
  bool ReadFromFile(const std::filesystem::path& path);
  bool ReadFromBuffer(std::span<const std::uint8_t> bytes);

  double GetDuration() const; // seconds; 0 when the sample count is unknown
  // kbit/s: the audio bytes (behind the metadata) over the duration, rounded.
  int GetBitRate() const;
  std::string ChannelModeText() const;

  // Writes the comment block anew, as OggVorbisFile::SaveTag does for an Ogg
  // file: each of Title, Artist, Album, Date, Genre and Comment that differs
  // from the file's replaces the first comment of its name (and drops the
  // others of that name), as does a Track other than 0 and the file's; every
  // other comment stays as it was. A file without a comment block gets one
  // behind STREAMINFO. On any failure (false) the file stays as it was. Raises
  // std::filesystem::filesystem_error when the file cannot be opened.
  bool SaveTag(const std::filesystem::path& path);

  // The metadata region a comment save replaces: the blocks from behind
  // "fLaC" to the first audio byte. Put back with RestoreMetadata, these bytes
  // give the file exactly as it was. nullopt when the file holds no FLAC stream
  // with whole metadata (or cannot be read).
  struct MetadataRegion {
    std::int64_t Position = 0;
    std::vector<std::uint8_t> Bytes;
  };
  static std::optional<MetadataRegion> ReadMetadata(const std::filesystem::path& path);
  // Puts a metadata region read before back in place of the file's present
  // one, which must begin at position. The file is replaced in one step; on any
  // failure (false, with why) it stays as it was.
  static bool RestoreMetadata(const std::filesystem::path& path, std::int64_t position,
                              std::span<const std::uint8_t> bytes, std::string* why = nullptr);

  // Building blocks, exposed for the tests.
  static bool GetFileInfo(const InputFile& file, FlacFileInfo& info);
  // The new metadata region for the blocks of info with the comment block's
  // body replaced (or added): the padding block absorbs the difference when it
  // can, so that the region keeps room's size; else the blocks as they are.
  // A frame header at the start of bytes (at least 16 of them, as the longest
  // header takes): the first sample of its frame (a frame number of a stream of
  // fixed blocks, fixedBlockSize samples each, made a sample number) and its
  // block size; nullopt when no valid header with a matching CRC-8 starts there.
  struct FrameHeader {
    std::uint64_t FirstSample = 0;
    std::uint32_t BlockSize = 0;
  };
  static constexpr std::size_t kMaxFrameHeader = 16;
  static std::optional<FrameHeader> FrameHeaderAt(std::span<const std::uint8_t> bytes, std::uint16_t fixedBlockSize);
  static std::vector<std::uint8_t> BuildMetadata(const InputFile& file, const FlacFileInfo& info,
                                                 std::span<const std::uint8_t> commentBody, std::int64_t room);

private:
  bool ReadFrom(const InputFile& file);
  void CheckStream(const InputFile& file, const FlacFileInfo& info);
};
