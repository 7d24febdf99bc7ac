// Reading: LoadFromFile and the parse of the tag header, the extended headers
// and the frames. Writing is in Id3v2TagSave.cpp, the text frames in
// Id3v2TagText.cpp.

#include "id3v2/Id3v2Tag.h"

#include "bytes/ByteReader.h"
#include "id3v2/TagHeader.h"
#include "id3v2/TagReader.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>

#include <sys/stat.h>

namespace {

using namespace TagResult;

std::uint32_t ReadU32BE(std::span<const std::uint8_t, 4> bytes) {
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
         std::uint32_t{bytes[3]};
}

std::uint32_t Size32(std::uint64_t size) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(size, std::numeric_limits<std::uint32_t>::max()));
}

// The rest of the tag is padding when the next bytes (ten, or all that are left)
// are zero, or begin with "MP3e", which some encoders leave in their padding.
bool IsPadding(std::span<const std::uint8_t> bytes) {
  if (bytes.size() >= 4 && bytes[0] == 'M' && bytes[1] == 'P' && bytes[2] == '3' && bytes[3] == 'e') return true;
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

// Frame status and format flags of ID3v2.3 (ID3v2.3.0 section 3.3.1) mapped to
// the ID3v2.4 layout in which the frame store holds them. A compressed
// version-3 frame always carries its decompressed size, which is what the
// ID3v2.4 data length indicator says.
std::array<std::uint8_t, 2> FlagsFromVersion3(std::uint8_t status, std::uint8_t format) {
  std::uint8_t second = 0;
  if (format & 0x20) second |= FrameFlag::Grouping;
  if (format & 0x80) second |= FrameFlag::Compression | FrameFlag::DataLengthIndicator;
  if (format & 0x40) second |= FrameFlag::Encryption;
  return {static_cast<std::uint8_t>(status >> 1), second};
}

} // namespace

// The state of one load: released when LoadFromFile returns, whatever happens.
struct Id3v2Tag::LoadWork {
  explicit LoadWork(const FileFaultHook* hook) : Faults(hook) {}
  FaultPoint Faults;
  std::unique_ptr<TagFile> File;
  std::uint64_t TagStart = 0;
  std::uint64_t FileSize = 0;
};

Id3v2Tag::Id3v2Tag() = default;

Id3v2Tag::~Id3v2Tag() { m_frames.ClearFrames(); }

void Id3v2Tag::SetBit(std::uint8_t& flags, std::uint8_t bit, bool on) {
  flags = static_cast<std::uint8_t>(on ? (flags | bit) : (flags & ~bit));
  m_modified = true;
}

void Id3v2Tag::SetProgress(std::uint64_t done, std::uint64_t total) {
  if (total == 0) return;
  const double percent = std::round(static_cast<double>(done) / static_cast<double>(total) * 100.0);
  m_progress = static_cast<std::uint8_t>(std::clamp(percent, 0.0, 100.0));
}

std::uint32_t Id3v2Tag::BeginLoad(const std::filesystem::path& fileName, std::int64_t offset) {
  m_frames.ClearFrames();
  const auto tagStart = static_cast<std::uint32_t>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFu);
  // The object describes this file from now on, whatever the outcome: a save to
  // "=" after a failed load must reach this file, never the one loaded before.
  m_fileName = fileName;
  m_tagPosition = tagStart;
  // The frame store is empty, so nothing damaged is held: a save may write a
  // fresh tag unless this load parses a damaged one or fails while reading.
  m_lastResult = Ok;
  return tagStart;
}

std::uint16_t Id3v2Tag::LoadOpened(LoadWork& work) {
  std::uint16_t result = Ok;
  try {
    work.FileSize = work.File->Size();
    if (work.FileSize <= work.TagStart) return OffsetOutsideFile;
    result = LoadTag(work);
  } catch (const FileFault& fault) {
    result = WithError(fault.Code, result);
    // A parse cut short by a read error leaves a partial frame store, which a
    // save must not write over the tag it failed to read.
    if (fault.Code != FileFaultCode::Open) m_lastResult = result;
  }
  return result;
}

