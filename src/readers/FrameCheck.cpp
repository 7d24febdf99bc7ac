#include "readers/FrameCheck.h"

#include "readers/MpegCrc.h"
#include "readers/MpegFile.h"
#include "readers/MpegStream.h"
#include "readers/MpegTables.h"
#include "readers/MpegText.h"

#include <algorithm>
#include <array>
#include <bit>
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

// Frame lengths in bytes by header bits 20..9 (version, layer, protection bit,
// bit-rate index, sampling-rate index, padding bit), 0 where a field holds a
// reserved or forbidden value. One look-up stands for the field checks and the
// division of the frame-length formula at every frame of a walk.
constexpr std::array<std::uint16_t, 4096> MakeFrameLengths() {
  std::array<std::uint16_t, 4096> lengths{};
  for (unsigned bits = 0; bits < lengths.size(); ++bits) {
    const std::uint8_t version = mpeg::kVersionByBits[(bits >> 10) & 3];
    const auto layerBits = (bits >> 8) & 3;
    if (version == 0 || layerBits == 0) continue;
    const auto layer = static_cast<std::uint8_t>(4 - layerBits);
    const std::int32_t bitRate = mpeg::BitRate(version, layer, (bits >> 3) & 15);
    const std::int32_t sampleRate = mpeg::SampleRate(version, (bits >> 1) & 3);
    if (bitRate <= 0 || sampleRate <= 0) continue;
    lengths[bits] = static_cast<std::uint16_t>(
        mpeg::FrameLength(version, layer, sampleRate, bitRate, static_cast<std::uint8_t>(bits & 1)));
  }
  return lengths;
}

constexpr auto kFrameLengths = MakeFrameLengths();

constexpr std::int32_t FrameLengthOf(std::uint32_t header) { return kFrameLengths[(header >> 9) & 0xFFF]; }
// FF FB 90 00: MPEG-1 Layer III, 128 kbit/s, 44100 Hz, no padding.
static_assert(FrameLengthOf(0xFFFB9000) == 417);
// FF F3 E2 C4: MPEG-2 Layer III, 160 kbit/s, 22050 Hz, padding.
static_assert(FrameLengthOf(0xFFF3E2C4) == 523);
// FF FC 14 00: MPEG-1 Layer II with a CRC, 32 kbit/s, 48000 Hz.
static_assert(FrameLengthOf(0xFFFC1400) == 96);
// The reserved version (01), the reserved layer (00), free format, the
// forbidden bit rate and the reserved sampling rate.
static_assert(FrameLengthOf(0xFFEB9000) == 0 && FrameLengthOf(0xFFF99000) == 0 && FrameLengthOf(0xFFFB0000) == 0 &&
              FrameLengthOf(0xFFFBF000) == 0 && FrameLengthOf(0xFFFB9C00) == 0);

constexpr std::uint32_t LoadU32BE(const std::uint8_t* b) {
  return (static_cast<std::uint32_t>(b[0]) << 24) | (static_cast<std::uint32_t>(b[1]) << 16) |
         (static_cast<std::uint32_t>(b[2]) << 8) | b[3];
}

// The 11 sync bits of a frame header.
constexpr std::uint32_t kSyncBits = 0xFFE00000;

// Layer bits 01 (Layer III) and protection bit 0: a CRC-16 follows the header.
constexpr std::uint32_t kLayer3CrcMask = 0x00070000;
constexpr std::uint32_t kLayer3Crc = 0x00020000;

// ISO/IEC 11172-3 2.4.1.7 and ISO/IEC 13818-3 2.4.1.7: the side information
// of MPEG-1 takes 17 bytes in mono and 32 otherwise, of the lower sampling
// rates 9 and 17.
constexpr std::size_t SideInfoSizeOf(std::uint32_t header) {
  const bool mpeg1 = ((header >> 19) & 3) == 3;
  const bool mono = ((header >> 6) & 3) == 3;
  return mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
}

constexpr std::array<std::string_view, 4> kModeNames{"Stereo", "Joint Stereo", "Dual Channel", "Mono"};

