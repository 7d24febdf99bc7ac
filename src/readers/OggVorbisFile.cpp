#include "readers/OggVorbisFile.h"

#include "bytes/ByteReader.h"
#include "bytes/UnicodeText.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace {

constexpr std::array<std::uint8_t, 7> kIdentificationMarker{1, 'v', 'o', 'r', 'b', 'i', 's'};
constexpr std::array<std::uint8_t, 7> kCommentMarker{3, 'v', 'o', 'r', 'b', 'i', 's'};
// RFC 7845 section 5: the Opus identification and comment headers.
constexpr std::array<std::uint8_t, 8> kOpusHeadMarker{'O', 'p', 'u', 's', 'H', 'e', 'a', 'd'};
constexpr std::array<std::uint8_t, 8> kOpusTagsMarker{'O', 'p', 'u', 's', 'T', 'a', 'g', 's'};
// The fixed part of OpusHead: magic, version, channels, pre-skip, input rate,
// output gain, mapping family. A version's upper four bits name an incompatible
// revision; a reader of version 1 takes 0 to 15.
constexpr std::size_t kOpusHeadSize = 19;
constexpr std::uint8_t kOpusMajorVersionMask = 0xF0;
// Opus decodes at 48 kHz whatever the input rate was; granule positions count
// samples at that rate.
constexpr std::uint32_t kOpusRate = 48000;
// The Ogg mapping of FLAC: 0x7F "FLAC", version 1.0, the number of header
// packets behind this one (big-endian, 0 when not given), "fLaC", then the
// STREAMINFO block (a 4-byte block header and 34 bytes). Each header packet
// behind it is one metadata block, the Vorbis comment block (type 4) first; the
// block flagged last ends the headers.
constexpr std::array<std::uint8_t, 5> kFlacMarker{0x7F, 'F', 'L', 'A', 'C'};
constexpr std::size_t kFlacHeadSize = 51;
constexpr std::size_t kFlacStreamInfo = 17; // STREAMINFO's data inside the first packet
constexpr std::uint8_t kFlacLastBlock = 0x80;
constexpr std::uint8_t kFlacCommentBlock = 4;
constexpr std::size_t kFlacBlockHeader = 4;
// Headers are searched for their last block this far when the first packet does
// not give their number; a first packet giving more is not believed.
constexpr std::size_t kFlacMaxHeaderPackets = 256;
constexpr std::size_t kPageSlot = 27 + 255; // a page header with the longest segment table

// GetSamples looks for the last page in windows of 251 bytes, 241 apart, the
// last one starting 10 bytes before the end: together they cover the starts
// from 12,060 bytes before the end to 10 bytes before it.
constexpr std::int64_t kSearchWindows = 50;
constexpr std::int64_t kWindowStep = 241;
constexpr std::int64_t kEndGap = 10;

bool StartsWith(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> marker) {
  return bytes.size() >= marker.size() && std::equal(marker.begin(), marker.end(), bytes.begin());
}

// Blanks and control characters (bytes up to 0x20, zero included) removed at both ends.
std::string_view TrimBytes(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 0x20) --end;
  return text.substr(begin, end - begin);
}

