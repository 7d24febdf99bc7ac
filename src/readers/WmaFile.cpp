#include "readers/WmaFile.h"

#include "bytes/ByteReader.h"
#include "bytes/UnicodeText.h"
#include "readers/AsfGuids.h"
#include "readers/InputFile.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace {

// Descriptor names of the extended content description, in slot order.
constexpr std::array<std::string_view, 7> kExtendedNames{
    "WM/TITLE",       // title
    "WM/AUTHOR",      // artist
    "WM/ALBUMTITLE",  // album
    "WM/TRACK",       // track number, as text
    "WM/YEAR",        // year
    "WM/GENRE",       // genre
    "WM/DESCRIPTION", // comment
};
constexpr std::size_t kTitleSlot = 0;
constexpr std::size_t kAuthorSlot = 1;
constexpr std::size_t kTrackSlot = 3;
constexpr std::size_t kDescriptionSlot = 6;

// Texts are cut to this many UTF-16 code units.
constexpr std::size_t kMaxTextUnits = 250;
constexpr std::size_t kObjectHeaderSize = 24; // GUID and 64-bit size
constexpr std::uint16_t kStringValue = 0;

constexpr std::size_t kWaveFormatSize = 18;      // WAVEFORMATEX up to its extra size
constexpr std::uint16_t kExtensibleTag = 0xFFFE; // WAVEFORMATEXTENSIBLE
constexpr std::uint16_t kExtensibleExtra = 22;   // its extra bytes up to the sub-format's end
constexpr std::uint32_t kBroadcastFlag = 0x01;   // File Properties flags
constexpr std::uint16_t kMaxChannels = 8;        // 7.1, the most WMA 9 Pro carries
constexpr std::int32_t kMinSampleRate = 8000;    // WMA Voice
constexpr std::int32_t kMaxSampleRate = 96000;   // WMA 9 Pro and Lossless

// Sequential reads through the file at a position that may be moved anywhere;
// a read that would pass the end of the file fails, as the header walk needs.
// The header is read in blocks, not one system call per field.
class Cursor {
public:
  explicit Cursor(const InputFile& file) : m_file(file) {}

  std::int64_t Position() const { return m_pos; }
  void Seek(std::int64_t pos) { m_pos = pos; }
  void Skip(std::int64_t count) { m_pos += count; }

  std::optional<std::span<const std::uint8_t>> Read(std::size_t count) {
    if (m_pos < 0 || m_pos > m_file.Size() || static_cast<std::uint64_t>(m_file.Size() - m_pos) < count)
      return std::nullopt;
    const bool buffered =
        m_pos >= m_bufferPos && static_cast<std::uint64_t>(m_pos - m_bufferPos) + count <= m_buffer.size();
    if (!buffered) {
      m_buffer.resize(std::max(count, kBlock));
      const auto got = m_file.ReadAt(m_pos, m_buffer);
      if (!got || *got < count) {
        m_buffer.clear();
        return std::nullopt;
      }
      m_buffer.resize(*got);
      m_bufferPos = m_pos;
    }
    const auto offset = static_cast<std::size_t>(m_pos - m_bufferPos);
    m_pos += static_cast<std::int64_t>(count);
    return std::span<const std::uint8_t>(m_buffer).subspan(offset, count);
  }
  std::optional<std::uint32_t> ReadLE(std::size_t size) {
    const auto bytes = Read(size);
    if (!bytes) return std::nullopt;
    std::uint32_t value = 0;
    for (std::size_t i = size; i-- > 0;) value = (value << 8) | (*bytes)[i];
    return value;
  }
  std::optional<std::uint16_t> ReadU16() {
    const auto v = ReadLE(2);
    return v ? std::optional<std::uint16_t>(static_cast<std::uint16_t>(*v)) : std::nullopt;
  }
  std::optional<std::uint32_t> ReadU32() { return ReadLE(4); }
  std::optional<std::uint64_t> ReadU64() {
    const auto low = ReadLE(4);
    const auto high = low ? ReadLE(4) : std::nullopt;
    if (!high) return std::nullopt;
    return (std::uint64_t{*high} << 32) | *low;
  }

private:
  static constexpr std::size_t kBlock = 16 * 1024;
  const InputFile& m_file;
  std::int64_t m_pos = 0;
  std::vector<std::uint8_t> m_buffer;
  std::int64_t m_bufferPos = 0;
};

// Blanks and control characters (up to U+0020) removed at both ends.
std::string Trimmed(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 0x20) --end;
  return std::string(text.substr(begin, end - begin));
}