// Bytes from a tag as report text: blanks and control characters dropped at
// both ends.
std::string TrimmedText(std::span<const std::uint8_t> field) {
  std::string_view raw(reinterpret_cast<const char*>(field.data()), field.size());
  while (!raw.empty() && static_cast<std::uint8_t>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<std::uint8_t>(raw.back()) <= 0x20) raw.remove_suffix(1);
  return mpeg::BytesToUtf8(raw);
}

// The fields of a header that stay the same through one stream: version,
// layer, protection bit, sampling-rate index, channel mode. A frame that gains
// or loses its CRC counts as a change of parameters. The bit rate is left out:
// a variable-bit-rate stream changes it from frame to frame by design.
constexpr std::uint32_t kRateKeyMask = 0x001F0CC0;
constexpr std::uint32_t BitRateIndexOf(std::uint32_t header) { return (header >> 12) & 15; }

std::string RateTextOf(std::uint32_t header) {
  const std::uint8_t version = mpeg::kVersionByBits[(header >> 19) & 3];
  const auto layer = static_cast<std::uint8_t>(4 - ((header >> 17) & 3));
  std::string text = std::to_string(mpeg::BitRate(version, layer, (header >> 12) & 15)) + "kbit, " +
                     std::to_string(mpeg::SampleRate(version, (header >> 10) & 3)) + "hz, " +
                     std::string(kModeNames[(header >> 6) & 3]) +
                     ", Crc: " + (((header >> 16) & 1) == 0 ? "Yes" : "No");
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
class FrameCheck::Walk {
public:
  Walk(FrameCheck& checker, std::span<const std::uint8_t> buffer)
      : m_checker(checker),
        m_size(static_cast<std::int64_t>(buffer.size())),
        m_at(buffer.data()),
        m_atLength(buffer.size()) {}
  Walk(FrameCheck& checker, MpegFile& file) : m_checker(checker), m_file(&file), m_size(file.Size()) {}

  std::int32_t Run();

private:
  // The first of the bytes [pos, pos + len), len already cut at the end of the
  // file. The walk keeps a plain view of the bytes at hand (the whole buffer, or
  // the file's window from some position on) so that a frame costs a compare,
  // not a call; a file's window is read anew only when it does not hold them.
  const std::uint8_t* At(std::int64_t pos, std::size_t len) {
    const auto offset = static_cast<std::uint64_t>(pos - m_atPos);
    if (offset <= m_atLength && len <= m_atLength - offset) return m_at + offset;
    return Refill(pos, len);
  }
  const std::uint8_t* Refill(std::int64_t pos, std::size_t len);

  std::int32_t FrameInfo(std::int64_t pos, std::uint32_t* header = nullptr);
  std::int64_t NextSyncByte(std::int64_t from);
  void ChainOn(std::uint32_t rateKey, std::int64_t& pos, std::int32_t& length, std::int64_t& lastEnd,
               std::int64_t& frames, std::int64_t& goodBytes);
  std::int64_t SetTagsAside(std::int64_t& goodBytes);
  void Add(std::uint8_t level, std::string line) { m_checker.Add(level, std::move(line)); }

  FrameCheck& m_checker;
  MpegFile* m_file = nullptr;
  std::int64_t m_size = 0;
  std::int64_t m_audioEnd = 0;
  // Where the search for the first frame gives up (see kFirstFrameSearch); no
  // limit once a frame has been found.
  std::int64_t m_scanLimit = 0;
  // One bit per bit-rate index seen in the stream.
  std::uint32_t m_rateIndexes = 0;
  bool m_allCrcOk = true;
  const std::uint8_t* m_at = nullptr;
  std::int64_t m_atPos = 0;
  std::size_t m_atLength = 0;
};

const std::uint8_t* FrameCheck::Walk::Refill(std::int64_t pos, std::size_t len) {
  // Only a file's window can lack bytes; it is read anew from pos when it does
  // not hold [pos, pos + len), and the walk then sees all of it from pos on.
  const auto needed = m_file != nullptr ? m_file->View(pos, len) : std::nullopt;
  const auto rest = needed ? m_file->ViewFrom(pos) : std::nullopt;
  // The file has shrunk or cannot be read any more since it was opened.
  if (!rest || rest->size() < len) throw std::system_error(EIO, std::generic_category(), "Cannot read file");
  m_at = rest->data();
  m_atPos = pos;
  m_atLength = rest->size();
  return m_at;
}

// Frame length at pos (> 0), -1 when no valid frame header starts there, -2 when
// the frame's CRC does not match. header, when given, receives the header bits.
inline std::int32_t FrameCheck::Walk::FrameInfo(std::int64_t pos, std::uint32_t* header) {
  if (pos < 0 || m_audioEnd - pos < 4) return -1;
  const auto len = static_cast<std::size_t>(std::min<std::int64_t>(m_size - pos, kFrameProbe));
  const std::uint8_t* b = At(pos, len);
  const std::uint32_t bits = LoadU32BE(b);
  // 11 sync bits; the version, layer, bit rate and sampling rate must not be
  // reserved or forbidden values (a length of 0).
  if ((bits >> 21) != 0x7FF) return -1;
  const std::int32_t length = FrameLengthOf(bits);
  if (length == 0) return -1;
  if ((bits & kLayer3CrcMask) == kLayer3Crc) {
    // ISO/IEC 11172-3 2.4.3.1: the CRC-16 covers header bytes 2 and 3 and the
    // side information. A frame whose side information lies past the end of the
    // file cannot be verified and counts as invalid.
    const std::size_t sideInfo = SideInfoSizeOf(bits);
    if (len < 6 + sideInfo) return -1;
    const auto stored = static_cast<std::uint16_t>((b[4] << 8) | b[5]);
    if (mpeg::FrameCrc16({b, len}, sideInfo) != stored) {
      m_allCrcOk = false;
      return -2;
    }
  } else {
    m_allCrcOk = false;
  }
  if (header != nullptr) *header = bits;
  return length;
}

// The first position from `from` on where a frame header could start (only a
// 0xFF byte can begin one), or the first position where no header fits before
// the end of the audio. A damaged stretch is passed with memchr, not with a
// header decode at every byte.
std::int64_t FrameCheck::Walk::NextSyncByte(std::int64_t from) {
  const std::int64_t end = std::min(m_audioEnd - 3, m_scanLimit);
  std::int64_t pos = from;
  while (pos < end) {
    const std::uint8_t* at = At(pos, 1);
    const std::int64_t inHand = static_cast<std::int64_t>(m_atLength) - (pos - m_atPos);
    const auto count = static_cast<std::size_t>(std::min(inHand, end - pos));
    if (const void* hit = std::memchr(at, 0xFF, count)) return pos + (static_cast<const std::uint8_t*>(hit) - at);
    pos += static_cast<std::int64_t>(count);
  }
  return std::max(pos, from);
}

// The frames of one stream, one after the other. At pos starts a valid frame of
// the given length whose header has the reference rate key. For each following
// frame whose header has the same key (so it is valid and changes nothing), whose
// CRC, if it carries one, matches, and whose probe lies in the bytes at hand,
// the walk's loop would do no more than count the frame before it: that is done
// here with the walk's values in registers. The first frame that is not such a
// frame is left to the loop, as are the checks of the bytes around it.
void FrameCheck::Walk::ChainOn(std::uint32_t rateKey, std::int64_t& pos, std::int32_t& length, std::int64_t& lastEnd,
                               std::int64_t& frames, std::int64_t& goodBytes) {
  const std::uint32_t expected = kSyncBits | rateKey;
  const bool withCrc = (rateKey & kLayer3CrcMask) == kLayer3Crc;
  const std::size_t sideInfo = SideInfoSizeOf(rateKey);
  std::uint32_t rates = 0;
  // The last frame start whose probe lies in the bytes at hand and which leaves
  // a whole header before the end of the audio.
  const std::int64_t lastProbe = std::min(
      m_audioEnd - 4, m_atPos + static_cast<std::int64_t>(m_atLength) - static_cast<std::int64_t>(kFrameProbe));
  if (pos + length > lastProbe) return;
  const std::uint8_t* const first = m_at + (pos - m_atPos);
  const std::uint8_t* const last = m_at + (lastProbe - m_atPos);
  const std::uint8_t* frame = first;
  std::int32_t d = length;
  std::int64_t counted = 0;
  // Each frame's place depends on the header before it; the header bytes a few
  // frames on are asked into the first-level cache while this one is read.
  constexpr std::uintptr_t kAhead = 4 * 418;
  while (last - frame >= d) {
    const std::uint8_t* next = frame + d;
    __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(next) + kAhead));
    const std::uint32_t bits = LoadU32BE(next);
    if ((bits & (kSyncBits | kRateKeyMask)) != expected) break;
    // Within one stream the bit rate and the padding bit set a frame's length;
    // 0 for a free-format or forbidden bit rate.
    const std::int32_t nextLength = FrameLengthOf(bits);
    if (nextLength == 0) break;
    if (withCrc && mpeg::FrameCrc16({next, kFrameProbe}, sideInfo) != ((next[4] << 8) | next[5])) break;
    rates |= 1u << BitRateIndexOf(bits);
    ++counted;
    frame = next;
    d = nextLength;
  }
  if (counted == 0) return;
  m_rateIndexes |= rates;
  // Every frame counted was sound from its start to the next one's.
  goodBytes += frame - first;
  frames += counted;
  pos += frame - first;
  lastEnd = pos;
  length = d;
}

