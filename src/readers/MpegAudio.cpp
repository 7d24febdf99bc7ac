#include "readers/MpegAudio.h"

#include "readers/MpegFile.h"
#include "readers/MpegText.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <system_error>

namespace {

constexpr std::size_t kTextCapacity = 30;
constexpr std::int64_t kEventInterval = 300;

std::uint32_t ReadBE32(std::span<const std::uint8_t> b) {
  return (static_cast<std::uint32_t>(b[0]) << 24) | (static_cast<std::uint32_t>(b[1]) << 16) |
         (static_cast<std::uint32_t>(b[2]) << 8) | static_cast<std::uint32_t>(b[3]);
}

std::string FileNameText(const std::filesystem::path& path) { return mpeg::BytesToUtf8(path.filename().native()); }

// An ID3v1 text field: cut at its first zero byte, trailing blanks dropped.
std::string Id3v1Field(std::span<const std::uint8_t> field) {
  std::string_view raw(reinterpret_cast<const char*>(field.data()), field.size());
  const std::size_t zero = raw.find('\0');
  if (zero != std::string_view::npos) raw = raw.substr(0, zero);
  while (!raw.empty() && raw.back() == ' ') raw.remove_suffix(1);
  return mpeg::CutChars(mpeg::BytesToUtf8(raw), kTextCapacity);
}

} // namespace

// The state of one read of one file: the open file, the search position and
// the record being filled. Any failed read ends the attempt with -1, leaving the
// record as far as it had been decoded.
class MpegAudio::Attempt {
public:
  Attempt(MpegAudio& reader, const std::filesystem::path& givenName,
          const std::span<const std::uint8_t>* bytes = nullptr, std::int32_t dosDateTime = -1)
      : m_reader(reader), m_data(reader.m_data), m_givenName(givenName), m_bytes(bytes), m_dosDateTime(dosDateTime) {}

  int Run() {
    if (m_bytes != nullptr) {
      // Bytes in memory read as a file holding them would (its date, when
      // unknown, -1).
      m_file.OpenBuffer(*m_bytes, m_dosDateTime);
      return Examine();
    }
    std::error_code ec;
    const auto status = std::filesystem::status(m_data.FileName, ec);
    const bool missing = ec ? (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory)
                            : !std::filesystem::exists(status);
    if (missing) {
      m_data.Title = mpeg::CutChars("[not found: " + FileNameText(m_givenName) + "]", kTextCapacity);
      return kReadFailed;
    }
    if (const int error = m_file.Open(m_data.FileName); error != 0) return error;
    return Examine();
  }

private:
  int Examine() {
    m_data.Stream = SurveyMpegStream(m_file);
    // The byte-wise search for the first frame pair ends where the search for
    // a run of frames ends: a huge file of anything else is never read whole.
    m_searchEnd = std::min(m_file.Size(), m_data.Stream.AudioStart + kFirstFrameSearch);
    if (m_file.Size() <= 5) return kReadOk;
    m_data.FileDate = m_file.DosDateTime();
    m_data.FileLength = m_file.Size();
    const std::optional<int> result = Search();
    return result.value_or(kReadFailed);
  }

  // The search for a frame pair; nullopt when a read fails.
  std::optional<int> Search() {
    int result = kReadFailed;
    for (;;) {
      const auto first = m_file.View(m_pos, 4);
      if (!first || first->size() < 4) return std::nullopt;
      std::uint32_t header = ReadBE32(*first);
      m_pos += 4;
      if (!DecodeHeader(header, m_data) && !ScanForHeader(header)) return std::nullopt;

      m_reader.m_firstFramePos = m_pos - 4;
      const std::int64_t firstPos = m_reader.m_firstFramePos;
      if (IsValidHeader(m_data) && m_data.FileLength - firstPos - m_data.FrameLength + 2 * m_data.ProtectionBit > 0) {
        const auto second = m_file.View(firstPos + m_data.FrameLength, 4);
        if (!second || second->size() < 4) return std::nullopt;
        DecodeHeader(ReadBE32(*second), m_data);
        if (IsValidHeader(m_data)) {
          result = kReadOk;
          if (!ReadXing() || !ReadId3v1()) return std::nullopt;
        } else {
          ResetKeepingFile();
          m_pos = firstPos + 1;
          result = kReadFailed;
        }
      } else {
        ResetKeepingFile();
        m_reader.m_firstFramePos = m_data.FileLength + 1;
        result = kReadFailed;
      }
      if (IsValidHeader(m_data) || m_pos >= m_searchEnd) return result;
    }
  }

