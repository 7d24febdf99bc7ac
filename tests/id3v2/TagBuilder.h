#pragma once

// TagBuilder: ID3v2.3 / ID3v2.4 tag bytes built byte by byte for tests, so that
// a test can make exactly the header, extended header, frame flags, sizes and
// unsynchronisation it needs (for error codes, warnings and flag layouts)
// without going through Sorvanto's own writer. Everything here follows the
// published ID3v2.3.0 and ID3v2.4.0 documents and uses zlib directly; nothing
// comes from src/id3v2. Tags built with it are checked against mutagen in
// MutagenCheckTest.cpp.
//
//   const Bytes tag = TagBuilder(3)
//       .Unsynchronised()                              // header flag 0x80, body unsynchronised
//       .ExtendedHeaderV3(/*padding=*/16, /*crc=*/true)
//       .Frame("TIT2", TextData(0, Latin1("\xFF\xE0 title")))
//       .Frame("TALB", Compressed(TextData(0, Latin1("album"))), 0x00, 0x80,
//              BigEndian32(6))                         // version-3 compression extra
//       .Padding(16)
//       .Build();
//
// Frame() takes the status and format bytes in the layout of the tag's version,
// the extra bytes (group id, method, data length) exactly as they go between the
// header and the data, and the data exactly as it goes into the file: for a
// version-4 frame with the unsynchronisation flag, pass UnsyncBytes(data). The
// frame size field counts extras + data unless a size is forced.

#include <zlib.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tagbuilder {

using Bytes = std::vector<std::uint8_t>;

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Synchsafe integer: 7 bits per byte, most significant first (ID3v2.4.0 6.2).
// Width 5 gives the 35-bit form of the version-4 extended header CRC.
inline Bytes Syncsafe(std::uint64_t value, int width = 4) {
  Bytes out(static_cast<std::size_t>(width));
  for (int i = width - 1; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value & 0x7F);
    value >>= 7;
  }
  return out;
}

inline Bytes BigEndian32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v)};
}

inline Bytes BigEndian16(std::uint16_t v) { return {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)}; }

// ID3v2 unsynchronisation: 0x00 after every 0xFF followed by 0x00 or 0xE0..0xFF.
// padFinalFf adds 0x00 after a final 0xFF as well (mutagen's habit).
inline Bytes UnsyncBytes(const Bytes& in, bool padFinalFf = false) {
  Bytes out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    out.push_back(in[i]);
    if (in[i] == 0xFF && i + 1 < in.size() && (in[i + 1] == 0x00 || in[i + 1] >= 0xE0)) out.push_back(0x00);
  }
  if (padFinalFf && !out.empty() && out.back() == 0xFF) out.push_back(0x00);
  return out;
}

// An RFC 1950 zlib stream of the data (zlib's compress2).
inline Bytes Compressed(const Bytes& in, int level = Z_DEFAULT_COMPRESSION) {
  uLongf size = compressBound(static_cast<uLong>(in.size()));
  Bytes out(size);
  if (compress2(out.data(), &size, in.data(), static_cast<uLong>(in.size()), level) != Z_OK)
    throw std::runtime_error("compress2 failed");
  out.resize(size);
  return out;
}

inline std::uint32_t Crc32(const Bytes& data) {
  return static_cast<std::uint32_t>(crc32(0L, data.data(), static_cast<uInt>(data.size())));
}