// A UTF-16 text of the given byte length, cut to 250 code units. The text ends
// at its terminating zero; a surrogate pair split by the cut loses its half.
std::optional<std::string> ReadWideText(Cursor& in, std::uint16_t length) {
  const std::size_t units = std::min<std::size_t>(length / 2, kMaxTextUnits);
  auto bytes = in.Read(units * 2);
  if (!bytes) return std::nullopt;
  in.Skip(static_cast<std::int64_t>(length - units * 2));
  std::size_t used = units;
  for (std::size_t i = 0; i < units; ++i) {
    if ((*bytes)[2 * i] == 0 && (*bytes)[2 * i + 1] == 0) {
      used = i;
      break;
    }
  }
  if (used == kMaxTextUnits && used < length / 2) {
    const auto last = static_cast<unsigned>((*bytes)[2 * used - 2] | ((*bytes)[2 * used - 1] << 8));
    if (last >= 0xD800u && last <= 0xDBFFu) --used;
  }
  return Trimmed(bytes::Utf16LeToUtf8(bytes->first(used * 2)));
}

bool ReadContentDescription(Cursor& in, WmaHeaderData& data) {
  // Title, author, copyright, description, rating: five lengths, then the texts.
  std::array<std::uint16_t, 5> lengths{};
  for (auto& length : lengths) {
    const auto v = in.ReadU16();
    if (!v) return false;
    length = *v;
  }
  constexpr std::array<std::optional<std::size_t>, 5> slots{kTitleSlot, kAuthorSlot, std::nullopt, kDescriptionSlot,
                                                            std::nullopt};
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    if (lengths[i] == 0) continue;
    const auto text = ReadWideText(in, lengths[i]);
    if (!text) return false;
    if (slots[i]) data.Slots[*slots[i]] = *text;
  }
  return true;
}

bool ReadExtendedContent(Cursor& in, WmaHeaderData& data) {
  const auto count = in.ReadU16();
  if (!count) return false;
  for (std::uint32_t i = 0; i < *count; ++i) {
    const auto nameLength = in.ReadU16();
    if (!nameLength) return false;
    const auto name = ReadWideText(in, *nameLength);
    if (!name) return false;
    const auto type = in.ReadU16();
    const auto valueLength = type ? in.ReadU16() : std::nullopt;
    if (!valueLength) return false;
    if (*type != kStringValue) {
      in.Skip(*valueLength);
      continue;
    }
    const auto value = ReadWideText(in, *valueLength);
    if (!value) return false;
    std::string key = *name; // already trimmed
    for (char& c : key)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    for (std::size_t slot = 0; slot < kExtendedNames.size(); ++slot)
      if (key == kExtendedNames[slot]) data.Slots[slot] = *value;
  }
  return true;
}

bool ReadGuid(Cursor& in, AsfGuid& guid) {
  const auto bytes = in.Read(guid.size());
  if (!bytes) return false;
  std::copy(bytes->begin(), bytes->end(), guid.begin());
  return true;
}

// Sizes from the file are 64-bit unsigned; beyond the signed range they can
// only be wrong, and are held where every comparison with a file size fails.
std::int64_t ClampedSize(std::uint64_t size) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 2);
  return static_cast<std::int64_t>(std::min(size, kMax));
}

// File Properties Object after its GUID and size (Advanced Systems Format 1.20,
// section 3.2): file ID (16), file size (8), creation date (8), data packets
// count (8), play duration (8), send duration (8), preroll (8), flags (4),
// minimum and maximum data packet size (4 + 4), maximum bit rate (4).
bool ReadFileProperties(Cursor& in, WmaHeaderData& data) {
  in.Skip(16);
  const auto fileSize = in.ReadU64();
  in.Skip(16);
  const auto play = fileSize ? in.ReadU64() : std::nullopt;
  in.Skip(8);
  const auto preroll = play ? in.ReadU64() : std::nullopt;
  const auto flags = preroll ? in.ReadU32() : std::nullopt;
  const auto packet = flags ? in.ReadU32() : std::nullopt;
  in.Skip(4);
  const auto maxBitRate = packet ? in.ReadU32() : std::nullopt;
  if (!maxBitRate) return false;
  data.DeclaredFileSize = ClampedSize(*fileSize);
  data.PlayDuration = *play;
  data.Preroll = *preroll;
  data.Flags = *flags;
  data.PacketSize = *packet;
  data.MaxBitRate = static_cast<std::int32_t>(*maxBitRate);
  return true;
}