  // Moves through the file one byte at a time until the last four bytes read
  // decode to a valid header or the file ends. A header can only be valid when
  // its first byte is 0xFF, so stretches without that byte are passed in one
  // step; the events still run once for every multiple of 300 passed. False when
  // a read fails.
  bool ScanForHeader(std::uint32_t& header) {
    const std::int64_t length = m_searchEnd;
    m_nextEvent = (m_pos / kEventInterval + 1) * kEventInterval;
    // The bytes at hand from chunkBase on; any other read of the file may
    // replace them, so they are dropped after one.
    std::span<const std::uint8_t> chunk;
    std::int64_t chunkBase = 0;
    for (;;) {
      if (m_pos >= length) return true;
      const bool ffAhead = ((header >> 16) & 0xFF) == 0xFF || ((header >> 8) & 0xFF) == 0xFF || (header & 0xFF) == 0xFF;
      if (ffAhead) {
        if (m_pos < chunkBase || m_pos - chunkBase >= static_cast<std::int64_t>(chunk.size())) {
          const auto next = m_file.ViewFrom(m_pos);
          if (!next || next->empty()) return false;
          chunk = *next;
          chunkBase = m_pos;
        }
        header = (header << 8) | chunk[static_cast<std::size_t>(m_pos - chunkBase)];
        AdvanceTo(m_pos + 1);
      } else {
        chunk = {};
        const std::optional<std::int64_t> target = NextCandidateEnd();
        if (!target) return false;
        const std::int64_t end = *target;
        const auto bytes = m_file.View(end - 4, 4);
        if (!bytes || bytes->size() < 4) return false;
        header = ReadBE32(*bytes);
        AdvanceTo(end);
      }
      if (DecodeHeader(header, m_data)) return true;
    }
  }

  // The position just behind the next four bytes that begin with 0xFF, looking
  // from m_pos on; the end of the file when there are none.
  std::optional<std::int64_t> NextCandidateEnd() {
    const std::int64_t length = m_searchEnd;
    std::int64_t at = m_pos;
    while (at < length) {
      const auto chunk = m_file.ViewFrom(at);
      if (!chunk || chunk->empty()) return std::nullopt;
      const void* hit = std::memchr(chunk->data(), 0xFF, chunk->size());
      if (hit != nullptr) {
        const std::int64_t found = at + (static_cast<const std::uint8_t*>(hit) - chunk->data());
        return found + 4 <= length ? found + 4 : length;
      }
      at += static_cast<std::int64_t>(chunk->size());
    }
    return length;
  }

  void AdvanceTo(std::int64_t newPos) {
    while (m_nextEvent <= newPos) {
      if (m_reader.ProcessEvents) m_reader.ProcessEvents();
      m_nextEvent += kEventInterval;
    }
    m_pos = newPos;
  }

  void ResetKeepingFile() {
    auto fileName = std::move(m_data.FileName);
    const auto fileDate = m_data.FileDate;
    const auto fileLength = m_data.FileLength;
    auto stream = std::move(m_data.Stream);
    m_reader.ResetData();
    m_data.Stream = std::move(stream);
    m_data.FileName = std::move(fileName);
    m_data.FileDate = fileDate;
    m_data.FileLength = fileLength;
  }

