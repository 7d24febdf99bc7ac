#include "readers/TCheckMP3.h"

#include "readers/MpegCrc.h"
#include "readers/MpegFile.h"
#include "readers/MpegTables.h"
#include "readers/MpegText.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string_view>
#include <system_error>

namespace {

constexpr std::size_t kWindowSize = 256 * 1024;
// The most the walk reads at one frame position: header, CRC and the largest
// side information.
constexpr std::size_t kFrameProbe = 4 + 2 + 32;

constexpr std::array<std::string_view, 4> kModeNames{"Stereo", "Joint Stereo", "Dual Channel", "Mono"};

// Bytes from a tag as report text: blanks and control characters dropped at
// both ends.
std::string TrimmedText(std::span<const std::uint8_t> field) {
  std::string_view raw(reinterpret_cast<const char*>(field.data()), field.size());
  while (!raw.empty() && static_cast<std::uint8_t>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<std::uint8_t>(raw.back()) <= 0x20) raw.remove_suffix(1);
  return mpeg::BytesToUtf8(raw);
}

bool StartsWith(std::span<const std::uint8_t> bytes, std::string_view text) {
  return bytes.size() >= text.size() && std::memcmp(bytes.data(), text.data(), text.size()) == 0;
}

// The fields of a header that make up its frame-parameter text: version, layer,
// protection bit, bit-rate and sampling-rate indexes, channel mode.
// A frame that gains or loses its CRC counts as a change of parameters, as a
// change of bit rate does.
constexpr std::uint32_t kRateKeyMask = 0x001FFCC0;

std::string RateTextOf(std::uint32_t header) {
  const std::uint8_t version = mpeg::kVersionByBits[(header >> 19) & 3];
  const auto layer = static_cast<std::uint8_t>(4 - ((header >> 17) & 3));
  std::string text = std::to_string(mpeg::BitRate(version, layer, (header >> 12) & 15)) + "kbit, " +
                     std::to_string(mpeg::SampleRate(version, (header >> 10) & 3)) + "hz, " +
                     std::string(kModeNames[(header >> 6) & 3]) + ", Crc: " +
                     (((header >> 16) & 1) == 0 ? "Yes" : "No");
  // Layer III frames keep the plain text; other layers name theirs, so that a
  // change of layer at equal rates is still seen as a change.
  if (layer == 1) text += ", Layer I";
  if (layer == 2) text += ", Layer II";
  return text;
}

// The percentage with two decimals, rounded half up as the value is written out,
// independent of the locale.
std::string TwoDecimals(float percent) {
  const double hundredths = static_cast<double>(percent) * 100.0; // exact for a float
  double whole = std::floor(hundredths);
  if (hundredths - whole >= 0.5) whole += 1.0;
  const auto value = static_cast<std::int64_t>(whole);
  const std::int64_t fraction = value % 100;
  return std::to_string(value / 100) + "." + (fraction < 10 ? "0" : "") + std::to_string(fraction);
}

std::string PercentOf(std::int64_t part, std::int64_t whole) { return std::to_string(part * 100 / whole); }

} // namespace

// One check: the bytes (a buffer, or a file read through a window) and the
// working values of the walk.
class TCheckMP3::Walk {
public:
  Walk(TCheckMP3& checker, std::span<const std::uint8_t> buffer) : m_checker(checker), m_buffer(buffer) {
    m_size = static_cast<std::int64_t>(buffer.size());
  }
  Walk(TCheckMP3& checker, mpeg::MpegFile& file) : m_checker(checker), m_file(&file) { m_size = file.Size(); }

  std::int32_t Run();

private:
  // The bytes [pos, pos + len) of the file, cut at its end.
  std::span<const std::uint8_t> Bytes(std::int64_t pos, std::size_t len) {
    if (m_file == nullptr) {
      const auto start = static_cast<std::size_t>(pos);
      return m_buffer.subspan(start, std::min(len, m_buffer.size() - start));
    }
    const auto view = m_file->View(pos, len);
    // The file has shrunk or cannot be read any more since it was opened.
    if (!view) throw std::system_error(EIO, std::generic_category(), "Cannot read file");
    return *view;
  }

  std::int32_t FrameInfo(std::int64_t pos, std::uint32_t* header = nullptr);
  void Add(std::uint8_t level, std::string line) { m_checker.Add(level, std::move(line)); }

  TCheckMP3& m_checker;
  std::span<const std::uint8_t> m_buffer;
  mpeg::MpegFile* m_file = nullptr;
  std::int64_t m_size = 0;
  std::int64_t m_audioEnd = 0;
  bool m_allCrcOk = true;
};