// The tags around the audio (ID3v2 in front, and at the end APEv2, Lyrics3,
// ID3v1, "TAG+" and an appended ID3v2) are no audio: they count as sound bytes,
// and the walk ends where they begin. Gives the end of the leading tags.
std::int64_t FrameCheck::Walk::SetTagsAside(std::int64_t& goodBytes) {
  MpegFile bufferFile;
  MpegFile* file = m_file;
  if (file == nullptr) {
    bufferFile.OpenBuffer({m_at, m_atLength}, -1);
    file = &bufferFile;
  }
  const MpegAudioBounds bounds = FindAudioBounds(*file);
  const auto text = [file](std::int64_t pos, std::size_t len) {
    const auto bytes = file->View(pos, len);
    return bytes ? TrimmedText(*bytes) : std::string();
  };
  for (const MpegTagRegion& tag : bounds.Tags) {
    const std::string size = std::to_string(tag.Length) + " Bytes";
    switch (tag.Kind) {
    case MpegTagKind::Id3v2: Add(3, "ID3v2: " + size); break;
    case MpegTagKind::Id3v2Appended: Add(2, "ID3v2 at end: " + size); break;
    case MpegTagKind::Ape: Add(2, "APE tag found: " + size); break;
    case MpegTagKind::Lyrics3v1:
    case MpegTagKind::Lyrics3v2: Add(2, "Lyrics3 found: " + size); break;
    case MpegTagKind::Id3v1:
      Add(2, "ID3v1 found: " + text(tag.Pos + 3, 30) + " (" + text(tag.Pos + 33, 30) + ")");
      break;
    case MpegTagKind::Id3v1Extended:
      Add(2, "TAG+ found: " + text(tag.Pos + 4, 60) + " (" + text(tag.Pos + 64, 60) + ")");
      break;
    }
  }
  if (bounds.Id3v2SizeError) Add(1, "ID3v2 length error!");
  m_audioEnd = bounds.End;
  // The bytes outside the audio are sound, each once however the tags'
  // regions lie: what is before its start and after its end.
  goodBytes += std::max<std::int64_t>(0, bounds.Start) + std::max<std::int64_t>(0, m_size - bounds.End);
  if (m_file != nullptr) {
    // The file's window was read anew for the tags: the bytes in hand are gone.
    m_at = nullptr;
    m_atPos = 0;
    m_atLength = 0;
  }
  return bounds.Start;
}