  // The Xing header of a variable-bit-rate file sits after the side information
  // of the first frame; its frame count gives the play time.
  bool ReadXing() {
    std::int64_t offset = 0;
    if (m_data.Version == 1) {
      offset = m_data.Mode == 3 ? 21 : 36;
    } else {
      offset = m_data.Mode == 3 ? 13 : 21;
    }
    const std::int64_t at = m_reader.m_firstFramePos + offset;
    const auto marker = m_file.View(at, 4);
    if (!marker || marker->size() < 4) return false;
    if (std::memcmp(marker->data(), "Xing", 4) != 0) return true;
    m_data.BitRate = -1;
    const auto block = m_file.View(at + 4, 116);
    if (!block || block->size() < 116) return false;
    const std::uint32_t flags = ReadBE32(block->first(4));
    const std::uint32_t frames = (flags & 1) != 0 ? ReadBE32(block->subspan(4, 4)) : 0;
    // samples / rate * frames, rounded to the nearest whole second, a tie to the
    // even one: 125 frames of MPEG-1 at 32 kHz last exactly 4.5 s and give 4.
    const auto samples = static_cast<std::uint64_t>(mpeg::SamplesPerFrame(m_data.Version, m_data.Layer));
    const auto rate = static_cast<std::uint64_t>(m_data.SampleRate);
    const std::uint64_t total = samples * frames;
    std::uint64_t seconds = total / rate;
    const std::uint64_t rest = total % rate;
    if (2 * rest > rate || (2 * rest == rate && (seconds & 1) != 0)) ++seconds;
    m_data.Duration = static_cast<std::uint16_t>(seconds);
    if (frames == 0) return false;
    m_data.FrameLength = static_cast<std::uint16_t>(m_data.FileLength / static_cast<std::int64_t>(frames));
    return true;
  }

  bool ReadId3v1() {
    if (m_data.FileLength <= 128) return true;
    const auto tag = m_file.View(m_data.FileLength - 128, 128);
    if (!tag || tag->size() < 128) return false;
    if (std::memcmp(tag->data(), "TAG", 3) != 0) {
      m_data.Title = mpeg::CutChars(FileNameText(m_data.FileName), kTextCapacity);
      return true;
    }
    m_data.Tag = "TAG";
    m_data.Title = Id3v1Field(tag->subspan(3, 30));
    m_data.Artist = Id3v1Field(tag->subspan(33, 30));
    m_data.Album = Id3v1Field(tag->subspan(63, 30));
    m_data.Year = mpeg::BytesToUtf8(std::string_view(reinterpret_cast<const char*>(tag->data() + 93), 4));
    m_data.Comment = Id3v1Field(tag->subspan(97, 30));
    m_data.Track = (*tag)[126];
    m_data.Genre = (*tag)[127];
    return true;
  }

  MpegAudio& m_reader;
  MpegAudioInfo& m_data;
  const std::filesystem::path& m_givenName;
  const std::span<const std::uint8_t>* m_bytes;
  std::int32_t m_dosDateTime;
  MpegFile m_file;
  std::int64_t m_pos = 0;
  std::int64_t m_searchEnd = 0;
  std::int64_t m_nextEvent = 0;
};

MpegAudio::MpegAudio() = default;

void MpegAudio::SetFileName(const std::filesystem::path& fileName) {
  m_data.FileName = fileName;
  ReadData();
}

void MpegAudio::SetFileBytes(const std::filesystem::path& fileName, std::span<const std::uint8_t> bytes,
                             std::int32_t dosDateTime) {
  // The name as ReadData gives it to the record.
  std::filesystem::path absoluteName = fileName;
  if (!fileName.empty()) {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(fileName, ec);
    if (!ec) absoluteName = std::move(absolute);
  }
  ResetData();
  m_data.FileName = absoluteName;
  int result = Attempt(*this, fileName, &bytes, dosDateTime).Run();
  if (result == kReadOk || !OnReadError || !m_data.Stream.NotAudio.empty()) return;
  result = OnReadError(m_data);
  // A retry reads the file itself again: it may have changed since.
  if (result == kRetry) ReadData();
}

void MpegAudio::ResetData() {
  m_data = MpegAudioInfo{};
  m_firstFramePos = 0;
}

