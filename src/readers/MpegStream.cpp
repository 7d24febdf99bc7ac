#include "readers/MpegStream.h"

#include "readers/MpegFile.h"
#include "readers/MpegTables.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

namespace {

using Bytes = std::span<const std::uint8_t>;

// Header bits that stay the same through one stream: sync, version, layer and
// sampling-rate index. The bit rate may change from frame to frame (VBR).
constexpr std::uint32_t kStreamKeyMask = 0xFFFE0C00;

// Files whose audio is no larger than this are walked frame by frame: they are
// read whole by the first look anyway.
constexpr std::int64_t kWalkAll = 256 * 1024;
// Probes spread over a larger file without an encoder's header, and how far
// behind each probe position a run of frames is looked for.
constexpr int kProbes = 8;
constexpr std::int64_t kProbeSearch = 16 * 1024;
// A header's counts are borne out when the file holds at least this share of
// what they say (a few frames lost at the end of a rip are not a cut download).
constexpr std::int64_t kHeldPercent = 90;

std::uint32_t LoadU32BE(Bytes b, std::size_t at) {
  return (static_cast<std::uint32_t>(b[at]) << 24) | (static_cast<std::uint32_t>(b[at + 1]) << 16) |
         (static_cast<std::uint32_t>(b[at + 2]) << 8) | b[at + 3];
}

std::uint32_t LoadU32LE(Bytes b, std::size_t at) {
  return (static_cast<std::uint32_t>(b[at + 3]) << 24) | (static_cast<std::uint32_t>(b[at + 2]) << 16) |
         (static_cast<std::uint32_t>(b[at + 1]) << 8) | b[at];
}

bool StartsWith(Bytes bytes, std::string_view text) {
  return bytes.size() >= text.size() && std::memcmp(bytes.data(), text.data(), text.size()) == 0;
}

// Exactly len bytes at pos, or nothing (a short file, a failed read).
std::optional<Bytes> Exactly(MpegFile& file, std::int64_t pos, std::size_t len) {
  if (pos < 0) return std::nullopt;
  const auto bytes = file.Peek(pos, len);
  if (!bytes || bytes->size() < len) return std::nullopt;
  return bytes;
}

// One frame header, decoded.
struct Frame {
  std::uint32_t Bits = 0;
  std::int32_t Length = 0;
  std::int32_t BitRate = 0;
  std::int32_t SampleRate = 0;
  std::uint8_t Version = 0;
  std::uint8_t Layer = 0;
  std::uint8_t Mode = 0;
};

std::optional<Frame> DecodeFrame(std::uint32_t bits) {
  if ((bits >> 21) != 0x7FF) return std::nullopt;
  Frame f;
  f.Bits = bits;
  f.Version = mpeg::kVersionByBits[(bits >> 19) & 3];
  const auto layerBits = (bits >> 17) & 3;
  if (f.Version == 0 || layerBits == 0) return std::nullopt;
  f.Layer = static_cast<std::uint8_t>(4 - layerBits);
  f.BitRate = mpeg::BitRate(f.Version, f.Layer, (bits >> 12) & 15);
  f.SampleRate = mpeg::SampleRate(f.Version, (bits >> 10) & 3);
  if (f.BitRate <= 0 || f.SampleRate <= 0) return std::nullopt;
  f.Mode = static_cast<std::uint8_t>((bits >> 6) & 3);
  f.Length = mpeg::FrameLength(f.Version, f.Layer, f.SampleRate, f.BitRate, static_cast<std::uint8_t>((bits >> 9) & 1));
  if (f.Length < 4) return std::nullopt;
  return f;
}

std::optional<Frame> FrameAt(MpegFile& file, std::int64_t pos, std::int64_t end) {
  if (end - pos < 4) return std::nullopt;
  const auto bytes = Exactly(file, pos, 4);
  if (!bytes) return std::nullopt;
  return DecodeFrame(LoadU32BE(*bytes, 0));
}

// Whether a run of frames starts at pos: kFrameRun frames each starting where
// the one before ends, all of one stream; or, in a short file, at least two
// such frames that reach the end of the audio.
bool RunStartsAt(MpegFile& file, std::int64_t pos, std::int64_t end, std::uint32_t* key) {
  const auto first = FrameAt(file, pos, end);
  if (!first) return false;
  const std::uint32_t k = first->Bits & kStreamKeyMask;
  if (key != nullptr && *key != 0 && *key != k) return false;
  std::int64_t at = pos;
  int count = 0;
  while (count < kFrameRun) {
    const auto f = FrameAt(file, at, end);
    if (!f || (f->Bits & kStreamKeyMask) != k) return false;
    ++count;
    at += f->Length;
    if (at >= end) break;
  }
  if (count < 2 || (count < kFrameRun && at < end)) return false;
  if (key != nullptr) *key = k;
  return true;
}

// The first run of frames in [from, limit), or -1. Only a 0xFF byte can begin
// a header; the stretches without one are passed with memchr.
std::int64_t FindRun(MpegFile& file, std::int64_t from, std::int64_t end, std::int64_t limit, std::uint32_t* key) {
  limit = std::min(limit, end - 3);
  std::int64_t pos = from;
  while (pos < limit) {
    const auto chunk = file.Peek(pos, static_cast<std::size_t>(std::min<std::int64_t>(limit - pos, 16 * 1024)));
    if (!chunk || chunk->empty()) return -1;
    const void* hit = std::memchr(chunk->data(), 0xFF, chunk->size());
    if (hit == nullptr) {
      pos += static_cast<std::int64_t>(chunk->size());
      continue;
    }
    const std::int64_t candidate = pos + (static_cast<const std::uint8_t*>(hit) - chunk->data());
    if (RunStartsAt(file, candidate, end, key)) return candidate;
    pos = candidate + 1;
  }
  return -1;
}

// A walk over every frame header from first to end: the frames, their bytes
// and whether their bit rates differ. A break in the chain is passed by the
// next run of frames (bounded as the first search is).
struct WalkResult {
  std::int64_t Frames = 0;
  std::int64_t Bytes = 0;
  bool RatesDiffer = false;
};

WalkResult WalkFrames(MpegFile& file, std::int64_t first, std::int64_t end, std::uint32_t key) {
  WalkResult w;
  std::int64_t pos = first;
  std::int32_t rate = 0;
  while (pos < end) {
    const auto bytes = file.View(pos, 4);
    std::optional<Frame> f;
    if (bytes && bytes->size() == 4 && end - pos >= 4) f = DecodeFrame(LoadU32BE(*bytes, 0));
    if (!f || (f->Bits & kStreamKeyMask) != key) {
      std::uint32_t k = key;
      const std::int64_t next = FindRun(file, pos + 1, end, pos + 1 + kFirstFrameSearch, &k);
      if (next < 0) break;
      pos = next;
      continue;
    }
    if (rate != 0 && f->BitRate != rate) w.RatesDiffer = true;
    rate = f->BitRate;
    ++w.Frames;
    w.Bytes += std::min<std::int64_t>(f->Length, end - pos);
    pos += f->Length;
  }
  return w;
}

std::int32_t RoundedKbps(double bitsPerSecond) {
  return static_cast<std::int32_t>(std::lround(bitsPerSecond / 1000.0));
}

// The leading ID3v2 tag at pos: its length with header and footer, 0 when none
// starts there, -1 when its size runs past end.
std::int64_t LeadingId3v2(MpegFile& file, std::int64_t pos, std::int64_t end) {
  const auto head = Exactly(file, pos, 10);
  if (!head || end - pos < 10 || !StartsWith(*head, "ID3") || (*head)[3] == 0xFF || (*head)[9] >= 0x80) return 0;
  std::int64_t size = 0;
  for (std::size_t i = 6; i < 10; ++i) size = (size << 7) | ((*head)[i] & 0x7F);
  if (size == 0) return 0;
  std::int64_t length = size + 10;
  // ID3v2.4.0 structure, section 3.1: flag bit 4 announces a 10-byte footer.
  if ((*head)[3] == 4 && ((*head)[5] & 0x10) != 0) length += 10;
  return length > end - pos ? -1 : length;
}

// The tag that ends at end (and starts no earlier than start), if any.
std::optional<MpegTagRegion> TrailingTag(MpegFile& file, std::int64_t start, std::int64_t end) {
  const std::int64_t room = end - start;
  if (room >= 128) {
    if (const auto tag = Exactly(file, end - 128, 128); tag && StartsWith(*tag, "TAG")) {
      return MpegTagRegion{MpegTagKind::Id3v1, end - 128, 128};
    }
  }
  if (room >= 227) {
    if (const auto tag = Exactly(file, end - 227, 4); tag && StartsWith(*tag, "TAG+")) {
      return MpegTagRegion{MpegTagKind::Id3v1Extended, end - 227, 227};
    }
  }
  if (room >= 32) {
    // APEv2 footer: "APETAGEX", version, size (items and footer), item count,
    // flags (bit 31: a header of 32 bytes precedes the items), 8 reserved.
    if (const auto f = Exactly(file, end - 32, 32); f && StartsWith(*f, "APETAGEX")) {
      const std::int64_t size = LoadU32LE(*f, 12);
      const bool header = (LoadU32LE(*f, 20) & 0x80000000u) != 0;
      const std::int64_t length = size + (header ? 32 : 0);
      if (size >= 32 && length <= room) return MpegTagRegion{MpegTagKind::Ape, end - length, length};
    }
  }
  if (room >= 15 + 11) {
    // Lyrics3 v2.00: "LYRICSBEGIN", fields, the size of all that in six
    // digits, "LYRICS200".
    if (const auto f = Exactly(file, end - 15, 15); f && std::memcmp(f->data() + 6, "LYRICS200", 9) == 0) {
      std::int64_t size = 0;
      bool digits = true;
      for (std::size_t i = 0; i < 6; ++i) {
        const std::uint8_t c = (*f)[i];
        digits = digits && c >= '0' && c <= '9';
        size = size * 10 + (c - '0');
      }
      const std::int64_t length = size + 15;
      if (digits && length <= room) {
        if (const auto b = Exactly(file, end - length, 11); b && StartsWith(*b, "LYRICSBEGIN")) {
          return MpegTagRegion{MpegTagKind::Lyrics3v2, end - length, length};
        }
      }
    }
    // Lyrics3 v1: "LYRICSBEGIN", at most 5100 bytes of lyrics, "LYRICSEND".
    if (const auto f = Exactly(file, end - 9, 9); f && StartsWith(*f, "LYRICSEND")) {
      const std::int64_t span = std::min<std::int64_t>(room, 5100 + 20);
      if (const auto b = Exactly(file, end - span, static_cast<std::size_t>(span))) {
        const std::string_view text(reinterpret_cast<const char*>(b->data()), b->size());
        const std::size_t at = text.rfind("LYRICSBEGIN");
        if (at != std::string_view::npos) {
          const std::int64_t length = span - static_cast<std::int64_t>(at);
          return MpegTagRegion{MpegTagKind::Lyrics3v1, end - length, length};
        }
      }
    }
  }
  if (room >= 20) {
    // An appended ID3v2.4 tag ends with a footer: "3DI", the header's fields.
    if (const auto f = Exactly(file, end - 10, 10);
        f && StartsWith(*f, "3DI") && (*f)[3] < 0xFF && ((*f)[6] | (*f)[7] | (*f)[8] | (*f)[9]) < 0x80) {
      std::int64_t size = 0;
      for (std::size_t i = 6; i < 10; ++i) size = (size << 7) | (*f)[i];
      const std::int64_t length = size + 20;
      if (length <= room) {
        if (const auto h = Exactly(file, end - length, 3); h && StartsWith(*h, "ID3")) {
          return MpegTagRegion{MpegTagKind::Id3v2Appended, end - length, length};
        }
      }
    }
  }
  return std::nullopt;
}

} // namespace

