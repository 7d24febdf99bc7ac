/*
 * Parses a FLAC file: an optional leading ID3v2 tag, the "fLaC" marker, the metadata block chain,
 * STREAMINFO and the first whole Vorbis comment block. It then checks whether the audio ends with
 * a whole frame. GetFileInfo walks the block headers and parses comments into a FlacFileInfo.
 * ReadFrom builds on it: it decodes STREAMINFO into fields, maps comment slots onto tag fields and
 * calls CheckStream, which searches the file's tail backwards for a frame whose CRC-16 runs to the
 * end of the audio. ResetData clears all fields before each read. A rejected file sets NotAudio,
 * while truncation sets Incomplete and still reads as FLAC. FlacCheck also uses FrameHeaderAt to
 * locate frames in raw bytes.
 */
#include "readers/FlacFile.h"

#include "bytes/ByteReader.h"
#include "bytes/Crc.h"
#include "bytes/UnicodeText.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>

namespace {

constexpr std::array<std::uint8_t, 4> kFlacMarker{'f', 'L', 'a', 'C'};
// Put in front of the comment block's body, so the body can be read the way an Ogg comment packet
// is read. ParseComments skips these bytes again before reading.
constexpr std::array<std::uint8_t, 7> kCommentMarker{3, 'v', 'o', 'r', 'b', 'i', 's'};
// Body length of STREAMINFO. ReadFrom rejects a first block of any other length.
constexpr std::uint32_t kStreamInfoLength = 34;
// The longest frame header: sync and fields (4), a 7-byte coded number, 2 bytes
// of block size, 2 of sample rate, the CRC-8.
constexpr std::size_t kMaxFrameHeader = FlacFile::kMaxFrameHeader;
// How far from the end the last frame is looked for when STREAMINFO does not
// give the largest frame size.
constexpr std::int64_t kDefaultTailSearch = std::int64_t{1} << 20;
// Upper limit on the tail read when the search reach is derived from MaxFrameSize.
constexpr std::int64_t kMaxTailSearch = std::int64_t{4} << 20;

// Strips bytes at or below 0x20 (spaces and control bytes) from both ends; bytes above 0x7F are
// kept.
std::string_view TrimBytes(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 0x20) --end;
  return text.substr(begin, end - begin);
}

// Only ASCII letters change case; other bytes pass through.
std::string UpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::uint32_t U24BE(std::span<const std::uint8_t> b, std::size_t at) {
  return (std::uint32_t{b[at]} << 16) | (std::uint32_t{b[at + 1]} << 8) | b[at + 2];
}

// The ID3v2 size is four 7-bit bytes, and a byte with its top bit set makes the tag unrecognized.
// Ten header bytes are added, or 20 when flag bit 0x10 is set. Example: size bytes 0, 0, 2, 1 give
// 2*128+1 = 257, so "fLaC" is looked for at byte 267. A size past the file gives 0.
std::int64_t ID3v2SizeOf(const InputFile& file) {
  const auto head = file.ReadZeroFilled(0, 10);
  if (!head || (*head)[0] != 'I' || (*head)[1] != 'D' || (*head)[2] != '3') return 0;
  const auto& b = *head;
  if ((b[6] | b[7] | b[8] | b[9]) & 0x80) return 0;
  std::int64_t size = (std::int64_t{b[6]} << 21) + (std::int64_t{b[7]} << 14) + (std::int64_t{b[8]} << 7) + b[9];
  size += (b[5] & 0x10u) ? 20 : 10;
  return size > file.Size() ? 0 : size;
}