std::uint16_t Id3v2Tag::LoadFromFile(const std::filesystem::path& fileName, std::int64_t offset) {
  const std::uint32_t tagStart = BeginLoad(fileName, offset);
  struct stat info {};
  if (::stat(fileName.c_str(), &info) != 0) return OpenFailed;
  // A name starting with "." is no reason to refuse a save: a hidden file is
  // written like any other.
  m_readOnly = (info.st_mode & S_IWUSR) == 0;

  LoadWork work(&m_faultHook);
  work.TagStart = tagStart;
  try {
    work.File = std::make_unique<TagFile>(fileName, TagFile::Mode::Read, &work.Faults);
  } catch (const FileFault& fault) {
    return WithError(fault.Code, Ok);
  }
  return LoadOpened(work);
}

std::uint16_t Id3v2Tag::LoadFromBytes(const std::filesystem::path& fileName, std::span<const std::uint8_t> bytes,
                                      const struct stat& status, std::int64_t offset) {
  const std::uint32_t tagStart = BeginLoad(fileName, offset);
  m_readOnly = (status.st_mode & S_IWUSR) == 0;
  LoadWork work(&m_faultHook);
  work.TagStart = tagStart;
  work.File = std::make_unique<TagFile>(bytes, status, &work.Faults);
  return LoadOpened(work);
}

std::uint16_t Id3v2Tag::LoadTag(LoadWork& work) {
  m_ready = false;
  m_progress = 0;
  m_status = TagStatus::Loading;

  if (work.FileSize - work.TagStart < TagHeader::Length) return NoTag;
  std::array<std::uint8_t, TagHeader::Length> bytes{};
  work.File->ReadExactAt(work.TagStart, bytes);
  const std::optional<TagHeader> header = TagHeader::Parse(bytes);
  if (!header) return NoTag;
  m_version = header->Version;
  m_revision = header->Revision;
  m_tagPosition = static_cast<std::uint32_t>(work.TagStart);
  if (m_version != 3 && m_version != 4) return BadVersion;
  if (m_revision != 0 && !AcceptRevision) return BadRevision;

  std::uint16_t result = m_revision != 0 ? WarnRevision : Ok;
  result = ParseTag(work, bytes.data(), result);

  m_lastResult = result;
  m_ready = true;
  m_progress = 100;
  m_status = TagStatus::LoadComplete;
  return result;
}

std::uint16_t Id3v2Tag::ParseTag(LoadWork& work, const std::uint8_t* header, std::uint16_t result) {
  const bool v4 = m_version == 4;
  const std::uint8_t flagByte = header[5];
  m_flags = static_cast<std::uint8_t>(flagByte & (v4 ? 0xF0 : 0xE0));
  if (flagByte & (v4 ? 0x0F : 0x1F)) result |= WarnHeaderFlags;
  m_tagSize = DecodeSyncsafe(std::span<const std::uint8_t, 4>(header + 6, 4));
  if (work.TagStart + m_tagSize + TagHeader::Length > work.FileSize) return WithError(ErrorCode(TagPastEnd), result);

  // ID3v2.3 unsynchronises the whole tag body; ID3v2.4 does it frame by frame
  // and the frames keep it until it is needed (ID3v2.4.0 structure, 6.1).
  const std::uint64_t tagStart = work.TagStart;
  const std::uint64_t total = std::uint64_t{m_tagSize} + TagHeader::Length;
  TagReader reader(*work.File, tagStart + TagHeader::Length, m_tagSize, !v4 && (m_flags & 0x80) != 0,
                   [this, tagStart, total](std::uint64_t position) { SetProgress(position - tagStart, total); });
  reader.Start();

  bool extRead = false;
  if (m_flags & 0x40) {
    if (!v4 && reader.Remaining() > 10) {
      result = ReadExtendedHeader3(reader, result);
      extRead = true;
    } else if (v4 && reader.Remaining() > 6) {
      result = ReadExtendedHeader4(reader, result);
      extRead = true;
    }
    if (IsFailure(result)) return result;
  }
  if (!extRead) {
    m_extHeaderSize = 0;
    m_paddingSize = 0;
    m_crc = 0;
    m_restrictions = 0;
    m_extFlags = static_cast<std::uint8_t>(m_extFlags & (v4 ? ~0x70 : ~0x20));
  }

  m_modified = false;
  m_frames.ClearFrames();
  return ReadFrames(work, reader, result);
}

