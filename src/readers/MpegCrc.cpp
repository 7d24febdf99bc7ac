#include "readers/MpegCrc.h"

#include <array>

namespace mpeg {

namespace {

using Table = std::array<std::uint16_t, 256>;

// kTables[k][n]: the register after the byte n followed by k zero bytes has
// been shifted in from a zero register (polynomial 0x8005, most significant bit
// first). Because the CRC is linear, eight input bytes XORed onto the register
// can then be processed by eight independent look-ups.
constexpr std::array<Table, 8> MakeTables() {
  std::array<Table, 8> tables{};
  for (unsigned n = 0; n < 256; ++n) {
    unsigned c = n << 8;
    for (int bit = 0; bit < 8; ++bit) c = (c & 0x8000u) != 0 ? ((c << 1) ^ 0x8005u) : (c << 1);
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

} // namespace mpeg