// The comment block's body read as the Ogg reader reads a comment packet: the
// vendor string, the count and the comments, each length held to the bytes
// there are.
void ParseComments(OggFileInfo& c, std::span<const std::uint8_t> body) {
  // Offsets recorded below (VendorOffset, Entries) are positions in CommentPacket, and so include
  // the marker bytes.
  c.CommentPacket.assign(kCommentMarker.begin(), kCommentMarker.end());
  c.CommentPacket.insert(c.CommentPacket.end(), body.begin(), body.end());
  c.HasCommentHeader = true;
  c.CommentPacketComplete = true;
  bytes::ByteReader r(c.CommentPacket);
  r.Skip(kCommentMarker.size());
  std::uint64_t count = 0;
  bool finished = false;
  // Pass 0 reads the vendor string and then the comment count. Pass i reads comment i, and parsing
  // finishes after pass count. Example: a count of 2 finishes after passes 1 and 2, so a count of
  // 0 finishes right after the vendor.
  for (std::uint64_t i = 0;; ++i) {
    const auto length = r.ReadU32LE();
    if (!length) break;
    const std::size_t start = r.Position();
    // A length running past the data is cut to the bytes that remain; the check after the field
    // then ends parsing, unfinished.
    const std::size_t take = std::min<std::size_t>(*length, r.Remaining());
    const auto field = *r.ReadSpan(take);
    const std::string_view text(reinterpret_cast<const char*>(field.data()), field.size());
    const std::string_view trimmed = TrimBytes(text);
    const std::size_t eq = trimmed.find('=');
    if (i == 0) {
      c.VendorOffset = start;
      c.VendorLength = take;
      c.Vendor = bytes::Utf8OrLatin1(field);
    } else {
      const std::string name = eq == std::string_view::npos ? std::string() : UpperAscii(trimmed.substr(0, eq));
      c.Entries.push_back({start, take, name});
      // A comment without '=' has an empty name and fills no slot, though it is still listed in
      // Entries.
      for (std::size_t slot = 0; slot < kOggSlotCount && !name.empty(); ++slot) {
        if (name != kOggSlotNames[slot]) continue;
        const auto value = trimmed.substr(eq + 1);
        const std::string utf8 =
            bytes::Utf8OrLatin1({reinterpret_cast<const std::uint8_t*>(value.data()), value.size()});
        // The last comment of a name gives its value, as in an Ogg file.
        c.Slots[slot] = std::string(TrimBytes(utf8));
        break;
      }
    }
    if (take < *length) break;
    if (i == 0) {
      const auto n = r.ReadU32LE();
      if (!n) break;
      count = *n;
    }
    if (i >= count) {
      finished = true;
      break;
    }
  }
  // If the loop finished, ParsedSize is where the last comment ended; otherwise it is the whole
  // packet.
  c.ParsedSize = finished ? r.Position() : c.CommentPacket.size();
}

// CRC-8 with polynomial 0x07 and initial value 0, high bit first, as FLAC frame headers use.
std::uint8_t Crc8(std::span<const std::uint8_t> data) {
  std::uint8_t crc = 0;
  for (const std::uint8_t b : data) {
    crc ^= b;
    for (int i = 0; i < 8; ++i) crc = static_cast<std::uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
  }
  return crc;
}

} // namespace

std::optional<FlacFile::FrameHeader> FlacFile::FrameHeaderAt(std::span<const std::uint8_t> b,
                                                             std::uint16_t fixedBlockSize) {
  // kMaxFrameHeader bytes are required even for shorter headers, so callers zero-fill past the end
  // of their data.
  if (b.size() < kMaxFrameHeader) return std::nullopt;
  if (b[0] != 0xFF || (b[1] & 0xFE) != 0xF8) return std::nullopt;
  const bool variable = (b[1] & 1) != 0;
  const unsigned sizeCode = b[2] >> 4;
  const unsigned rateCode = b[2] & 0x0F;
  const unsigned channelCode = b[3] >> 4;
  const unsigned depthCode = (b[3] >> 1) & 7;
  // Block-size code 0, rate code 15, channel codes above 10, depth code 3 and a set reserved bit
  // are rejected.
  if (sizeCode == 0 || rateCode == 15 || channelCode > 10 || depthCode == 3 || (b[3] & 1)) return std::nullopt;
  // The coded number: one to seven bytes in the UTF-8 pattern (36 bits at most).
  std::size_t at = 4;
  const std::uint8_t lead = b[at++];
  std::size_t more = 0;
  std::uint64_t number = 0;
  if (lead < 0x80) {
    number = lead;
  } else if ((lead & 0xE0) == 0xC0) {
    more = 1, number = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    more = 2, number = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    more = 3, number = lead & 0x07;
  } else if ((lead & 0xFC) == 0xF8) {
    more = 4, number = lead & 0x03;
  } else if ((lead & 0xFE) == 0xFC) {
    more = 5, number = lead & 0x01;
  } else if (lead == 0xFE) {
    more = 6;
  } else {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < more; ++i) {
    const std::uint8_t next = b[at++];
    if ((next & 0xC0) != 0x80) return std::nullopt;
    number = (number << 6) | (next & 0x3F);
  }
  std::uint32_t blockSize = 0;
  // Code 1 is 192 samples; codes 2 to 5 give 576 << (code-2), so code 4 is 2304. Codes 6 and 7
  // read one or two bytes holding the size minus 1. Codes 8 to 15 give 256 << (code-8), so code 12
  // is 4096.
  if (sizeCode == 1) {
    blockSize = 192;
  } else if (sizeCode <= 5) {
    blockSize = 576u << (sizeCode - 2);
  } else if (sizeCode == 6) {
    blockSize = b[at++] + 1u;
  } else if (sizeCode == 7) {
    blockSize = ((std::uint32_t{b[at]} << 8) | b[at + 1]) + 1u;
    at += 2;
  } else {
    blockSize = 256u << (sizeCode - 8);
  }
  // Rate codes 12 to 14 put their rate bytes after the block size. They are skipped, but they move
  // the CRC-8 byte.
  if (rateCode == 12) at += 1;
  if (rateCode == 13 || rateCode == 14) at += 2;
  if (Crc8(b.first(at)) != b[at]) return std::nullopt;
  FrameHeader header;
  header.BlockSize = blockSize;
  // A header that codes a frame number is multiplied by fixedBlockSize. Example: frame 10 with
  // fixedBlockSize 4096 starts at sample 40960.
  header.FirstSample = variable ? number : number * fixedBlockSize;
  return header;
}