// ID3v2.3.0 section 3.2: size (4, big-endian, 6 or 10), two flag bytes (0x80 of
// the first: CRC present), padding size (4), then the CRC (4) when flagged.
std::uint16_t Id3v2Tag::ReadExtendedHeader3(TagReader& reader, std::uint16_t result) {
  std::array<std::uint8_t, 10> ext{};
  if (reader.Take(ext) != ext.size()) return WithError(ErrorCode(Malformed), result);
  m_extHeaderSize = ReadU32BE(std::span<const std::uint8_t, 4>(ext.data(), 4));
  const bool crcPresent = (ext[4] & 0x80) != 0;
  m_extFlags = static_cast<std::uint8_t>(crcPresent ? (m_extFlags | 0x20) : (m_extFlags & ~0x20));
  if ((ext[4] & 0x7F) != 0 || ext[5] != 0) result |= WarnExtHeaderFlags;
  m_paddingSize = ReadU32BE(std::span<const std::uint8_t, 4>(ext.data() + 6, 4));
  m_crc = 0;
  if (crcPresent && m_extHeaderSize == 10) {
    std::array<std::uint8_t, 4> crc{};
    if (reader.Take(crc) != crc.size()) return WithError(ErrorCode(Malformed), result);
    m_crc = ReadU32BE(crc);
  }
  m_restrictions = 0;
  return result;
}

// ID3v2.4.0 structure, section 3.2: size (4, syncsafe, the whole extended
// header), number of flag bytes, the flag bytes, then one entry (length byte and
// data) per set flag in the order 0x80, 0x40 (update), 0x20 (CRC), 0x10
// (restrictions).
std::uint16_t Id3v2Tag::ReadExtendedHeader4(TagReader& reader, std::uint16_t result) {
  const auto malformed = [&result] { return WithError(ErrorCode(Malformed), result); };
  std::array<std::uint8_t, 4> sizeBytes{};
  if (reader.Take(sizeBytes) != sizeBytes.size()) return malformed();
  m_extHeaderSize = DecodeSyncsafe(sizeBytes);
  if (m_extHeaderSize < 6 || m_extHeaderSize - 4 > reader.Remaining()) return malformed();
  std::vector<std::uint8_t> body(m_extHeaderSize - 4);
  if (reader.Take(body) != body.size()) return malformed();

  bytes::ByteReader ext(body);
  const std::uint8_t flagBytes = ext.ReadU8().value_or(0);
  if (flagBytes == 0) return malformed();
  const std::uint8_t flags = ext.PeekU8().value_or(0);
  if (!ext.Skip(flagBytes)) return malformed();
  m_extFlags = static_cast<std::uint8_t>((m_extFlags & ~0x70) | (flags & 0x70));
  if ((flags & 0x8F) != 0 || flagBytes > 1) result |= WarnExtHeaderFlags;
  m_paddingSize = 0;

  const auto skipEntry = [&ext]() {
    const std::optional<std::uint8_t> length = ext.ReadU8();
    return length && ext.Skip(*length);
  };
  if ((flags & 0x80) && !skipEntry()) return malformed();
  if ((flags & 0x40) && !skipEntry()) return malformed();
  m_crc = 0;
  if (flags & 0x20) {
    const std::optional<std::uint8_t> length = ext.ReadU8();
    if (!length || *length < 5) return malformed();
    const auto data = ext.ReadSpan(*length);
    if (!data) return malformed();
    // 35 bits in five 7-bit groups; the CRC is the low 32 of them.
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < 5; ++i) value = (value << 7) | ((*data)[i] & 0x7Fu);
    m_crc = static_cast<std::uint32_t>(value & 0xFFFFFFFFu);
  }
  m_restrictions = 0;
  if (flags & 0x10) {
    const std::optional<std::uint8_t> length = ext.ReadU8();
    if (!length) return malformed();
    const auto data = ext.ReadSpan(*length);
    if (!data) return malformed();
    if (!data->empty()) m_restrictions = (*data)[0];
  }
  return result;
}