std::string_view AsText(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::span<const std::uint8_t> AsBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string UpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// The name of a comment entry: the part before the first "=", in upper case;
// empty when the entry has no "=".
std::string EntryName(std::string_view trimmed) {
  const std::size_t eq = trimmed.find('=');
  if (eq == std::string_view::npos) return {};
  return UpperAscii(trimmed.substr(0, eq));
}

std::uint16_t U16LE(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::uint32_t U32LE(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

bool IsFlacHead(std::span<const std::uint8_t> id, std::size_t size) {
  return size >= kFlacHeadSize && StartsWith(id, kFlacMarker) && id[5] == 1 && id[9] == 'f' && id[10] == 'L' &&
         id[11] == 'a' && id[12] == 'C' && (id[13] & 0x7F) == 0 &&
         (id[kFlacStreamInfo + 10] != 0 || id[kFlacStreamInfo + 11] != 0 || (id[kFlacStreamInfo + 12] & 0xF0) != 0);
}

// The header packets of an Ogg FLAC stream behind its first: the number its
// first packet gives, else as many as it takes to reach the block flagged last;
// 0 when that block is not found.
std::size_t FlacHeaderPackets(const InputFile& file, std::int64_t pos, std::span<const std::uint8_t> id) {
  const std::size_t given = (std::size_t{id[7]} << 8) | id[8];
  if (given != 0) return given <= kFlacMaxHeaderPackets ? given : 0; // more is no file, but a lie
  const auto run = ReadOggPackets(file, pos, kFlacMaxHeaderPackets);
  for (std::size_t i = 0; i < run.Packets.size(); ++i)
    if (!run.Packets[i].empty() && (run.Packets[i][0] & kFlacLastBlock) != 0) return i + 1;
  return 0;
}

} // namespace

void OggVorbisFile::ResetData() {
  FileSize = 0;
  Codec = OggCodec::Vorbis;
  Channels = 0;
  SampleRate = 0;
  BitRateNominal = 0;
  Samples = 0;
  PreSkip = 0;
  OutputGain = 0;
  MappingFamily = 0;
  AudioBytes = 0;
  BitsPerSample = 0;
  TotalSamples = 0;
  ID3v2Size = 0;
  Title.clear();
  Artist.clear();
  Album.clear();
  Track = 0;
  Date.clear();
  Genre.clear();
  AlbumArtist.clear();
  Compilation.clear();
  Comment.clear();
  Vendor.clear();
  NotAudio.clear();
  Incomplete.clear();
}

std::int64_t OggVorbisFile::GetID3v2Size(const InputFile& file) {
  const auto head = file.ReadZeroFilled(0, 10);
  if (!head || (*head)[0] != 'I' || (*head)[1] != 'D' || (*head)[2] != '3') return 0;
  const auto& b = *head;
  // The size bytes are added as they stand, without masking their top bits.
  std::int64_t size = (std::int64_t{b[6]} << 21) + (std::int64_t{b[7]} << 14) + (std::int64_t{b[8]} << 7) + b[9];
  size += (b[5] & 0x10u) ? 20 : 10; // header, and the footer when flagged
  return size > file.Size() ? 0 : size;
}

std::int64_t OggVorbisFile::GetSamples(const InputFile& file) {
  const std::int64_t size = file.Size();
  const std::int64_t last = size - kEndGap;
  if (last < 0) return 0;
  // A file shorter than the search reach is searched from its start.
  const std::int64_t first = std::max<std::int64_t>(0, size - kWindowStep * kSearchWindows - kEndGap);
  const auto tail = file.ReadZeroFilled(first, static_cast<std::size_t>(size - first) + 14);
  if (!tail) return 0;
  const auto& t = *tail;
  // From the last possible start backwards, "O" by "O".
  for (std::size_t span = static_cast<std::size_t>(last - first) + 1; span > 0;) {
    const void* hit = ::memrchr(t.data(), 'O', span);
    if (hit == nullptr) break;
    const auto at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - t.data());
    span = at;
    if (t[at + 1] == 'g' && t[at + 2] == 'g' && t[at + 3] == 'S') {
      std::uint64_t granule = 0;
      for (std::size_t i = 8; i-- > 0;) granule = (granule << 8) | t[at + 6 + i];
      return static_cast<std::int64_t>(granule);
    }
  }
  return 0;
}

void OggVorbisFile::SetTagItem(OggFileInfo& info, std::string_view text) {
  const std::size_t eq = text.find('=');
  if (eq == std::string_view::npos) {
    if (info.Vendor.empty()) info.Vendor = bytes::Utf8OrLatin1(AsBytes(text));
    return;
  }
  const std::string name = UpperAscii(text.substr(0, eq));
  for (std::size_t slot = 0; slot < kOggSlotCount; ++slot) {
    if (name == kOggSlotNames[slot]) {
      const std::string value = bytes::Utf8OrLatin1(AsBytes(text.substr(eq + 1)));
      info.Slots[slot] = std::string(TrimBytes(value));
      return;
    }
  }
}

void OggVorbisFile::ReadTagFields(OggFileInfo& info) {
  // The vendor string, the comment count and the comments, each with its 4-byte
  // length. Every length and the count are held to what the packet holds: a count
  // larger than the fields present ends the reading at the end of the packet.
  bytes::ByteReader r(info.CommentPacket);
  r.Skip(info.Codec == OggCodec::Opus   ? kOpusTagsMarker.size()
         : info.Codec == OggCodec::Flac ? kFlacBlockHeader
                                        : kCommentMarker.size());
  std::uint64_t count = 0;
  bool finished = false;
  for (std::uint64_t i = 0;; ++i) {
    const auto length = r.ReadU32LE();
    if (!length) break;
    const std::size_t start = r.Position();
    const std::size_t take = std::min<std::size_t>(*length, r.Remaining());
    const auto field = *r.ReadSpan(take);
    const std::string_view trimmed = TrimBytes(AsText(field));
    if (i == 0) {
      info.VendorOffset = start;
      info.VendorLength = take;
    } else {
      info.Entries.push_back({start, take, EntryName(trimmed)});
    }
    SetTagItem(info, trimmed);
    if (take < *length) break;
    if (i == 0) {
      const auto c = r.ReadU32LE();
      if (!c) break;
      count = *c;
    }
    if (i >= count) {
      finished = true;
      break;
    }
  }
  // When the fields ran out before the count did, nothing behind them is
  // trusted as the packet's tail.
  info.ParsedSize = finished ? r.Position() : info.CommentPacket.size();
}

bool OggVorbisFile::GetFileInfo(const std::filesystem::path& path, OggFileInfo& info) {
  InputFile file;
  file.OpenOrThrow(path);
  return GetFileInfo(file, info);
}

bool OggVorbisFile::GetFileInfo(const InputFile& file, OggFileInfo& info) {
  info = OggFileInfo{};
  info.FileSize = file.Size();
  info.ID3v2Size = GetID3v2Size(file);

  const auto first = file.ReadZeroFilled(info.ID3v2Size, kPageSlot);
  if (!first) return false;
  auto firstPage = OggPageHeader::Parse(*first);
  if (!firstPage) return false;
  info.FirstPage = std::move(*firstPage);
  const std::int64_t identPos = info.ID3v2Size + static_cast<std::int64_t>(info.FirstPage.HeaderSize());
  const auto ident = file.ReadZeroFilled(identPos, info.Identification.size());
  if (!ident) return false;
  if (StartsWith(*ident, kOpusHeadMarker))
    info.Codec = OggCodec::Opus;
  else if (StartsWith(*ident, kFlacMarker))
    info.Codec = OggCodec::Flac;
  else if (!StartsWith(*ident, kIdentificationMarker))
    return false;
  std::copy(ident->begin(), ident->end(), info.Identification.begin());
  // The first page holds only the identification header; the comment header
  // begins the page behind it.
  info.SecondPagePos = identPos + static_cast<std::int64_t>(info.FirstPage.BodySize());

  // Vorbis: the comment and setup headers; Opus: the comment header alone;
  // FLAC: its metadata blocks. The audio begins on the page behind the last of them.
  const bool opus = info.Codec == OggCodec::Opus;
  const bool flac = info.Codec == OggCodec::Flac;
  info.HeaderPackets = opus ? 1 : flac ? FlacHeaderPackets(file, info.SecondPagePos, info.Identification) : 2;
  const std::size_t headers = std::max<std::size_t>(info.HeaderPackets, 1);
  auto run = ReadOggPackets(file, info.SecondPagePos, headers);
  if (info.HeaderPackets > 0 && run.Complete(headers)) {
    const auto& last = run.Pages[run.PacketLastPage.back()];
    info.AudioStart = last.Position + static_cast<std::int64_t>(last.Header.HeaderSize() + last.Header.BodySize());
    info.AudioSequence = last.Header.SequenceNumber + 1;
  }
  info.CommentPacketComplete = !run.Packets.empty();
  info.CommentPacket = info.CommentPacketComplete ? std::move(run.Packets.front()) : std::move(run.Unfinished);
  const bool isComment =
      opus   ? StartsWith(info.CommentPacket, kOpusTagsMarker)
      : flac ? info.CommentPacket.size() >= kFlacBlockHeader && (info.CommentPacket[0] & 0x7F) == kFlacCommentBlock
             : StartsWith(info.CommentPacket, kCommentMarker);
  if (isComment) {
    info.HasCommentHeader = true;
    ReadTagFields(info);
  }
  info.Samples = GetSamples(file);
  return true;
}

std::uint16_t OggVorbisFile::TrackFromText(std::string_view text) {
  // A plain decimal number, or the number in front of a "/" (as in 5/12). The
  // number is taken modulo 256 digit by digit, so no length of digits overflows.
  const std::size_t slash = text.find('/');
  if (slash != std::string_view::npos) text = text.substr(0, slash);
  if (text.empty()) return 0;
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return 0;
    value = (value * 10 + static_cast<unsigned>(c - '0')) % 256;
  }
  return static_cast<std::uint16_t>(value);
}