// Frame length at pos (> 0), -1 when no valid frame header starts there, -2 when
// the frame's CRC does not match. header, when given, receives the header bits.
std::int32_t TCheckMP3::Walk::FrameInfo(std::int64_t pos, std::uint32_t* header) {
  if (pos < 0 || m_audioEnd - pos < 4) return -1;
  const auto b = Bytes(pos, static_cast<std::size_t>(std::min<std::int64_t>(m_size - pos, kFrameProbe)));
  // 11 sync bits; the version and layer must not be the reserved values.
  if (b[0] != 0xFF || (b[1] & 0xE0) != 0xE0) return -1;
  const std::uint8_t version = mpeg::kVersionByBits[(b[1] >> 3) & 3];
  const auto layerBits = static_cast<std::uint8_t>((b[1] >> 1) & 3);
  if (version == 0 || layerBits == 0) return -1;
  const auto layer = static_cast<std::uint8_t>(4 - layerBits);
  const std::int32_t bitRate = mpeg::BitRate(version, layer, static_cast<unsigned>(b[2] >> 4));
  const std::int32_t sampleRate = mpeg::SampleRate(version, static_cast<unsigned>((b[2] >> 2) & 3));
  if (bitRate <= 0 || sampleRate <= 0) return -1;
  const bool crcFollows = (b[1] & 1) == 0;
  if (crcFollows && layer == 3) {
    // ISO/IEC 11172-3 2.4.3.1: the CRC-16 covers header bytes 2 and 3 and the
    // side information. A frame whose side information lies past the end of the
    // file cannot be verified and counts as invalid.
    const auto sideInfo = static_cast<std::size_t>(mpeg::SideInfoSize(version, static_cast<std::uint8_t>(b[3] >> 6)));
    if (b.size() < 6 + sideInfo) return -1;
    const std::uint16_t stored = static_cast<std::uint16_t>((b[4] << 8) | b[5]);
    const std::uint16_t computed = mpeg::Crc16Sliced(b.subspan(6, sideInfo), mpeg::Crc16Sliced(b.subspan(2, 2)));
    if (computed != stored) {
      m_allCrcOk = false;
      return -2;
    }
  } else {
    m_allCrcOk = false;
  }
  if (header != nullptr) {
    *header = (static_cast<std::uint32_t>(b[0]) << 24) | (static_cast<std::uint32_t>(b[1]) << 16) |
              (static_cast<std::uint32_t>(b[2]) << 8) | b[3];
  }
  return mpeg::FrameLength(version, layer, sampleRate, bitRate, static_cast<std::uint8_t>((b[2] >> 1) & 1));
}