int MpegAudio::ReadData() {
  const std::filesystem::path givenName = m_data.FileName;
  std::filesystem::path absoluteName = givenName;
  if (!givenName.empty()) {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(givenName, ec);
    if (!ec) absoluteName = std::move(absolute);
  }
  for (;;) {
    // Every attempt, a repeated one too, starts from an empty record, so that
    // nothing of a failed attempt (a "[not found: ...]" title) outlives it.
    ResetData();
    m_data.FileName = absoluteName;
    int result = Attempt(*this, givenName).Run();
    // Content that is plainly no MPEG audio is no read error to ask about: the
    // file is judged as such.
    if (result == kReadOk || !OnReadError || !m_data.Stream.NotAudio.empty()) return result;
    result = OnReadError(m_data);
    if (result != kRetry) return result;
  }
}

int MpegAudio::ReadBuffer(std::span<const std::uint8_t> bytes, const std::filesystem::path& fileName) {
  for (;;) {
    ResetData();
    m_data.FileName = fileName;
    int result = Attempt(*this, fileName, &bytes).Run();
    // Content that is plainly no MPEG audio is no read error to ask about: the
    // file is judged as such.
    if (result == kReadOk || !OnReadError || !m_data.Stream.NotAudio.empty()) return result;
    result = OnReadError(m_data);
    if (result != kRetry) return result;
  }
}

bool MpegAudio::HasTag() const { return m_data.Tag == "TAG"; }

std::string MpegAudio::GetTitle() const {
  if (!HasTag() && !DefaultTitle.empty()) return DefaultTitle;
  return m_data.Title;
}

std::string MpegAudio::GetArtist() const {
  if (!HasTag() && !DefaultArtist.empty()) return DefaultArtist;
  return m_data.Artist;
}

std::string_view MpegAudio::ModeText() const { return ModeTexts[m_data.Mode & 3]; }

std::string_view MpegAudio::LayerText() const { return LayerTexts[m_data.Layer & 3]; }

bool MpegAudio::DecodeHeader(std::uint32_t header, MpegAudioInfo& data) {
  data.Version = 0;
  data.Layer = 0;
  data.SampleRate = 0;
  data.BitRate = 0;
  data.Mode = 0;
  data.ProtectionBit = 0;
  data.Padding = 0;
  data.FrameLength = 0;
  if ((header >> 21) != 0x7FF) return false;
  data.Version = mpeg::kVersionByBits[(header >> 19) & 3];
  if (data.Version != 0) {
    const auto layerBits = static_cast<std::uint8_t>((header >> 17) & 3);
    data.Layer = layerBits == 0 ? 0 : static_cast<std::uint8_t>(4 - layerBits);
    data.SampleRate = mpeg::SampleRate(data.Version, (header >> 10) & 3);
    data.ProtectionBit = static_cast<std::uint8_t>((header >> 16) & 1);
    data.Mode = static_cast<std::uint8_t>((header >> 6) & 3);
    data.Padding = static_cast<std::uint8_t>((header >> 9) & 1);
    data.BitRate = mpeg::BitRate(data.Version, data.Layer, (header >> 12) & 15);
    data.Duration = 0;
    if (data.BitRate != 0) {
      data.Duration = static_cast<std::uint16_t>(data.FileLength * 8 / (std::int64_t{data.BitRate} * 1000));
    }
    data.FrameLength = static_cast<std::uint16_t>(
        CalcFrameLength(data.Version, data.Layer, data.SampleRate, data.BitRate, data.Padding));
  }
  return IsValidHeader(data);
}

bool MpegAudio::IsValidHeader(const MpegAudioInfo& data) {
  return data.FileLength > 5 && data.Version > 0 && data.Layer > 0 && data.FileDate != 0 && data.BitRate >= -1 &&
         data.BitRate != 0 && data.SampleRate > 0;
}

std::int32_t MpegAudio::CalcFrameLength(std::uint8_t version, std::uint8_t layer, std::int32_t sampleRate,
                                        std::int32_t bitRate, std::uint8_t padding) {
  return mpeg::FrameLength(version, layer, sampleRate, bitRate, padding);
}