bool OggVorbisFile::ReadFromFile(const std::filesystem::path& path) {
  ResetData();
  InputFile file;
  file.OpenOrThrow(path);
  return ReadFrom(file);
}

bool OggVorbisFile::ReadFromBuffer(std::span<const std::uint8_t> bytes) {
  ResetData();
  InputFile file;
  file.OpenBuffer(bytes);
  return ReadFrom(file);
}

// The content test: the first page (behind an ID3v2 tag, if any) a whole page
// whose checksum holds, carrying a Vorbis identification header (as the Vorbis
// I format lays it out: version 0, channels and rate above 0) or an Opus one
// (RFC 7845 section 5.1: a version of major revision 0, channels above 0), and
// the page behind it as sound; the last page of the stream whole in the file.
void OggVorbisFile::CheckStream(const InputFile& file) {
  const auto cutShort = [&file](const OggPageCheck& page) {
    return "the file ends inside the Ogg page at byte " + std::to_string(page.Position) + ", which needs " +
           std::to_string(page.End - page.Position) + " bytes; the file holds " + std::to_string(file.Size()) + " (" +
           std::to_string(page.End - file.Size()) + " missing)";
  };
  if (file.Size() == 0) {
    NotAudio = "empty file";
    return;
  }
  // A file must hold at least the first capture pattern to be a cut stream.
  const std::int64_t start = GetID3v2Size(file);
  const OggPageCheck first = CheckOggPage(file, start);
  if (first.Result == OggPageCheck::Status::CutShort && file.Size() - start >= 4) {
    Incomplete = cutShort(first);
    return;
  }
  if (first.Result != OggPageCheck::Status::Valid) {
    NotAudio = kNoStream; // no page, a wrong checksum, or too little to tell
    return;
  }
  const auto ident = file.ReadZeroFilled(first.End - static_cast<std::int64_t>(first.Header.BodySize()), kFlacHeadSize);
  const std::size_t body = first.Header.BodySize();
  const bool vorbis = body >= 30 && ident && StartsWith(*ident, kIdentificationMarker) && U32LE(*ident, 7) == 0 &&
                      (*ident)[11] != 0 && U32LE(*ident, 12) != 0;
  const bool opus = !vorbis && body >= kOpusHeadSize && ident && StartsWith(*ident, kOpusHeadMarker) &&
                    ((*ident)[8] & kOpusMajorVersionMask) == 0 && (*ident)[9] != 0;
  const bool flac = !vorbis && !opus && ident && IsFlacHead(*ident, body);
  if (!vorbis && !opus && !flac) {
    NotAudio = kNoStream;
    return;
  }
  const bool endOfStream = (first.Header.HeaderType & OggPageHeader::kLastPage) != 0;
  if (first.End == file.Size() && !endOfStream) {
    Incomplete = std::string("the file ends behind the ") +
                 (opus   ? "Opus"
                  : flac ? "FLAC"
                         : "Vorbis") +
                 " identification header, at byte " + std::to_string(first.End);
    return;
  }
  const OggPageCheck second = CheckOggPage(file, first.End);
  if (second.Result == OggPageCheck::Status::CutShort) {
    Incomplete = cutShort(second);
    return;
  }
  if (second.Result != OggPageCheck::Status::Valid && !endOfStream) {
    NotAudio = kNoStream;
    return;
  }
  // The stream's last page cut in two, its end-of-stream flag set or not: a
  // whole end-of-stream page would be the last one found.
  const auto last = FindLastOggPage(file, first.Header.SerialNumber);
  if (last && last->Result == OggPageCheck::Status::CutShort) Incomplete = cutShort(*last);
}

