#pragma once

#include "readers/OggPage.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The comment names the reader fills and the writer writes, in slot order.
enum OggSlot : std::size_t {
  kOggSlotTitle,
  kOggSlotArtist,
  kOggSlotAlbum,
  kOggSlotTrackNumber,
  kOggSlotDate,
  kOggSlotGenre,
  kOggSlotComment,
  kOggSlotPerformer,
  kOggSlotDescription,
  kOggSlotAlbumArtist,
  kOggSlotCompilation,
  kOggSlotCount
};
inline constexpr std::array<std::string_view, kOggSlotCount> kOggSlotNames{
    "TITLE",   "ARTIST",    "ALBUM",       "TRACKNUMBER", "DATE",       "GENRE",
    "COMMENT", "PERFORMER", "DESCRIPTION", "ALBUMARTIST", "COMPILATION"};

// The values a comment save puts in place of the file's own, by slot: nullopt
// keeps every comment of that name as it is; a text replaces them (the empty
// text removes them).
using OggReplacements = std::array<std::optional<std::string>, kOggSlotCount>;

// The codec of the logical stream: the identification header of its first page
// says which (Vorbis I "\x01vorbis", RFC 7845 "OpusHead", and the Ogg mapping
// of FLAC: "\x7fFLAC", its STREAMINFO block inside).
enum class OggCodec : std::uint8_t { Vorbis, Opus, Flac };

// The working record of one read or write of an Ogg Vorbis, Opus or FLAC file.
struct OggFileInfo {
  std::int64_t FileSize = 0;
  std::int64_t ID3v2Size = 0;
  std::int64_t Samples = 0;
  std::int64_t SecondPagePos = 0; // file position of the page after the identification header

  OggCodec Codec = OggCodec::Vorbis;
  OggPageHeader FirstPage;
  // The identification header's first bytes (zero-filled behind a shorter one):
  // Vorbis uses 30, the fixed part of OpusHead 19, FLAC 51 (its mapping header,
  // "fLaC" and the STREAMINFO block).
  std::array<std::uint8_t, 51> Identification{};
  // The header packets behind the identification header: Vorbis 2 (comment and
  // setup), Opus 1, FLAC the metadata blocks (the comment block first) up to
  // the one flagged last; 0 when they cannot be told.
  std::size_t HeaderPackets = 0;
  // Where the first audio page begins, behind the comment (and Vorbis setup)
  // header's pages; 0 when the headers cannot be read to their end.
  std::int64_t AudioStart = 0;
  std::uint32_t AudioSequence = 0; // the sequence number of that page

  // The comment packet as assembled from its pages (or as much of it as the
  // file holds), and where its parts lie inside it.
  bool HasCommentHeader = false;
  bool CommentPacketComplete = false;
  std::vector<std::uint8_t> CommentPacket;
  std::size_t VendorOffset = 0; // the vendor string's bytes
  std::size_t VendorLength = 0;
  std::size_t ParsedSize = 0; // end of the last field read; the packet's tail follows
  struct Entry {
    std::size_t Offset = 0; // the entry's bytes inside CommentPacket, as stored
    std::size_t Length = 0;
    std::string Name; // upper-case name before "=", empty when there is no "="
  };
  std::vector<Entry> Entries; // every comment after the vendor string, in file order

  std::string Vendor;
  std::array<std::string, kOggSlotCount> Slots; // UTF-8 values of the handled names
};

// Stream facts and comments of an Ogg Vorbis, Opus or FLAC file, and the writer of a
// new comment header. The layout expected: optionally an ID3v2 tag, a first page
// holding the identification header, then a page beginning with the comment
// header. Opus (RFC 7845) has no setup header: its comment header's pages end
// where the first audio page begins. Ogg FLAC carries FLAC's metadata blocks as
// its header packets, the Vorbis comment block first. The codecs share the
// comment layout (the Vorbis comment), so the comment save, its header pages and
// their restore serve them all.
class OggVorbisFile {
public:
  OggVorbisFile() = default;
  OggVorbisFile(const OggVorbisFile&) = delete;
  OggVorbisFile& operator=(const OggVorbisFile&) = delete;