void FlacFile::ResetData() {
  FileSize = 0;
  ID3v2Size = 0;
  AudioStart = 0;
  SampleRate = 0;
  Channels = 0;
  BitsPerSample = 0;
  TotalSamples = 0;
  MinBlockSize = 0;
  MaxBlockSize = 0;
  MaxFrameSize = 0;
  Md5.fill(0);
  Title.clear();
  Artist.clear();
  Album.clear();
  Track = 0;
  Date.clear();
  Genre.clear();
  Comment.clear();
  AlbumArtist.clear();
  Compilation.clear();
  Vendor.clear();
  NotAudio.clear();
  Incomplete.clear();
}

// Returns false when "fLaC" is not found right after the ID3v2 tag or when the first block is not
// STREAMINFO. info is reset first, so nothing from an earlier call remains.
bool FlacFile::GetFileInfo(const InputFile& file, FlacFileInfo& info) {
  info = FlacFileInfo{};
  info.FileSize = file.Size();
  info.ID3v2Size = ID3v2SizeOf(file);
  const auto marker = file.ReadZeroFilled(info.ID3v2Size, kFlacMarker.size());
  if (!marker || !std::equal(kFlacMarker.begin(), kFlacMarker.end(), marker->begin())) return false;
  info.MetadataStart = info.ID3v2Size + 4;
  // Each block header is read only where the file holds it whole; a block
  // running past the end of the file ends the chain there.
  std::int64_t pos = info.MetadataStart;
  for (;;) {
    const auto head = file.ReadExactly(pos, 4);
    if (!head) break;
    FlacBlock block;
    // Top bit marks the last block, the low 7 bits give the kind and the next three bytes the body
    // length.
    block.Kind = (*head)[0] & 0x7F;
    block.Last = ((*head)[0] & 0x80) != 0;
    block.Position = pos;
    block.Length = U24BE(*head, 1);
    info.Blocks.push_back(block);
    // A block running past the end is still recorded, so CheckStream can report where the file
    // ends inside it.
    if (block.End() > info.FileSize) break;
    pos = block.End();
    if (block.Last) {
      info.MetadataComplete = true;
      break;
    }
  }
  // With the chain unfinished there is no audio, and AudioStart is the file size.
  info.AudioStart = info.MetadataComplete ? pos : info.FileSize;
  if (info.Blocks.empty() || info.Blocks.front().Kind != FlacBlock::kStreamInfo) return false;
  // Only the first comment block lying wholly inside the file is parsed.
  for (std::size_t i = 0; i < info.Blocks.size(); ++i) {
    const FlacBlock& block = info.Blocks[i];
    if (block.Kind != FlacBlock::kVorbisComment || block.End() > info.FileSize) continue;
    const auto body = file.ReadExactly(block.Position + 4, block.Length);
    if (!body) continue;
    info.CommentBlock = static_cast<int>(i);
    ParseComments(info.Comments, *body);
    break;
  }
  return true;
}

bool FlacFile::ReadFromFile(const std::filesystem::path& path) {
  ResetData();
  InputFile file;
  file.OpenOrThrow(path);
  return ReadFrom(file);
}

bool FlacFile::ReadFromBuffer(std::span<const std::uint8_t> bytes) {
  ResetData();
  InputFile file;
  file.OpenBuffer(bytes);
  return ReadFrom(file);
}