bool OggVorbisFile::ReadFrom(const InputFile& file) {
  CheckStream(file);
  OggFileInfo info;
  if (!GetFileInfo(file, info)) return false;

  const auto& id = info.Identification;
  FileSize = info.FileSize;
  ID3v2Size = info.ID3v2Size;
  Samples = info.Samples;
  Codec = info.Codec;
  if (Codec == OggCodec::Opus) {
    // RFC 7845 section 5.1; an input rate of 0 means "unknown": the stream's own 48 kHz.
    Channels = id[9];
    PreSkip = U16LE(id, 10);
    SampleRate = U32LE(id, 12) != 0 ? U32LE(id, 12) : kOpusRate;
    OutputGain = static_cast<std::int16_t>(U16LE(id, 16));
    MappingFamily = id[18];
    if (info.AudioStart > 0 && info.AudioStart <= FileSize) AudioBytes = FileSize - info.AudioStart;
  } else if (Codec == OggCodec::Flac) {
    // STREAMINFO: 20 bits of rate, 3 of channels - 1, 5 of bits per sample - 1,
    // 36 of total samples.
    const std::size_t at = kFlacStreamInfo + 10;
    SampleRate = (std::uint32_t{id[at]} << 12) | (std::uint32_t{id[at + 1]} << 4) | (id[at + 2] >> 4);
    Channels = static_cast<std::uint8_t>(((id[at + 2] >> 1) & 0x07) + 1);
    BitsPerSample = static_cast<std::uint8_t>((((id[at + 2] & 0x01) << 4) | (id[at + 3] >> 4)) + 1);
    TotalSamples = (std::uint64_t{id[at + 3] & 0x0Fu} << 32) | (std::uint64_t{id[at + 4]} << 24) |
                   (std::uint64_t{id[at + 5]} << 16) | (std::uint64_t{id[at + 6]} << 8) | id[at + 7];
    if (info.AudioStart > 0 && info.AudioStart <= FileSize) AudioBytes = FileSize - info.AudioStart;
  } else {
    Channels = id[11];
    SampleRate = U32LE(id, 12);
    // The bit-rate fields are signed; zero or less means the encoder left it unset.
    const auto nominal = static_cast<std::int32_t>(U32LE(id, 20));
    BitRateNominal = nominal > 0 ? static_cast<std::uint32_t>(std::nearbyint(nominal / 1000.0)) : 0;
  }

  Title = info.Slots[kOggSlotTitle];
  Artist = info.Slots[kOggSlotArtist].empty() ? info.Slots[kOggSlotPerformer] : info.Slots[kOggSlotArtist];
  Album = info.Slots[kOggSlotAlbum];
  Track = TrackFromText(info.Slots[kOggSlotTrackNumber]);
  Date = info.Slots[kOggSlotDate];
  Genre = info.Slots[kOggSlotGenre];
  Comment = info.Slots[kOggSlotComment].empty() ? info.Slots[kOggSlotDescription] : info.Slots[kOggSlotComment];
  AlbumArtist = info.Slots[kOggSlotAlbumArtist];
  Compilation = info.Slots[kOggSlotCompilation];
  Vendor = std::string(TrimBytes(info.Vendor));
  return true;
}