std::int32_t FrameCheck::Walk::Run() {
  FrameCheck& c = m_checker;
  c.m_fileSize = m_size;
  // Kept here while walking (a store into the checker per frame would make the
  // compiler reload the walk's values after it) and handed over at the end.
  std::int64_t goodBytes = 0;
  if (m_size < kMinFileSize) {
    Add(1, "Not an mp3 file (Size: " + std::to_string(m_size) + " Bytes)!");
    return kEarlyEnd;
  }

  const std::int64_t tagLength = SetTagsAside(goodBytes);
  m_scanLimit = tagLength + kFirstFrameSearch;

  std::int64_t pos = tagLength;
  std::int64_t lastEnd = tagLength;
  std::int64_t frames = 0;
  std::int32_t errors = 0;
  std::int32_t d = FrameInfo(pos);
  if (d <= 0) {
    Add(1, "First frame invalid");
    pos = -1;
  }

  std::uint32_t rateKey = 0;
  bool haveRate = false;
  while (pos <= m_audioEnd - 4) {
    const char* note = d == -2 ? " (Crc check failed)" : "";
    if (d > 0) {
      goodBytes += d;
    } else {
      ++errors;
    }
    // Resynchronise: a candidate needs a valid successor. Until a first frame
    // is found the search is bounded.
    while (pos <= m_audioEnd - 4 && d <= 0 && (frames > 0 || pos < m_scanLimit)) {
      pos = NextSyncByte(pos + 1);
      d = FrameInfo(pos);
      if (d > 0 && FrameInfo(pos + d) <= 0) d = -1;
    }
    if (pos > m_audioEnd - 4 || d <= 0) break;
    if (frames == 0 && pos >= m_scanLimit) break;
    m_scanLimit = m_audioEnd;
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
    if (d > 0) m_rateIndexes |= 1u << BitRateIndexOf(header);
    // Any change of version, layer, sampling rate, channel mode or CRC presence
    // between consecutive frames is an error (a change of bit rate is not); the
    // second frame sets the first reference.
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
    if (d > 0) ChainOn(rateKey, pos, d, lastEnd, frames, goodBytes);
  }

  if (pos > m_audioEnd) {
    // The last frame runs past the audio. It has already been counted in full as
    // sound and is no error by itself: a few missing bytes of the final frame are
    // inaudible, and the report line says what is missing.
    Add(1, "Last frame truncated by " + std::to_string(pos - m_audioEnd) + " Bytes");
  }
  if (lastEnd < m_audioEnd) Add(1, "Invalid bytes at end: " + std::to_string(m_audioEnd - lastEnd));
  if (std::popcount(m_rateIndexes) > 1) Add(3, "Variable bit rate");
  Add(3, "Frames: " + std::to_string(frames));
  if (errors == 0 && pos < m_audioEnd) errors = 1;

  // Sound bytes are never more than the file holds and one cut last frame.
  const std::int64_t overrun = pos > m_audioEnd ? pos - m_audioEnd : 0;
  goodBytes = std::min(goodBytes, m_size + overrun);
  c.m_goodBytes = goodBytes;

  if (errors > 0) {
    // The share of the audio (the tags around it left out), kept in single
    // precision and rounded to hundredths half to even, as the result has
    // always been coded.
    const std::int64_t audioSize = std::max<std::int64_t>(1, m_audioEnd - tagLength);
    const std::int64_t damaged = std::clamp<std::int64_t>(m_size - goodBytes, 0, audioSize);
    const long double share = static_cast<long double>(damaged) * 100.0L / static_cast<long double>(audioSize);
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

FrameCheck::FrameCheck(std::vector<std::string>* report, std::uint8_t reportLevel)
    : Report(report), ReportLevel(reportLevel) {}

FrameCheck::~FrameCheck() = default;

void FrameCheck::Add(std::uint8_t level, std::string line) {
  if (Report != nullptr && ReportLevel >= level) Report->push_back(std::move(line));
}

std::int32_t FrameCheck::CheckFile(const std::filesystem::path& path) { return CheckPath(path, nullptr); }

std::int32_t FrameCheck::CheckFileBytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  return CheckPath(path, &bytes);
}

std::int32_t FrameCheck::CheckPath(const std::filesystem::path& path, const std::span<const std::uint8_t>* bytes) {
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
  MpegFile file(kWindowSize);
  if (bytes != nullptr) {
    // Read as the file holding them would be (the walk needs no date).
    file.OpenBuffer(*bytes, -1);
  } else if (const int error = file.Open(path); error != 0) {
    throw std::system_error(error, std::generic_category(),
                            "Cannot open file \"" + mpeg::BytesToUtf8(path.native()) + "\"");
  }
  return Walk(*this, file).Run();
}

std::int32_t FrameCheck::CheckBuffer(std::span<const std::uint8_t> data) {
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