bool FlacFile::ReadFrom(const InputFile& file) {
  FileSize = file.Size();
  if (FileSize == 0) {
    NotAudio = "empty file";
    return false;
  }
  constexpr const char* kNoStream = "no FLAC stream";
  FlacFileInfo info;
  if (!GetFileInfo(file, info)) {
    NotAudio = kNoStream;
    return false;
  }
  ID3v2Size = info.ID3v2Size;
  AudioStart = info.AudioStart;
  const FlacBlock& first = info.Blocks.front();
  if (first.Length != kStreamInfoLength) {
    NotAudio = kNoStream;
    return false;
  }
  // A STREAMINFO block cut off by the end of the file is reported as Incomplete rather than
  // NotAudio.
  if (first.End() > FileSize) {
    Incomplete = "the file ends inside the STREAMINFO block at byte " + std::to_string(first.Position) +
                 ", which needs " + std::to_string(4 + first.Length) + " bytes; the file holds " +
                 std::to_string(FileSize - first.Position);
    return false;
  }
  const auto si = file.ReadExactly(first.Position + 4, kStreamInfoLength);
  if (!si) {
    NotAudio = kNoStream;
    return false;
  }
  const auto& s = *si;
  // STREAMINFO fields are big-endian: 16-bit minimum and maximum block size, the 24-bit maximum
  // frame size at byte 7 and a 20-bit sample rate. Then come 3 bits of channels minus 1, 5 bits of
  // sample depth minus 1, a 36-bit sample count and the 16-byte MD5.
  MinBlockSize = static_cast<std::uint16_t>((s[0] << 8) | s[1]);
  MaxBlockSize = static_cast<std::uint16_t>((s[2] << 8) | s[3]);
  MaxFrameSize = U24BE(s, 7);
  SampleRate = (std::uint32_t{s[10]} << 12) | (std::uint32_t{s[11]} << 4) | (s[12] >> 4);
  Channels = static_cast<std::uint8_t>(((s[12] >> 1) & 7) + 1);
  BitsPerSample = static_cast<std::uint8_t>((((s[12] & 1) << 4) | (s[13] >> 4)) + 1);
  TotalSamples = (std::uint64_t{s[13] & 0x0Fu} << 32) | (std::uint64_t{s[14]} << 24) | (std::uint64_t{s[15]} << 16) |
                 (std::uint64_t{s[16]} << 8) | s[17];
  std::copy(s.begin() + 18, s.begin() + 34, Md5.begin());
  // A stream of no rate, or blocks smaller than the format allows, is no FLAC stream.
  if (SampleRate == 0 || MinBlockSize < 16 || MaxBlockSize < MinBlockSize || BitsPerSample < 4) {
    NotAudio = kNoStream;
    return false;
  }

  const auto& slots = info.Comments.Slots;
  Title = slots[kOggSlotTitle];
  // Artist falls back to the performer slot and Comment to the description slot when the first is
  // empty.
  Artist = slots[kOggSlotArtist].empty() ? slots[kOggSlotPerformer] : slots[kOggSlotArtist];
  Album = slots[kOggSlotAlbum];
  Track = OggVorbisFile::TrackFromText(slots[kOggSlotTrackNumber]);
  Date = slots[kOggSlotDate];
  Genre = slots[kOggSlotGenre];
  Comment = slots[kOggSlotComment].empty() ? slots[kOggSlotDescription] : slots[kOggSlotComment];
  AlbumArtist = slots[kOggSlotAlbumArtist];
  Compilation = slots[kOggSlotCompilation];
  Vendor = std::string(TrimBytes(info.Comments.Vendor));
  // CheckStream only sets Incomplete. A truncated stream still reads as FLAC and the call returns
  // true.
  CheckStream(file, info);
  return true;
}