// Stream Properties Object after its GUID and size (section 3.3): stream type
// (16), error correction type (16), time offset (8), type-specific data length
// (4), error correction data length (4), flags (2), reserved (4), then the
// type-specific data: for an audio stream a WAVEFORMATEX,
//
//    0  format tag (codec)     2    4  samples per second     4
//    2  channels               2    8  average bytes/second   4
//   12  block align            2   14  bits per sample        2
//   16  extra size             2   18  extra bytes
//
// and for WAVEFORMATEXTENSIBLE (tag 0xFFFE) an extra of at least 22 bytes: valid
// bits (2), channel mask (4), sub-format GUID whose first two bytes are the codec.
// Video, script command and other streams are passed over; the first audio
// stream counts.
bool ReadStreamProperties(Cursor& in, WmaHeaderData& data) {
  AsfGuid type{};
  if (!ReadGuid(in, type)) return false;
  if (type != kAsfAudioMedia || data.HasAudio) return true;
  in.Skip(24);
  const auto length = in.ReadU32();
  if (!length) return false;
  in.Skip(10);
  if (*length < kWaveFormatSize) return true; // an audio stream without a format
  const auto format = in.Read(kWaveFormatSize);
  if (!format) return false;
  bytes::ByteReader r(*format);
  const auto tag = r.ReadU16LE();
  const auto channels = r.ReadU16LE();
  const auto rate = r.ReadU32LE();
  const auto byteRate = r.ReadU32LE();
  r.Skip(4);
  const auto extra = r.ReadU16LE();
  data.HasAudio = true;
  data.CodecId = *tag;
  data.Channels = *channels;
  data.SampleRate = static_cast<std::int32_t>(std::min<std::uint32_t>(*rate, std::numeric_limits<std::int32_t>::max()));
  data.ByteRate =
      static_cast<std::int32_t>(std::min<std::uint32_t>(*byteRate, std::numeric_limits<std::int32_t>::max()));
  if (*tag == kExtensibleTag && *extra >= kExtensibleExtra && *length >= kWaveFormatSize + kExtensibleExtra) {
    const auto ext = in.Read(kExtensibleExtra);
    if (!ext) return false;
    data.CodecId = static_cast<std::uint16_t>((*ext)[6] | ((*ext)[7] << 8));
  }
  return true;
}

} // namespace

bool WmaFile::ReadHeader(const std::filesystem::path& path, WmaHeaderData& data) {
  data = WmaHeaderData{};
  InputFile file;
  std::error_code ec;
  if (!file.Open(path, ec)) return false;
  return ReadHeader(file, data);
}

bool WmaFile::ReadHeader(const InputFile& file, WmaHeaderData& data) {
  data = WmaHeaderData{};
  data.FileSize = file.Size();
  Cursor in(file);

  // ASF Header Object: GUID, size (8), number of header objects (4), two reserved bytes.
  AsfGuid guid{};
  if (!ReadGuid(in, guid)) return false;
  if (guid != kAsfHeaderObject) return true; // not ASF: nothing to read
  data.IsAsf = true;
  const auto headerSize = in.ReadU64();
  if (!headerSize) return false;
  data.HeaderSize = ClampedSize(*headerSize);
  const auto objects = in.ReadU32();
  if (!objects) return false;
  in.Skip(2);

  for (std::uint32_t i = 0; i < *objects && in.Position() < data.HeaderSize; ++i) {
    const std::int64_t start = in.Position();
    if (!ReadGuid(in, guid)) return false;
    const auto size = in.ReadU64();
    if (!size) return false;
    if (guid == kAsfFilePropertiesObject) {
      if (!ReadFileProperties(in, data)) return false;
    } else if (guid == kAsfStreamPropertiesObject) {
      if (!ReadStreamProperties(in, data)) return false;
    } else if (guid == kAsfContentDescriptionObject) {
      if (!ReadContentDescription(in, data)) return false;
    } else if (guid == kAsfExtendedContentDescriptionObject) {
      if (!ReadExtendedContent(in, data)) return false;
    }
    // An object is never smaller than its own GUID and size; a smaller size
    // would keep the walk where it is (or send it backwards) for ever.
    if (*size < kObjectHeaderSize) break;
    in.Seek(start + ClampedSize(*size));
  }

  // The Data Object follows the header; a file cut inside the header has none.
  in.Seek(data.HeaderSize);
  if (ReadGuid(in, guid) && guid == kAsfDataObject) {
    const auto size = in.ReadU64();
    if (size) data.DataSize = ClampedSize(*size);
  }
  return true;
}