MpegAudioBounds FindAudioBounds(MpegFile& file) {
  MpegAudioBounds b;
  b.End = file.Size();
  // Stacked tags are seen now and then (a tagger adding its own in front of
  // another's); a handful is the most any real file carries.
  constexpr int kMostTags = 8;
  for (int i = 0; i < kMostTags; ++i) {
    const std::int64_t length = LeadingId3v2(file, b.Start, b.End);
    if (length < 0) b.Id3v2SizeError = true;
    if (length <= 0) break;
    b.Tags.push_back({MpegTagKind::Id3v2, b.Start, length});
    b.Start += length;
  }
  for (int i = 0; i < kMostTags; ++i) {
    const auto tag = TrailingTag(file, b.Start, b.End);
    if (!tag) break;
    b.Tags.push_back(*tag);
    b.End = tag->Pos;
  }
  return b;
}

MpegStreamInfo SurveyMpegStream(MpegFile& file) {
  MpegStreamInfo s;
  if (file.Size() == 0) {
    s.NotAudio = "empty file";
    return s;
  }
  const MpegAudioBounds bounds = FindAudioBounds(file);
  s.AudioStart = bounds.Start;
  s.AudioEnd = bounds.End;
  std::uint32_t key = 0;
  const std::int64_t first = FindRun(file, bounds.Start, bounds.End, bounds.Start + kFirstFrameSearch, &key);
  if (first < 0) {
    s.NotAudio = bounds.Start == bounds.End ? "nothing but tags" : "no run of MPEG audio frames";
    return s;
  }
  const Frame head = *FrameAt(file, first, bounds.End);
  s.FirstFrame = first;
  s.SampleRate = head.SampleRate;
  s.SamplesPerFrame = mpeg::SamplesPerFrame(head.Version, head.Layer);
  const std::int64_t audioBytes = bounds.End - first;
  const double frameSeconds = static_cast<double>(s.SamplesPerFrame) / head.SampleRate;

  // The encoder's header in the first frame: Xing or Info behind the side
  // information (LAME, Xing), VBRI 32 bytes behind the header (Fraunhofer).
  const std::int64_t xingAt = first + 4 + mpeg::SideInfoSize(head.Version, head.Mode);
  if (const auto x = Exactly(file, xingAt, 16); x && (StartsWith(*x, "Xing") || StartsWith(*x, "Info"))) {
    s.HeaderKind.assign(reinterpret_cast<const char*>(x->data()), 4);
    const std::uint32_t flags = LoadU32BE(*x, 4);
    std::size_t at = 8;
    if ((flags & 1) != 0) {
      s.HeaderFrames = LoadU32BE(*x, at);
      at += 4;
    }
    if ((flags & 2) != 0) s.HeaderBytes = LoadU32BE(*x, at);
  } else if (const auto v = Exactly(file, first + 36, 18); v && StartsWith(*v, "VBRI")) {
    // VBRI: id, version, delay, quality (2 bytes each), then bytes and frames.
    s.HeaderKind = "VBRI";
    s.HeaderBytes = LoadU32BE(*v, 10);
    s.HeaderFrames = LoadU32BE(*v, 14);
  }

  const auto walk = [&] {
    const WalkResult w = WalkFrames(file, first, bounds.End, key);
    s.WalkedFrames = w.Frames;
    return w;
  };
  const auto fromWalk = [&](const WalkResult& w) {
    s.Vbr = w.RatesDiffer;
    s.Duration = static_cast<double>(w.Frames) * frameSeconds;
    if (s.Duration > 0) s.AverageBitRate = RoundedKbps(static_cast<double>(w.Bytes) * 8.0 / s.Duration);
  };

  if (s.HeaderFrames > 0) {
    const std::int64_t saidFrames = s.HeaderFrames;
    const std::int64_t saidBytes = s.HeaderBytes;
    bool held = true;
    bool borneOut = true;
    if (saidBytes > 0) {
      held = audioBytes * 100 >= saidBytes * kHeldPercent;
      // Far more audio than the header counts: joined files, or a header
      // copied from elsewhere; the frames tell the truth then.
      borneOut = audioBytes * 100 <= saidBytes * (200 - kHeldPercent);
    } else {
      // Only a frame count: the walk bears it out or not.
      const WalkResult w = walk();
      held = w.Frames * 100 >= saidFrames * kHeldPercent;
      borneOut = w.Frames * 100 <= saidFrames * (200 - kHeldPercent);
      if (held && !borneOut) fromWalk(w);
    }
    if (!held) {
      if (s.WalkedFrames == 0) walk();
      s.Incomplete = "the " + s.HeaderKind + " header counts " + std::to_string(saidFrames) +
                     " frames, the file holds " + std::to_string(s.WalkedFrames);
    }
    if (borneOut) {
      s.Vbr = s.HeaderKind != "Info";
      s.Duration = static_cast<double>(saidFrames) * frameSeconds;
      const double bytes = static_cast<double>(saidBytes > 0 ? saidBytes : audioBytes);
      s.AverageBitRate = s.Vbr ? RoundedKbps(bytes * 8.0 / s.Duration) : head.BitRate;
      if (!held) {
        // What a cut file holds plays shorter than the header says.
        s.Duration = static_cast<double>(s.WalkedFrames) * frameSeconds;
      }
      return s;
    }
    if (!held || s.WalkedFrames > 0) {
      if (s.AverageBitRate == 0) fromWalk(walk());
      return s;
    }
  }

  // No header the file bears out: the frames themselves.
  if (audioBytes <= kWalkAll) {
    fromWalk(walk());
    return s;
  }
  // Whether a run of frames from pos holds a bit rate other than the first
  // frame's.
  const auto runRateDiffers = [&](std::int64_t pos) {
    for (int n = 0; n < kFrameRun; ++n) {
      const auto f = FrameAt(file, pos, bounds.End);
      if (!f) return false;
      if (f->BitRate != head.BitRate) return true;
      pos += f->Length;
    }
    return false;
  };
  bool differ = false;
  for (std::int32_t i = 1; i <= kProbes && !differ; ++i) {
    const std::int64_t at = first + audioBytes * i / (kProbes + 1);
    std::uint32_t probeKey = key;
    const std::int64_t run = FindRun(file, at, bounds.End, at + kProbeSearch, &probeKey);
    if (run < 0) continue;
    differ = runRateDiffers(run);
  }
  // The first run too: a VBR stream's first frames differ as a rule.
  if (!differ) differ = runRateDiffers(first);
  if (differ) {
    fromWalk(walk());
    return s;
  }
  s.AverageBitRate = head.BitRate;
  s.Duration = static_cast<double>(audioBytes) * 8.0 / (head.BitRate * 1000.0);
  return s;
}