// Is the audio whole? The metadata must end inside the file, and the file must
// end with a whole frame (its CRC-16 holding over the bytes up to the end, or
// up to an ID3v1 tag behind it) that reaches the sample count STREAMINFO gives.
void FlacFile::CheckStream(const InputFile& file, const FlacFileInfo& info) {
  if (!info.MetadataComplete) {
    const FlacBlock& last = info.Blocks.back();
    if (last.End() > FileSize) {
      Incomplete = "the file ends inside the metadata block at byte " + std::to_string(last.Position) +
                   ", which needs " + std::to_string(4 + std::int64_t{last.Length}) + " bytes; the file holds " +
                   std::to_string(FileSize - last.Position);
    } else {
      Incomplete = "the file ends inside the metadata blocks, at byte " + std::to_string(FileSize);
    }
    return;
  }
  // A file with no audio bytes counts as incomplete only when STREAMINFO promises samples.
  if (AudioStart >= FileSize) {
    if (TotalSamples > 0)
      Incomplete = "the file ends behind its metadata, at byte " + std::to_string(FileSize) + "; STREAMINFO counts " +
                   std::to_string(TotalSamples) + " samples";
    return;
  }
  std::int64_t end = FileSize;
  if (const auto tag = file.ReadExactly(FileSize - 128, 3);
      FileSize - 128 >= AudioStart && tag && (*tag)[0] == 'T' && (*tag)[1] == 'A' && (*tag)[2] == 'G')
    end = FileSize - 128;
  // Example: MaxFrameSize 8000 gives a reach of 16064 bytes; an unknown size (0) gives 1 MiB. The
  // search never starts before AudioStart.
  const std::int64_t reach = MaxFrameSize > 0
                                 ? std::min<std::int64_t>(2 * std::int64_t{MaxFrameSize} + 64, kMaxTailSearch)
                                 : kDefaultTailSearch;
  const std::int64_t from = std::max(AudioStart, FileSize - reach);
  // The read runs kMaxFrameHeader bytes past the file end, zero-filled, so a header near the end
  // can be parsed.
  const auto tail = file.ReadZeroFilled(from, static_cast<std::size_t>(FileSize - from) + kMaxFrameHeader);
  if (!tail) return;
  const auto t = std::span<const std::uint8_t>(*tail);
  const auto tailEnd = static_cast<std::size_t>(end - from);
  // From the last possible start backwards: the latest valid frame header, and
  // the one among them whose frame ends the audio exactly.
  std::optional<FlacFile::FrameHeader> latest;
  std::int64_t latestAt = 0;
  // The loop decrements before testing, so the first offset tried is tailEnd-3, which leaves room
  // for the 2-byte CRC-16. The latest valid header is kept for the report even if no frame's CRC
  // holds.
  for (std::size_t at = tailEnd >= 2 ? tailEnd - 2 : 0; at-- > 0;) {
    if (t[at] != 0xFF) continue;
    const auto header = FrameHeaderAt(t.subspan(at), MinBlockSize);
    if (!header) continue;
    if (!latest) {
      latest = header;
      latestAt = from + static_cast<std::int64_t>(at);
    }
    const std::uint16_t stored = static_cast<std::uint16_t>((t[tailEnd - 2] << 8) | t[tailEnd - 1]);
    // The last two bytes before end (the tag left out) must equal bytes::Crc16Mpeg, seeded with 0,
    // over the frame from its header up to those two bytes.
    if (bytes::Crc16Mpeg(t.subspan(at, tailEnd - 2 - at), 0) != stored) continue;
    const std::uint64_t reached = header->FirstSample + header->BlockSize;
    // Example: a total of 441000 and a last frame at sample 438272 with 2048 samples reach 440320,
    // so 680 are reported missing.
    if (TotalSamples > 0 && reached < TotalSamples)
      Incomplete = "STREAMINFO counts " + std::to_string(TotalSamples) +
                   " samples; the frames in the file end at sample " + std::to_string(reached) + " (" +
                   std::to_string(TotalSamples - reached) + " missing)";
    return;
  }
  // No frame ended the audio exactly. The latest header found, if any, names the frame the file
  // ends inside.
  if (latest) {
    Incomplete = "the file ends inside the FLAC frame at byte " + std::to_string(latestAt) +
                 ", which begins at sample " + std::to_string(latest->FirstSample);
  } else {
    Incomplete =
        "the file ends at byte " + std::to_string(FileSize) + " without a whole FLAC frame behind its metadata";
  }
  if (TotalSamples > 0) Incomplete += "; STREAMINFO counts " + std::to_string(TotalSamples) + " samples";
}

double FlacFile::GetDuration() const {
  // Seconds of audio, or 0 when the rate or the sample count is unknown.
  if (SampleRate == 0 || TotalSamples == 0) return 0.0;
  return static_cast<double>(TotalSamples) / SampleRate;
}

int FlacFile::GetBitRate() const {
  const double duration = GetDuration();
  if (duration <= 0 || FileSize <= AudioStart) return 0;
  // Bytes per second divided by 125 gives kbit/s. Example: 3,000,000 audio bytes over 60 s is
  // 50000 B/s, which is 400. The byte count runs to the end of the file, so an ID3v1 tag is
  // included.
  const double rate = std::nearbyint(static_cast<double>(FileSize - AudioStart) / duration / 125.0);
  if (rate >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  return rate <= 0 ? 0 : static_cast<int>(rate);
}

std::string FlacFile::ChannelModeText() const {
  switch (Channels) {
  case 1: return "Mono";
  case 2: return "Stereo";
  default: return "Unknown";
  }
}