  std::int64_t FileSize = 0;
  OggCodec Codec = OggCodec::Vorbis;
  std::uint8_t Channels = 0;
  // Hz, whole (88.2 and 96 kHz files exist). Opus always decodes at 48 kHz; this
  // is the input rate its header gives (48000 when the header says 0), the rate
  // the sound was made at and the one the quality limits judge.
  std::uint32_t SampleRate = 0;
  std::uint32_t BitRateNominal = 0; // kbit/s, rounded; 0 when the stream leaves it unset (always for Opus)
  std::int64_t Samples = 0;         // granule position of the last page; 0 or less: unknown
  // Opus only (RFC 7845 section 5.1): samples at 48 kHz to drop at the start, the
  // output gain in Q7.8 dB, the channel mapping family.
  std::uint16_t PreSkip = 0;
  std::int16_t OutputGain = 0;
  std::uint8_t MappingFamily = 0;
  // Opus and FLAC: the bytes of the audio pages, from the first page behind the
  // comment header to the end of the file; 0 when unknown.
  std::int64_t AudioBytes = 0;
  // FLAC only: from STREAMINFO.
  std::uint8_t BitsPerSample = 0;
  std::uint64_t TotalSamples = 0; // 0: unknown
  std::int64_t ID3v2Size = 0;
  // Comment values as UTF-8.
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
  // Set by every read, whatever it returns: empty, or why the file holds no Ogg
  // Vorbis, Opus or FLAC stream ("empty file", kNoStream); empty, or why the stream is
  // cut short, with the figures.
  std::string NotAudio;
  std::string Incomplete;

  static constexpr const char* kNoStream = "no Ogg Vorbis stream";

  void ResetData();

  // True when the Ogg data begins with "OggS" and a Vorbis, Opus or FLAC identification header;
  // the comment fields stay empty when the second page holds no comment header.
  // A file that cannot be opened raises std::filesystem::filesystem_error.
  bool ReadFromFile(const std::filesystem::path& path);
  // The same over bytes in memory, as a file holding them would read.
  bool ReadFromBuffer(std::span<const std::uint8_t> bytes);

  double GetDuration() const; // seconds; Opus: (last granule - pre-skip) / 48000
  int GetBitRate() const;     // kbit/s, average over the file (Opus and FLAC: over its audio pages)
  std::string ChannelModeText() const;
  std::string CodecName() const; // "Vorbis", "Opus" or "FLAC"

  // Writes a new comment header: every comment of the file in its order and as
  // it was, except that each of Title, Artist, Album, Date, Genre, Comment,
  // AlbumArtist and Compilation
  // that differs from what the file holds now replaces the comments of its name
  // (TITLE, ARTIST, ...), and so does a Track other than 0 and the file's. A
  // value the person wrote and nobody changed, a name given several times, and
  // every name this class does not handle stay. The file is replaced in one
  // step: on any failure (false) it stays as it was. Raises
  // std::filesystem::filesystem_error when the file cannot be opened for reading.
  bool SaveTag(const std::filesystem::path& path);

  // The pages that hold the comment and setup headers (the comment header alone
  // when the setup header cannot be read, and for Opus, which has none; for
  // FLAC the metadata blocks): where
  // they begin and their bytes. A
  // comment save rewrites these pages and no others, except for the sequence
  // numbers and checksums of the pages behind them when their number changes;
  // so these bytes, put back with RestoreHeaderPages, give the file exactly as
  // it was. nullopt when the file holds no such pages (or cannot be read).
  struct HeaderPages {
    std::int64_t Position = 0;
    std::vector<std::uint8_t> Bytes;
  };
  static std::optional<HeaderPages> ReadHeaderPages(const std::filesystem::path& path);
  // Puts header pages read before back in place of the file's present ones and
  // numbers the pages behind them as they were numbered then. The file is
  // replaced in one step; on any failure (false, with why) it stays as it was.
  static bool RestoreHeaderPages(const std::filesystem::path& path, std::int64_t position,
                                 std::span<const std::uint8_t> bytes, std::string* why = nullptr);

  // The damage in the audio pages of the file (bad checksums, missing pages,
  // bytes that are no page), for the frame check. Empty when the file holds no
  // Ogg Vorbis, Opus or FLAC stream whose headers can be read to their end. Raises
  // std::filesystem::filesystem_error when the file cannot be opened.
  static OggDamage CheckPages(const std::filesystem::path& path);
  static OggDamage CheckPages(const InputFile& file);

  // Building blocks, exposed for the tests.
  static bool GetFileInfo(const std::filesystem::path& path, OggFileInfo& info);
  static bool GetFileInfo(const InputFile& file, OggFileInfo& info);
  static std::int64_t GetID3v2Size(const InputFile& file);
  static std::int64_t GetSamples(const InputFile& file);
  static std::uint16_t TrackFromText(std::string_view text);
  // The new comment packet body (no framing byte): the comments of info with
  // the replaced slots' values in place of the comments of their names.
  static std::vector<std::uint8_t> BuildCommentPacket(const OggFileInfo& info, const OggReplacements& replaced);

private:
  bool ReadFrom(const InputFile& file);
  void CheckStream(const InputFile& file);
  static bool RebuildFile(const std::filesystem::path& path, const InputFile& file, const OggFileInfo& info,
                          std::span<const std::uint8_t> packet);
  static void ReadTagFields(OggFileInfo& info);
  static void SetTagItem(OggFileInfo& info, std::string_view text);
};
