#include "id3v2/ZlibGlue.h"

#include "id3v2/Id3v2Errors.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>

namespace {

// Level code -> zlib level.
constexpr std::array<int, 4> kZlibLevel{
    0,                     // 0: no compression
    1,                     // 1: fastest
    Z_DEFAULT_COMPRESSION, // 2: zlib's default (-1, level 6)
    9,                     // 3: best
};

constexpr int kWindowBits = 15; // 32 KiB window, zlib header and trailer
constexpr int kMemoryLevel = 8;

constexpr std::size_t RoundUp256(std::size_t n) { return (n + 255) / 256 * 256; }

// The largest output one deflate stream can produce per input byte is about
// 1032:1; an estimate above that for the given input is a lie from the file.
constexpr std::size_t kMaxInflateRatio = 1032;

// Hands zlib the next piece of input; zlib counts in unsigned int.
void FeedInput(z_stream& zs, std::span<const std::uint8_t> input, std::size_t& fed) {
  if (zs.avail_in != 0 || fed == input.size()) return;
  const std::size_t piece = std::min<std::size_t>(input.size() - fed, UINT_MAX);
  // zlib's next_in is not const-qualified but is only read.
  zs.next_in = const_cast<Bytef*>(input.data() + fed);
  zs.avail_in = static_cast<uInt>(piece);
  fed += piece;
}

// Points zlib at the free end of the buffer, at most UINT_MAX bytes of it.
void ExposeOutput(z_stream& zs, std::vector<std::uint8_t>& out, std::size_t produced) {
  zs.next_out = out.data() + produced;
  zs.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size() - produced, UINT_MAX));
}

// Ends the stream whatever happens.
struct DeflateGuard {
  z_stream& zs;
  ~DeflateGuard() { deflateEnd(&zs); }
};
struct InflateGuard {
  z_stream& zs;
  ~InflateGuard() { inflateEnd(&zs); }
};

} // namespace

std::vector<std::uint8_t> CompressBuffer(std::span<const std::uint8_t> input, std::uint8_t levelCode) {
  if (levelCode >= kZlibLevel.size())
    throw EZCompressionError(zError(Z_STREAM_ERROR)); // what deflateInit2 says of a bad level
  z_stream zs{};
  const int init = deflateInit2(&zs, kZlibLevel[levelCode], Z_DEFLATED, kWindowBits, kMemoryLevel, Z_DEFAULT_STRATEGY);
  if (init != Z_OK) throw EZCompressionError(zError(init));
  DeflateGuard guard{zs};

  const std::size_t n = input.size();
  std::vector<std::uint8_t> out(RoundUp256(n + n / 10 + 12));
  std::size_t fed = 0;
  std::size_t produced = 0;
  for (;;) {
    FeedInput(zs, input, fed);
    if (produced == out.size()) out.resize(out.size() + 256);
    ExposeOutput(zs, out, produced);
    const uInt before = zs.avail_out;
    const int rc = deflate(&zs, fed == n ? Z_FINISH : Z_NO_FLUSH);
    produced += before - zs.avail_out;
    if (rc == Z_STREAM_END) break;
    if (rc < 0) throw EZCompressionError(zError(rc));
  }
  out.resize(produced);
  return out;
}

std::vector<std::uint8_t> DecompressBuffer(std::span<const std::uint8_t> input, std::size_t sizeEstimate,
                                           std::size_t limit) {
  z_stream zs{};
  const int init = inflateInit(&zs);
  if (init != Z_OK) throw EZDecompressionError(zError(init));
  InflateGuard guard{zs};

  const std::size_t n = input.size();
  const std::size_t step = std::max<std::size_t>(RoundUp256(n), 256);
  // The estimate comes from the file; trust it only as far as deflate could
  // possibly expand this input.
  const std::size_t plausible = std::min(limit, n * kMaxInflateRatio + 256);
  const std::size_t first = sizeEstimate != 0 ? std::min(sizeEstimate, plausible) : std::min(step, limit);
  std::vector<std::uint8_t> out(std::max<std::size_t>(first, 1));
  std::size_t fed = 0;
  std::size_t produced = 0;
  for (;;) {
    FeedInput(zs, input, fed);
    if (produced == out.size()) {
      if (out.size() >= limit) throw EZDecompressionError(zError(Z_MEM_ERROR));
      out.resize(std::min(out.size() + step, limit));
    }
    ExposeOutput(zs, out, produced);
    const uInt before = zs.avail_out;
    const int rc = inflate(&zs, Z_NO_FLUSH);
    produced += before - zs.avail_out;
    if (rc == Z_STREAM_END) break;
    // A cut-off stream ends here too: no input left, no progress, Z_BUF_ERROR.
    // Z_NEED_DICT is positive but can never be satisfied: a preset dictionary
    // is not part of ID3v2.
    if (rc < 0) throw EZDecompressionError(zError(rc));
    if (rc == Z_NEED_DICT) throw EZDecompressionError(zError(Z_DATA_ERROR));
  }
  out.resize(produced);
  return out;
}
