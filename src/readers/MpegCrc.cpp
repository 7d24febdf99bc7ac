#include "readers/MpegCrc.h"

#include <array>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define SORVANTO_CRC_CLMUL 1
#include <immintrin.h>
#endif

namespace mpeg {

namespace {

using Table = std::array<std::uint16_t, 256>;

// The generator x^16 + x^15 + x^2 + 1, without its x^16 term.
constexpr unsigned kPoly = 0x8005;

// kTables[k][n]: the register after the byte n followed by k zero bytes has
// been shifted in from a zero register (most significant bit first). Because
// the CRC is linear, eight input bytes XORed onto the register can then be
// processed by eight independent look-ups.
constexpr std::array<Table, 8> MakeTables() {
  std::array<Table, 8> tables{};
  for (unsigned n = 0; n < 256; ++n) {
    unsigned c = n << 8;
    for (int bit = 0; bit < 8; ++bit) c = (c & 0x8000u) != 0 ? ((c << 1) ^ kPoly) : (c << 1);
    tables[0][n] = static_cast<std::uint16_t>(c);
  }
  for (std::size_t k = 1; k < 8; ++k) {
    for (unsigned n = 0; n < 256; ++n) {
      const std::uint16_t prev = tables[k - 1][n];
      tables[k][n] = static_cast<std::uint16_t>((prev << 8) ^ tables[0][prev >> 8]);
    }
  }
  return tables;
}

constexpr auto kTables = MakeTables();

#ifdef SORVANTO_CRC_CLMUL

// The CRC as polynomial arithmetic over GF(2): with the start value XORed onto
// its first 16 bits, the message M gives the CRC M * x^16 mod P. M is cut into
// 64-bit words W_j from its end, M = sum W_j * x^(64 j); each word is multiplied
// by the 16-bit remainder x^(64 j) mod P (one carry-less multiply), the sum,
// under 80 bits, folded once more below 64 bits, and the result reduced by
// Barrett's method: q = floor(T * mu / x^64) with mu = floor(x^80 / P), and the
// CRC the low 16 bits of q * P.

constexpr std::uint64_t PowerModP(unsigned n) {
  std::uint32_t r = 1;
  for (unsigned i = 0; i < n; ++i) {
    r <<= 1;
    if ((r & 0x10000u) != 0) r ^= 0x10000u | kPoly;
  }
  return r;
}

// x^80 / P by long division, one dividend bit at a time; quotient bit i is
// set where P is taken away at x^i. Bit 64 (P has degree 16) falls out of the
// word and is added back by the caller: the constant keeps bits 63..0.
constexpr std::uint64_t BarrettMuLow() {
  std::uint32_t rest = 0;
  std::uint64_t quotient = 0;
  for (int i = 80; i >= 0; --i) {
    rest = (rest << 1) | (i == 80 ? 1u : 0u);
    quotient <<= 1;
    if ((rest & 0x10000u) != 0) {
      rest ^= 0x10000u | kPoly;
      quotient |= 1;
    }
  }
  return quotient;
}

// kWordWeights[j] = x^(64 j) mod P.
constexpr std::array<std::uint64_t, 5> kWordWeights{1, PowerModP(64), PowerModP(128), PowerModP(192), PowerModP(256)};
constexpr std::uint64_t kMuLow = BarrettMuLow();

std::uint64_t LoadU64BE(const std::uint8_t* p) {
  std::uint64_t word = 0;
  std::memcpy(&word, p, sizeof word);
  return __builtin_bswap64(word);
}

[[gnu::target("pclmul,sse4.1")]] inline __m128i Multiply(std::uint64_t a, std::uint64_t b) {
  return _mm_clmulepi64_si128(_mm_cvtsi64_si128(static_cast<long long>(a)),
                              _mm_cvtsi64_si128(static_cast<long long>(b)), 0x00);
}

[[gnu::target("pclmul,sse4.1")]] inline std::uint64_t Low(__m128i v) {
  return static_cast<std::uint64_t>(_mm_cvtsi128_si64(v));
}

[[gnu::target("pclmul,sse4.1")]] inline std::uint64_t High(__m128i v) {
  return static_cast<std::uint64_t>(_mm_extract_epi64(v, 1));
}

#endif

} // namespace

std::uint16_t Crc16Sliced(std::span<const std::uint8_t> data, std::uint16_t crc) {
  const std::uint8_t* p = data.data();
  std::size_t left = data.size();
  while (left >= 8) {
    const unsigned hi = static_cast<unsigned>(crc >> 8) ^ p[0];
    const unsigned lo = static_cast<unsigned>(crc & 0xFF) ^ p[1];
    crc = static_cast<std::uint16_t>(kTables[7][hi] ^ kTables[6][lo] ^ kTables[5][p[2]] ^ kTables[4][p[3]] ^
                                     kTables[3][p[4]] ^ kTables[2][p[5]] ^ kTables[1][p[6]] ^ kTables[0][p[7]]);
    p += 8;
    left -= 8;
  }
  while (left-- > 0) crc = static_cast<std::uint16_t>((crc << 8) ^ kTables[0][((crc >> 8) ^ *p++) & 0xFF]);
  return crc;
}

namespace crc_detail {

std::uint16_t FrameCrc16ByTables(std::span<const std::uint8_t> frame, std::size_t sideInfo) {
  return Crc16Sliced(frame.subspan(6, sideInfo), Crc16Sliced(frame.subspan(2, 2)));
}

} // namespace crc_detail

#ifdef SORVANTO_CRC_CLMUL

namespace {

// Checked once, before main(): the check of every frame then costs a load.
const bool kHaveCarrylessMultiply = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
}();

// SideInfo bytes: the leading word holds the two header bytes (the start value
// 0xFFFF XORed on) and the side information bytes that do not fill a whole
// word; whole words follow. Unrolled for each Layer III size.
template <std::size_t SideInfo>
[[gnu::target("pclmul,sse4.1")]] std::uint16_t FoldedFrameCrc(const std::uint8_t* frame) {
  constexpr std::size_t kWords = SideInfo / 8;
  constexpr std::size_t kLead = SideInfo % 8;
  static_assert(kWords >= 1 && kWords < kWordWeights.size() && kLead <= 6);
  const std::uint8_t* side = frame + 6;
  std::uint64_t first = static_cast<std::uint64_t>(((frame[2] << 8) | frame[3]) ^ 0xFFFF);
  for (std::size_t i = 0; i < kLead; ++i) first = (first << 8) | side[i];
  __m128i sum = Multiply(first, kWordWeights[kWords]);
  for (std::size_t j = kWords - 1; j > 0; --j) {
    sum = _mm_xor_si128(sum, Multiply(LoadU64BE(side + SideInfo - 8 * (j + 1)), kWordWeights[j]));
  }
  // Under 79 bits: the part above 64 bits folded down once more.
  const std::uint64_t t = Low(sum) ^ LoadU64BE(side + SideInfo - 8) ^ Low(Multiply(High(sum), kWordWeights[1]));
  const std::uint64_t q = t ^ High(Multiply(t, kMuLow));
  return static_cast<std::uint16_t>(Low(Multiply(q, kPoly)));
}

} // namespace