double OggVorbisFile::GetDuration() const {
  // Opus granule positions count 48 kHz samples, the pre-skip among them.
  if (Codec == OggCodec::Opus) return Samples > PreSkip ? static_cast<double>(Samples - PreSkip) / kOpusRate : 0.0;
  if (Samples > 0) return SampleRate == 0 ? 0.0 : static_cast<double>(Samples) / SampleRate;
  if (Codec == OggCodec::Flac)
    return SampleRate == 0 ? 0.0 : static_cast<double>(static_cast<std::int64_t>(TotalSamples)) / SampleRate;
  if (BitRateNominal != 0 && Channels != 0)
    return static_cast<double>(FileSize - ID3v2Size) / BitRateNominal / Channels / 125.0 * 2.0;
  return 0.0;
}

int OggVorbisFile::GetBitRate() const {
  const double duration = GetDuration();
  if (duration <= 0) return 0;
  // nearbyint rounds half to even in the default rounding mode. A duration of a
  // few samples must not make the conversion overflow.
  const std::int64_t bytes = Codec != OggCodec::Vorbis && AudioBytes > 0 ? AudioBytes : FileSize - ID3v2Size;
  const double rate = std::nearbyint(static_cast<double>(bytes) / duration / 125.0);
  if (rate >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  return rate <= 0 ? 0 : static_cast<int>(rate);
}

std::string OggVorbisFile::ChannelModeText() const {
  switch (Channels) {
  case 1: return "Mono";
  case 2: return "Stereo";
  default: return "Unknown";
  }
}

std::string OggVorbisFile::CodecName() const {
  switch (Codec) {
  case OggCodec::Opus: return "Opus";
  case OggCodec::Flac: return "FLAC";
  case OggCodec::Vorbis: break;
  }
  return "Vorbis";
}

OggDamage OggVorbisFile::CheckPages(const std::filesystem::path& path) {
  InputFile file;
  file.OpenOrThrow(path);
  return CheckPages(file);
}

OggDamage OggVorbisFile::CheckPages(const InputFile& file) {
  OggFileInfo info;
  if (!GetFileInfo(file, info) || info.AudioStart <= 0) return {};
  return FindOggDamage(file, info.AudioStart, info.FirstPage.SerialNumber, info.AudioSequence);
}
