#pragma once

#include <cstdint>
#include <span>
#include <string>

// Whether two copies are the same song, judged by their sound and their
// length. Two prints are laid over each other at every offset of a window
// (the encoders' delays, a second of silence more or less at the start), and
// the offset with the fewest differing bits counts.
struct PrintMatch {
  // 1 - the share of differing bits at the best offset: about 0.5 for two
  // unrelated sounds, above 0.9 for two encodings of the same one.
  double Similarity = 0.0;
  // Items of the second print skipped against the first at the best offset
  // (negative: of the first against the second).
  int Offset = 0;
  // Items compared at that offset.
  int Overlap = 0;
  // The share of the shorter print that agrees second by second at that
  // offset: two songs that share a stretch (a sample, an intro) agree closely
  // there and by chance elsewhere, which can add up to a high similarity.
  double Coverage = 0.0;
};

struct SongMatch {
  bool Same = false;
  PrintMatch Print;
  // Why not, or "the same song": one line for the log.
  std::string Why;
};

namespace sound {

// The offsets tried, in items (one item is 4096/3 samples at 11025 Hz, about
// 0.124 s): about 10 seconds either way.
constexpr int kOffsetWindow = 80;
// At the best offset at least this many items, and half the shorter print,
// must overlap: a short overlap agrees by chance.
constexpr int kMinOverlap = 16;
// Two prints at or above this similarity are of the same sound. Measured
// over the fixtures of tests/sound (a 30 s piece of changing notes under
// noise): its encodings (LAME CBR 128/192/320, V0, V2, FLAC, Ogg Vorbis q3,
// Opus 96, AAC and WMA 128) agree at 0.99 and more, the MP3 with 12 % of its
// bytes overwritten at 0.94; a different piece of the same length stays at
// 0.59-0.61, and the same piece 10 % slower (another edit, rejected by its
// length already) at 0.68-0.75. Encodings of real recordings may agree less
// than those of generated sound: 0.80 leaves room below them and stays above
// the different pieces.
constexpr double kSameSimilarity = 0.80;
// And at least this share of the shorter print agrees second by second
// (kAgreeingSimilarity over each stretch of about a second): copies of one
// song agree over nearly all of it (the fixtures' encodings and the damaged
// copy over 0.89), a song holding 16 s of a 30 s one over 0.49-0.54.
constexpr double kSameCoverage = 0.75;
constexpr double kAgreeingSimilarity = 0.75;
// The lengths of two copies of one song differ by at most this many seconds
// and this share of the longer one (a different edit, a live take or a
// remaster differs by more).
constexpr double kSameDurationSeconds = 3.0;
constexpr double kSameDurationShare = 0.03;

// The best match of two raw prints within the offset window; a similarity of
// 0 when they do not overlap enough.
PrintMatch ComparePrints(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b);

// Whether the lengths agree (kSameDurationSeconds and kSameDurationShare).
bool DurationsAgree(double a, double b);

// The same song: the lengths agree and so do the prints. The prints are
// compared only when the lengths agree.
SongMatch MatchSongs(std::span<const std::uint32_t> printA, double durationA, std::span<const std::uint32_t> printB,
                     double durationB);

} // namespace sound