std::int32_t TCheckMP3::Walk::Run() {
  TCheckMP3& c = m_checker;
  c.m_fileSize = m_size;
  if (m_size < kMinFileSize) {
    Add(1, "Not an mp3 file (Size: " + std::to_string(m_size) + " Bytes)!");
    return kEarlyEnd;
  }

  // Tags at the end: ID3v1, and before it the extended "TAG+" tag.
  m_audioEnd = m_size;
  if (const auto tag = Bytes(m_audioEnd - 128, 128); StartsWith(tag, "TAG")) {
    Add(2, "ID3v1 found: " + TrimmedText(tag.subspan(3, 30)) + " (" + TrimmedText(tag.subspan(33, 30)) + ")");
    m_audioEnd -= 128;
    c.m_goodBytes += 128;
  }
  if (m_audioEnd >= 227) {
    if (const auto tag = Bytes(m_audioEnd - 227, 227); StartsWith(tag, "TAG+")) {
      Add(2, "TAG+ found: " + TrimmedText(tag.subspan(4, 60)) + " (" + TrimmedText(tag.subspan(64, 60)) + ")");
      m_audioEnd -= 227;
      c.m_goodBytes += 227;
    }
  }

  // A leading ID3v2 tag (ID3v2.4.0 structure, section 3.1). The four size bytes
  // are combined seven bits apart as they stand (only the last is required to be
  // below 0x80); a size that leaves the audio is refused.
  std::int64_t tagLength = 0;
  if (m_audioEnd >= 10) {
    const auto head = Bytes(0, 10);
    if (StartsWith(head, "ID3") && head[3] < 0xFF && head[9] < 0x80) {
      std::int64_t size = 0;
      for (std::size_t i = 6; i < 10; ++i) size = (size << 7) | head[i];
      tagLength = size > 0 ? size + 10 : -1;
      if (tagLength > 0) Add(3, "ID3v2: " + std::to_string(tagLength) + " Bytes");
      if (tagLength < 0 || tagLength > m_audioEnd) {
        Add(1, "ID3v2 length error!");
        tagLength = 0;
      }
    }
  }

  std::int64_t pos = tagLength;
  std::int64_t lastEnd = tagLength;
  std::int64_t frames = 0;
  std::int32_t errors = 0;
  std::int32_t d = FrameInfo(pos);
  if (d <= 0) {
    Add(1, "First frame invalid");
    pos = -1;
  }
  if (pos > 0) c.m_goodBytes += pos;

  std::uint32_t rateKey = 0;
  bool haveRate = false;
  while (pos <= m_audioEnd - 4) {
    const char* note = d == -2 ? " (Crc check failed)" : "";
    if (d > 0) {
      c.m_goodBytes += d;
    } else {
      ++errors;
    }
    // Resynchronise: a candidate needs a valid successor.
    while (pos <= m_audioEnd - 4 && d <= 0) {
      ++pos;
      d = FrameInfo(pos);
      if (d > 0 && FrameInfo(pos + d) <= 0) d = -1;
    }
    if (pos > m_audioEnd - 4 || d <= 0) break;
    // The line is only built for a report that wants it: a damaged file can
    // resynchronise thousands of times.
    if (pos != lastEnd && c.Report != nullptr) {
      Add(1, "Resync: " + std::to_string(pos - lastEnd) + " Bytes at " + std::to_string(lastEnd) + " (" +
                 PercentOf(lastEnd, m_audioEnd) + "%)" + note);
    }
    ++frames;
    pos += d;
    lastEnd = pos;
    std::uint32_t header = 0;
    d = FrameInfo(pos, &header);
    // Any change of bit rate, sampling rate, channel mode or CRC presence between
    // consecutive frames is an error; the second frame sets the first reference.
    if (d > 0 && (!haveRate || (header & kRateKeyMask) != rateKey)) {
      if (haveRate) {
        Add(1, "Rate change error!");
        ++errors;
      }
      haveRate = true;
      rateKey = header & kRateKeyMask;
      c.m_rateText = RateTextOf(header);
      Add(3, c.m_rateText);
    }
  }

  if (pos > m_audioEnd) {
    // The last frame runs past the audio. It has already been counted in full as
    // sound and is no error by itself: a few missing bytes of the final frame are
    // inaudible, and the report line says what is missing.
    Add(1, "Last frame truncated by " + std::to_string(pos - m_audioEnd) + " Bytes");
  }
  if (lastEnd < m_audioEnd) Add(1, "Invalid bytes at end: " + std::to_string(m_audioEnd - lastEnd));
  Add(3, "Frames: " + std::to_string(frames));
  if (errors == 0 && pos < m_audioEnd) errors = 1;

  if (errors > 0) {
    // The share is kept in single precision and rounded to hundredths half to
    // even, as the result has always been coded.
    const long double share =
        static_cast<long double>(m_size - c.m_goodBytes) * 100.0L / static_cast<long double>(m_size);
    const auto percent = static_cast<float>(share);
    Add(1, "Errors: " + std::to_string(errors) + " (" + TwoDecimals(percent) + "%)");
    const double coded = std::nearbyint(static_cast<double>(percent) * 100.0);
    c.m_errorResult = coded <= 0.0 ? 1 : static_cast<std::int32_t>(coded);
  } else {
    c.m_errorResult = m_allCrcOk ? kAllCrcOk : kNoErrors;
  }
  Add(1, c.m_errorResult < 0 ? "-- Crc Ok --" : c.m_errorResult == 0 ? "-- Ok --" : "-- NOT OK --");
  return c.m_errorResult;
}

TCheckMP3::TCheckMP3(std::vector<std::string>* report, std::uint8_t reportLevel)
    : Report(report), ReportLevel(reportLevel) {}

TCheckMP3::~TCheckMP3() = default;

void TCheckMP3::Add(std::uint8_t level, std::string line) {
  if (Report != nullptr && ReportLevel >= level) Report->push_back(std::move(line));
}

std::int32_t TCheckMP3::CheckFile(const std::filesystem::path& path) {
  if (!path.empty()) {
    Add(2, "");
    Add(2, "Testing " + mpeg::BytesToUtf8(path.native()) + "...");
  }
  m_rateText.clear();
  m_errorResult = 0;
  m_goodBytes = 0;
  m_fileSize = 0;
  if (path.empty()) {
    Add(1, "No buffer or filename given!");
    return kEarlyEnd;
  }
  mpeg::MpegFile file(kWindowSize);
  if (const int error = file.Open(path); error != 0) {
    throw std::system_error(error, std::generic_category(),
                            "Cannot open file \"" + mpeg::BytesToUtf8(path.native()) + "\"");
  }
  return Walk(*this, file).Run();
}

std::int32_t TCheckMP3::CheckBuffer(std::span<const std::uint8_t> data) {
  m_rateText.clear();
  m_errorResult = 0;
  m_goodBytes = 0;
  m_fileSize = 0;
  if (data.empty()) {
    Add(1, "No buffer or filename given!");
    return kEarlyEnd;
  }
  return Walk(*this, data).Run();
}
