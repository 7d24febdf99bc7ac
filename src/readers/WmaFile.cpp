#include "readers/WmaFile.h"

#include "bytes/UnicodeText.h"
#include "readers/AsfGuids.h"
#include "readers/InputFile.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <span>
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
  in.Skip(8);
  const auto objects = in.ReadU32();
  if (!objects) return false;
  in.Skip(2);

  for (std::uint32_t i = 0; i < *objects; ++i) {
    const std::int64_t start = in.Position();
    if (!ReadGuid(in, guid)) return false;
    const auto size = in.ReadU32(); // the low half of the 64-bit size
    if (!size) return false;
    if (guid == kAsfFilePropertiesObject) {
      in.Skip(80);
      const auto maxBitRate = in.ReadU32();
      if (!maxBitRate) return false;
      data.MaxBitRate = static_cast<std::int32_t>(*maxBitRate);
    } else if (guid == kAsfStreamPropertiesObject) {
      // The audio format structure (WAVEFORMATEX) starts 54 bytes into the
      // object's data; channels, samples per second and average bytes per
      // second follow its format tag. The last such object counts.
      in.Skip(60);
      const auto channels = in.ReadU16();
      const auto rate = channels ? in.ReadU32() : std::nullopt;
      const auto byteRate = rate ? in.ReadU32() : std::nullopt;
      if (!byteRate) return false;
      data.Channels = *channels;
      data.SampleRate = static_cast<std::int32_t>(*rate);
      data.ByteRate = static_cast<std::int32_t>(*byteRate);
    } else if (guid == kAsfContentDescriptionObject) {
      in.Skip(4);
      if (!ReadContentDescription(in, data)) return false;
    } else if (guid == kAsfExtendedContentDescriptionObject) {
      in.Skip(4);
      if (!ReadExtendedContent(in, data)) return false;
    }
    // An object is never smaller than its own GUID and size; a smaller size
    // would keep the walk where it is (or send it backwards) for ever.
    if (*size < kObjectHeaderSize) break;
    in.Seek(start + *size);
  }
  return true;
}

bool WmaFile::IsValidStream(const WmaHeaderData& data) {
  return data.MaxBitRate > 0 && data.MaxBitRate < 320000 && (data.Channels == 1 || data.Channels == 2) &&
         data.SampleRate >= 8000 && data.SampleRate <= 96000 && data.ByteRate > 0 && data.ByteRate < 40000;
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
}

bool WmaFile::ReadFromFile(const std::filesystem::path& path) {
  ResetData();
  WmaHeaderData data;
  if (!ReadHeader(path, data)) return false;
  return TakeHeader(data);
}

bool WmaFile::ReadFromBuffer(std::span<const std::uint8_t> bytes) {
  ResetData();
  InputFile file;
  file.OpenBuffer(bytes);
  WmaHeaderData data;
  if (!ReadHeader(file, data)) return false;
  return TakeHeader(data);
}

bool WmaFile::TakeHeader(const WmaHeaderData& data) {
  if (!IsValidStream(data)) return true;
  FileSize = data.FileSize;
  Channels = static_cast<std::uint8_t>(data.Channels);
  SampleRate = data.SampleRate;
  BitRate = data.ByteRate * 8 / 1000;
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