bool WmaFile::IsValidStream(const WmaHeaderData& data) {
  // Every WMA codec (1, 2, 9 Pro, Lossless, Voice) up to 7.1 channels and 96
  // kHz; the average byte rate of a compressed stream never passes that of
  // 32-bit PCM with its channels and rate.
  if (!data.HasAudio || data.MaxBitRate <= 0) return false;
  if (data.Channels < 1 || data.Channels > kMaxChannels) return false;
  if (data.SampleRate < kMinSampleRate || data.SampleRate > kMaxSampleRate) return false;
  const std::int64_t pcm32 = std::int64_t{data.SampleRate} * data.Channels * 4;
  return data.ByteRate > 0 && data.ByteRate <= pcm32;
}

std::string WmaFile::NotAudioReason(const WmaHeaderData& data, bool read) {
  if (data.FileSize == 0) return "empty file";
  if (!data.IsAsf) return "no ASF audio stream";
  // A header cut short is an incomplete file, not a foreign one.
  if (!IncompleteReason(data).empty()) return {};
  if (!read || !data.HasAudio) return "no ASF audio stream";
  return {};
}

std::string WmaFile::IncompleteReason(const WmaHeaderData& data) {
  if (!data.IsAsf) return {};
  const auto holds = std::to_string(data.FileSize);
  if (data.HeaderSize > data.FileSize)
    return "the ASF header takes " + std::to_string(data.HeaderSize) + " bytes, the file holds " + holds;
  // A broadcast file leaves the sizes unset. Less than one data packet
  // missing is not clearly a cut file (some writers round the sizes).
  if ((data.Flags & kBroadcastFlag) != 0) return {};
  const std::int64_t slack = data.PacketSize;
  if (data.DataSize > 0 && data.HeaderSize + data.DataSize - data.FileSize > slack)
    return "the ASF data ends at byte " + std::to_string(data.HeaderSize + data.DataSize) + ", the file holds " + holds;
  if (data.DeclaredFileSize - data.FileSize > slack)
    return "the ASF file properties give " + std::to_string(data.DeclaredFileSize) + " bytes, the file holds " + holds;
  return {};
}

std::int32_t WmaFile::TrackFromText(std::string_view text) {
  if (text.empty()) return 0;
  std::int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
    if (value > std::numeric_limits<std::int32_t>::max()) return 0;
  }
  return static_cast<std::int32_t>(value);
}

void WmaFile::ResetData() {
  FileSize = 0;
  Channels = 0;
  SampleRate = 0;
  BitRate = 0;
  Title.clear();
  Artist.clear();
  Album.clear();
  Track = 0;
  Year.clear();
  Genre.clear();
  Comment.clear();
  CodecId = 0;
  Duration = 0.0;
  NotAudio.clear();
  Incomplete.clear();
}

bool WmaFile::ReadFromFile(const std::filesystem::path& path) {
  ResetData();
  InputFile file;
  std::error_code ec;
  if (!file.Open(path, ec)) return false;
  return Read(file);
}

bool WmaFile::ReadFromBuffer(std::span<const std::uint8_t> bytes) {
  ResetData();
  InputFile file;
  file.OpenBuffer(bytes);
  return Read(file);
}

bool WmaFile::Read(const InputFile& file) {
  WmaHeaderData data;
  const bool read = ReadHeader(file, data);
  NotAudio = NotAudioReason(data, read);
  Incomplete = IncompleteReason(data);
  if (!read) return false;
  return TakeHeader(data);
}

bool WmaFile::TakeHeader(const WmaHeaderData& data) {
  if (!IsValidStream(data)) return true;
  FileSize = data.FileSize;
  Channels = static_cast<std::uint8_t>(data.Channels);
  SampleRate = data.SampleRate;
  BitRate = static_cast<std::int32_t>(std::int64_t{data.ByteRate} * 8 / 1000);
  CodecId = data.CodecId;
  // The play duration counts the preroll too (section 3.2); a broadcast file
  // leaves it unset.
  if ((data.Flags & kBroadcastFlag) == 0) {
    const double seconds = static_cast<double>(data.PlayDuration) / 1e7 - static_cast<double>(data.Preroll) / 1000.0;
    Duration = seconds > 0 ? seconds : 0.0;
  }
  Title = data.Slots[0];
  Artist = data.Slots[1];
  Album = data.Slots[2];
  Track = TrackFromText(data.Slots[kTrackSlot]);
  Year = data.Slots[4];
  Genre = data.Slots[5];
  Comment = data.Slots[6];
  return true;
}

std::string WmaFile::ChannelModeText() const {
  switch (Channels) {
  case 1: return "Mono";
  case 2: return "Stereo";
  default: return "Unknown";
  }
}