namespace crc_detail {

bool HaveCarrylessMultiply() { return kHaveCarrylessMultiply; }

std::uint16_t FrameCrc16ByCarrylessMultiply(std::span<const std::uint8_t> frame, std::size_t sideInfo) {
  switch (sideInfo) {
  case 9: return FoldedFrameCrc<9>(frame.data());
  case 17: return FoldedFrameCrc<17>(frame.data());
  case 32: return FoldedFrameCrc<32>(frame.data());
  default: return FrameCrc16ByTables(frame, sideInfo);
  }
}

} // namespace crc_detail

std::uint16_t FrameCrc16(std::span<const std::uint8_t> frame, std::size_t sideInfo) {
  if (kHaveCarrylessMultiply) {
    switch (sideInfo) {
    case 9: return FoldedFrameCrc<9>(frame.data());
    case 17: return FoldedFrameCrc<17>(frame.data());
    case 32: return FoldedFrameCrc<32>(frame.data());
    default: break;
    }
  }
  return crc_detail::FrameCrc16ByTables(frame, sideInfo);
}

#else

namespace crc_detail {

bool HaveCarrylessMultiply() { return false; }

std::uint16_t FrameCrc16ByCarrylessMultiply(std::span<const std::uint8_t> frame, std::size_t sideInfo) {
  return FrameCrc16ByTables(frame, sideInfo);
}

} // namespace crc_detail

std::uint16_t FrameCrc16(std::span<const std::uint8_t> frame, std::size_t sideInfo) {
  return crc_detail::FrameCrc16ByTables(frame, sideInfo);
}

#endif

} // namespace mpeg
