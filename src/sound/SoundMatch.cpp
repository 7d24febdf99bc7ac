#include "sound/SoundMatch.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <vector>

namespace sound {

namespace {

// The differing bits of a against b at one offset, per item of a, as running
// sums: Sum[k] is the count over the first k items compared.
struct OffsetRun {
  int Offset = 0;
  int StartA = 0; // the first item of a compared
  int EndA = 0;   // one past the last
  std::uint64_t Total = 0;
  std::vector<std::uint64_t> Sum; // made for the few runs tried in pairs only
  std::uint64_t Differing(int fromA, int toA) const { return Sum[toA - StartA] - Sum[fromA - StartA]; }
};

// The differing bits of n items of a against b. Most processors count bits in
// one instruction; the program is built for those that may not, so the
// counting is chosen once at run time.
__attribute__((target("popcnt"))) std::uint64_t DifferingBitsCounted(const std::uint32_t* a, const std::uint32_t* b,
                                                                     int n) {
  std::uint64_t bits = 0;
  for (int i = 0; i < n; ++i) bits += static_cast<std::uint64_t>(__builtin_popcount(a[i] ^ b[i]));
  return bits;
}

std::uint64_t DifferingBitsPlain(const std::uint32_t* a, const std::uint32_t* b, int n) {
  std::uint64_t bits = 0;
  for (int i = 0; i < n; ++i) bits += static_cast<std::uint64_t>(std::popcount(a[i] ^ b[i]));
  return bits;
}

std::uint64_t DifferingBits(const std::uint32_t* a, const std::uint32_t* b, int n) {
  static const bool counted = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("popcnt") != 0;
  }();
  return counted ? DifferingBitsCounted(a, b, n) : DifferingBitsPlain(a, b, n);
}

// The share of the shorter print that agrees stretch by stretch when a is laid
// over b at first up to the item split of a, and at second from it on.
double Coverage(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b, int first, int second, int split) {
  constexpr int kStretch = 8; // items, about a second
  const int na = static_cast<int>(a.size());
  const int nb = static_cast<int>(b.size());
  int agreeing = 0;
  for (int from = 0; from < na; from += kStretch) {
    int items = 0;
    int differing = 0;
    for (int i = from; i < std::min(na, from + kStretch); ++i) {
      const int j = i + (i < split ? first : second);
      if (j < 0 || j >= nb) continue;
      ++items;
      differing += std::popcount(a[i] ^ b[j]);
    }
    if (items * 2 >= kStretch && 1.0 - differing / (32.0 * items) >= kAgreeingSimilarity) agreeing += items;
  }
  return static_cast<double>(agreeing) / std::min(na, nb);
}

} // namespace

PrintMatch ComparePrints(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b) {
  // The shorter print is laid over the longer one: a copy that lost a stretch
  // then finds every item of its own in the other, before and after the gap.
  if (a.size() > b.size()) {
    PrintMatch swapped = ComparePrints(b, a);
    swapped.Offset = -swapped.Offset;
    return swapped;
  }
  PrintMatch best;
  int bestFirst = 0; // the offset up to bestSplit, and bestOffset from it on
  int bestSplit = 0;
  const int na = static_cast<int>(a.size());
  const int nb = static_cast<int>(b.size());
  if (std::min(na, nb) < kMinOverlap) return best;
  const int needed = std::max(kMinOverlap, std::min(na, nb) / 2);
  std::vector<OffsetRun> runs;
  for (int offset = -kOffsetWindow; offset <= kOffsetWindow; ++offset) {
    // a[i] against b[i + offset].
    OffsetRun run;
    run.Offset = offset;
    run.StartA = std::max(0, -offset);
    run.EndA = std::min(na, nb - offset);
    const int overlap = run.EndA - run.StartA;
    if (overlap < needed) continue;
    run.Total = DifferingBits(a.data() + run.StartA, b.data() + run.StartA + offset, overlap);
    const double similarity = 1.0 - static_cast<double>(run.Total) / (32.0 * overlap);
    if (similarity > best.Similarity) {
      best = {similarity, offset, overlap};
      bestFirst = offset;
      bestSplit = 0;
    }
    runs.push_back(std::move(run));
  }
  // A damaged copy lost a stretch of its sound where a player skipped the
  // damage: before the gap the prints agree at one offset, after it at another.
  // The best few offsets are tried in pairs, the first up to a split point and
  // the second from it on.
  constexpr std::size_t kPaired = 4;
  std::sort(runs.begin(), runs.end(), [](const OffsetRun& x, const OffsetRun& y) {
    return x.Total * static_cast<std::uint64_t>(y.EndA - y.StartA) <
           y.Total * static_cast<std::uint64_t>(x.EndA - x.StartA);
  });
  if (runs.size() > kPaired) runs.resize(kPaired);
  for (OffsetRun& run : runs) {
    run.Sum.resize(static_cast<std::size_t>(run.EndA - run.StartA) + 1);
    for (int i = run.StartA; i < run.EndA; ++i)
      run.Sum[i - run.StartA + 1] = run.Sum[i - run.StartA] + std::popcount(a[i] ^ b[i + run.Offset]);
  }
  for (const OffsetRun& first : runs) {
    for (const OffsetRun& second : runs) {
      // a is the shorter print: after its gap it lies further into b. Laid
      // back over what it matched already, a song that repeats itself (or
      // shares its chorus with another) would match twice.
      if (second.Offset <= first.Offset) continue;
      const int from = std::max(first.StartA, second.StartA);
      const int to = std::min(first.EndA, second.EndA);
      const int compared = second.EndA - first.StartA;
      if (from >= to || compared < needed) continue;
      for (int split = from; split <= to; ++split) {
        const std::uint64_t differing = first.Differing(first.StartA, split) + second.Differing(split, second.EndA);
        const double similarity = 1.0 - static_cast<double>(differing) / (32.0 * compared);
        if (similarity > best.Similarity) {
          best = {similarity, second.Offset, compared};
          bestFirst = first.Offset;
          bestSplit = split;
        }
      }
    }
  }
  if (best.Overlap > 0) best.Coverage = Coverage(a, b, bestFirst, best.Offset, bestSplit);
  return best;
}

bool DurationsAgree(double a, double b) {
  const double difference = std::fabs(a - b);
  return a > 0 && b > 0 && difference <= kSameDurationSeconds && difference <= kSameDurationShare * std::max(a, b);
}

SongMatch MatchSongs(std::span<const std::uint32_t> printA, double durationA, std::span<const std::uint32_t> printB,
                     double durationB) {
  SongMatch m;
  char text[160];
  if (!DurationsAgree(durationA, durationB)) {
    std::snprintf(text, sizeof text, "the lengths differ (%.1f s against %.1f s)", durationA, durationB);
    m.Why = text;
    return m;
  }
  m.Print = ComparePrints(printA, printB);
  m.Same = m.Print.Similarity >= kSameSimilarity && m.Print.Coverage >= kSameCoverage;
  if (m.Same) {
    std::snprintf(text, sizeof text, "the same song (the sound agrees to %.0f %%)", m.Print.Similarity * 100);
  } else if (m.Print.Similarity >= kSameSimilarity) {
    std::snprintf(text, sizeof text, "the sound agrees over %.0f %% of it only", m.Print.Coverage * 100);
  } else {
    std::snprintf(text, sizeof text, "the sound differs (it agrees to %.0f %% only)", m.Print.Similarity * 100);
  }
  m.Why = text;
  return m;
}

} // namespace sound