std::uint16_t Id3v2Tag::ReadFrames(LoadWork& work, TagReader& reader, std::uint16_t result) {
  const bool v4 = m_version == 4;
  const std::uint64_t total = std::uint64_t{m_tagSize} + TagHeader::Length;

  while (reader.Remaining() > 0) {
    std::array<std::uint8_t, 10> header{};
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(header.size(), reader.Remaining()));
    const std::size_t got = reader.Take(std::span(header.data(), want));
    const std::span<const std::uint8_t> taken(header.data(), got);

    if (IsPadding(taken)) {
      if (reader.Remaining() > 0) {
        const std::uint64_t found = got + reader.Remaining();
        if (!v4 && m_paddingSize != 0) {
          if (found != m_paddingSize) result |= WarnPaddingSize;
        } else {
          m_paddingSize = Size32(found);
        }
      } else {
        m_paddingSize = static_cast<std::uint32_t>(got);
      }
      break; // the padding is not read
    }
    if (reader.Remaining() == 0 || got < header.size()) {
      // Fewer than ten bytes, or ten at the very end, cannot be a frame.
      if (m_paddingSize == 0) return WithError(ErrorCode(Malformed), result);
      break;
    }

    const std::uint32_t frame = m_frames.AddFrame(std::string_view(reinterpret_cast<const char*>(header.data()), 4));
    if (frame == 0) return WithError(ErrorCode(BadFrameId), result);
    const std::span<const std::uint8_t, 4> sizeBytes(header.data() + 4, 4);
    std::uint32_t size = v4 ? DecodeSyncsafe(sizeBytes) : ReadU32BE(sizeBytes);
    if (size > reader.Remaining()) return WithError(ErrorCode(Malformed), result);
    const std::uint64_t headerPos = reader.FilePosition() - reader.Waiting() - work.TagStart - TagHeader::Length;
    if (!v4 && headerPos + TagHeader::Length + size > 0x10000000u) return WithError(ErrorCode(Malformed), result);
    m_frames.SetHeaderPos(frame, Size32(headerPos));
    SetProgress(reader.FilePosition() - reader.Waiting() - work.TagStart, total);

    const std::array<std::uint8_t, 2> flags =
        v4 ? std::array<std::uint8_t, 2>{header[8], header[9]} : FlagsFromVersion3(header[8], header[9]);
    for (int n = 1; n <= 2; ++n) {
      m_frames.SetStoredFlags(frame, n, flags[static_cast<std::size_t>(n - 1)]);
      m_frames.SetWantedFlags(frame, n, flags[static_cast<std::size_t>(n - 1)]);
    }

    // The values between header and data; a frame too short to hold the ones
    // its flags announce is malformed, and nothing past it is read.
    std::uint32_t headerLength = 10;
    const auto takeExtra = [&](std::span<std::uint8_t> out) {
      if (size < out.size() || reader.Take(out) != out.size()) return false;
      size -= static_cast<std::uint32_t>(out.size());
      headerLength += static_cast<std::uint32_t>(out.size());
      return true;
    };
    std::array<std::uint8_t, 4> four{};
    std::array<std::uint8_t, 1> one{};
    if (!v4) {
      if (header[9] & 0x80) {
        if (!takeExtra(four)) return WithError(ErrorCode(Malformed), result);
        m_frames.SetDataLength(frame, ReadU32BE(four));
      }
      if (header[9] & 0x40) {
        if (!takeExtra(one)) return WithError(ErrorCode(Malformed), result);
        m_frames.SetEncryptionMethod(frame, one[0]);
      }
      if (header[9] & 0x20) {
        if (!takeExtra(one)) return WithError(ErrorCode(Malformed), result);
        m_frames.SetGroupID(frame, one[0]);
      }
    } else {
      if (header[9] & FrameFlag::Grouping) {
        if (!takeExtra(one)) return WithError(ErrorCode(Malformed), result);
        m_frames.SetGroupID(frame, one[0]);
      }
      if (header[9] & FrameFlag::Encryption) {
        if (!takeExtra(one)) return WithError(ErrorCode(Malformed), result);
        m_frames.SetEncryptionMethod(frame, one[0]);
      }
      if (header[9] & FrameFlag::DataLengthIndicator) {
        if (!takeExtra(four)) return WithError(ErrorCode(Malformed), result);
        m_frames.SetDataLength(frame, DecodeSyncsafe(four));
      }
    }
    m_frames.SetHeaderLength(frame, headerLength);

    std::vector<std::uint8_t>& data = m_frames.Data(frame);
    data.resize(size);
    const std::size_t copied = reader.Take(data);
    if (copied != size) {
      // An unsynchronised body ran out before the frame did.
      data.resize(copied);
      return WithError(ErrorCode(Malformed), result);
    }
  }
  return result;
}