// Bytes of a string as they stand (for Latin-1 text, write "\xE9" for "é").
inline Bytes Latin1(std::string_view bytes) { return Bytes(bytes.begin(), bytes.end()); }
inline Bytes Utf8(std::string_view utf8) { return Bytes(utf8.begin(), utf8.end()); }
// UTF-16 code units, little-endian with the byte-order mark 0xFF 0xFE (encoding 1)
// or big-endian without a mark (encoding 2).
inline Bytes Utf16LeBom(std::u16string_view s) {
  Bytes out{0xFF, 0xFE};
  for (char16_t c : s) {
    out.push_back(static_cast<std::uint8_t>(c & 0xFF));
    out.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  return out;
}
inline Bytes Utf16Be(std::u16string_view s) {
  Bytes out;
  for (char16_t c : s) {
    out.push_back(static_cast<std::uint8_t>(c >> 8));
    out.push_back(static_cast<std::uint8_t>(c & 0xFF));
  }
  return out;
}

// Text frame data: the encoding byte, then the text bytes as given (no terminator).
inline Bytes TextData(std::uint8_t encoding, const Bytes& text) {
  Bytes out{encoding};
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

// COMM data: encoding, language (3 bytes), description, a 0x00 terminator (two
// for UTF-16 when utf16Terminator), then the text.
inline Bytes CommentData(std::uint8_t encoding, std::string_view language, const Bytes& description, const Bytes& text,
                         bool utf16Terminator = false) {
  Bytes out{encoding};
  out.insert(out.end(), language.begin(), language.end());
  out.insert(out.end(), description.begin(), description.end());
  out.push_back(0x00);
  if (utf16Terminator) out.push_back(0x00);
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

class TagBuilder {
public:
  explicit TagBuilder(std::uint8_t version, std::uint8_t revision = 0) : m_version(version), m_revision(revision) {}

  // The header's flag byte as given. Unsynchronised() and ExtendedHeader*() set
  // their bits too; Flags() afterwards overrides everything.
  TagBuilder& Flags(std::uint8_t flags) {
    m_flags = flags;
    return *this;
  }
  // Version 3: the whole tag after the header is unsynchronised at Build().
  // Version 4: only the header flag is set (frames are given unsynchronised).
  TagBuilder& Unsynchronised() {
    m_flags |= 0x80;
    return *this;
  }
  // Version 3 extended header (ID3v2.3.0 section 3.2): size 6, or 10 with a CRC
  // of the frames (before unsynchronisation, without padding) computed at Build().
  TagBuilder& ExtendedHeaderV3(std::uint32_t paddingSize, bool crc) {
    m_flags |= 0x40;
    m_ext = Ext{Ext::V3, crc, false, std::nullopt, paddingSize};
    return *this;
  }
  // Version 4 extended header (ID3v2.4.0 structure 3.2): the entries in the
  // order update, CRC (35-bit synchsafe, over frames and padding), restrictions.
  TagBuilder& ExtendedHeaderV4(bool isUpdate, bool crc, std::optional<std::uint8_t> restrictions) {
    m_flags |= 0x40;
    m_ext = Ext{Ext::V4, crc, isUpdate, restrictions, 0};
    return *this;
  }
  // Any extended header bytes, put right after the tag header (set flag 0x40
  // yourself with Flags()).
  TagBuilder& RawExtendedHeader(Bytes bytes) {
    m_ext = Ext{Ext::Raw, false, false, std::nullopt, 0};
    m_rawExt = std::move(bytes);
    return *this;
  }
  // The CRC written instead of the computed one.
  TagBuilder& CrcOverride(std::uint32_t crc) {
    m_crcOverride = crc;
    return *this;
  }

  // A frame with the version's header layout. status/format are the two flag
  // bytes exactly as written; extras go between the header and the data.
  TagBuilder& Frame(std::string_view id, const Bytes& data, std::uint8_t status = 0, std::uint8_t format = 0,
                    const Bytes& extras = {}, std::optional<std::uint32_t> forcedSize = std::nullopt) {
    Bytes f(id.begin(), id.end());
    const auto size = forcedSize.value_or(static_cast<std::uint32_t>(extras.size() + data.size()));
    const Bytes sizeBytes = m_version == 4 ? Syncsafe(size) : BigEndian32(size);
    f.insert(f.end(), sizeBytes.begin(), sizeBytes.end());
    f.push_back(status);
    f.push_back(format);
    f.insert(f.end(), extras.begin(), extras.end());
    f.insert(f.end(), data.begin(), data.end());
    m_frames.insert(m_frames.end(), f.begin(), f.end());
    return *this;
  }
  // Any bytes in the frame area (a broken header, garbage, a frame of another version).
  TagBuilder& Raw(const Bytes& bytes) {
    m_frames.insert(m_frames.end(), bytes.begin(), bytes.end());
    return *this;
  }
  TagBuilder& Padding(std::size_t count, std::uint8_t value = 0x00) {
    m_padding.assign(count, value);
    return *this;
  }
  // The tag size written in the header instead of the real one (synchsafe), or
  // four raw size bytes (for a size whose top bits are set).
  TagBuilder& SizeOverride(std::uint32_t size) {
    m_sizeBytes = Syncsafe(size);
    return *this;
  }
  TagBuilder& SizeBytes(std::array<std::uint8_t, 4> bytes) {
    m_sizeBytes = Bytes(bytes.begin(), bytes.end());
    return *this;
  }
  // Version 4 footer ("3DI", ID3v2.4.0 structure 3.4); sets header flag 0x10.
  TagBuilder& Footer() {
    m_flags |= 0x10;
    m_footer = true;
    return *this;
  }

  Bytes Build() const {
    Bytes ext;
    if (m_ext) {
      switch (m_ext->kind) {
      case Ext::V3: {
        const std::uint32_t crc = m_crcOverride.value_or(Crc32(m_frames));
        ext = Concat({BigEndian32(m_ext->crc ? 10u : 6u), BigEndian16(m_ext->crc ? 0x8000 : 0x0000),
                      BigEndian32(m_ext->paddingSize)});
        if (m_ext->crc) ext = Concat({ext, BigEndian32(crc)});
        break;
      }
      case Ext::V4: {
        Bytes entries;
        std::uint8_t flags = 0;
        if (m_ext->isUpdate) {
          flags |= 0x40;
          entries.push_back(0x00);
        }
        if (m_ext->crc) {
          flags |= 0x20;
          const std::uint32_t crc = m_crcOverride.value_or(Crc32(Concat({m_frames, m_padding})));
          entries = Concat({entries, Bytes{0x05}, Syncsafe(crc, 5)});
        }
        if (m_ext->restrictions) {
          flags |= 0x10;
          entries = Concat({entries, Bytes{0x01, *m_ext->restrictions}});
        }
        ext = Concat({Syncsafe(6 + entries.size()), Bytes{0x01, flags}, entries});
        break;
      }
      case Ext::Raw: ext = m_rawExt; break;
      }
    }
    Bytes body = Concat({ext, m_frames, m_padding});
    if (m_version == 3 && (m_flags & 0x80)) body = UnsyncBytes(body);
    const Bytes sizeBytes = m_sizeBytes.value_or(Syncsafe(body.size()));
    Bytes header{'I', 'D', '3', m_version, m_revision, m_flags};
    Bytes tag = Concat({header, sizeBytes, body});
    if (m_footer) tag = Concat({tag, Bytes{'3', 'D', 'I', m_version, m_revision, m_flags}, sizeBytes});
    return tag;
  }

private:
  struct Ext {
    enum Kind { V3, V4, Raw } kind;
    bool crc;
    bool isUpdate;
    std::optional<std::uint8_t> restrictions;
    std::uint32_t paddingSize;
  };

  std::uint8_t m_version;
  std::uint8_t m_revision;
  std::uint8_t m_flags = 0;
  std::optional<Ext> m_ext;
  Bytes m_rawExt;
  std::optional<std::uint32_t> m_crcOverride;
  Bytes m_frames;
  Bytes m_padding;
  std::optional<Bytes> m_sizeBytes;
  bool m_footer = false;
};

inline Bytes ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFileBytes(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

} // namespace tagbuilder
