/*
 * Builds the three lookup tables at compile time and folds data through them one byte per step.
 * Each function returns a value that can be passed back in to continue over further data.
 */
#include "bytes/Crc.h"

#include <array>

namespace bytes {

namespace {

constexpr std::array<std::uint16_t, 256> MakeCrc16MpegTable() {
  std::array<std::uint16_t, 256> table{};
  for (unsigned n = 0; n < 256; ++n) {
    unsigned c = n << 8;
    // MSB-first: shift left and xor in the polynomial whenever the top bit leaves.
    for (int k = 0; k < 8; ++k) c = (c & 0x8000u) ? ((c << 1) ^ 0x8005u) : (c << 1);
    table[n] = static_cast<std::uint16_t>(c & 0xFFFFu);
  }
  return table;
}

constexpr std::array<std::uint32_t, 256> MakeCrc32Table() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    // Reflected form: shift right and xor in the bit-reversed polynomial whenever the low bit
    // leaves.
    for (int k = 0; k < 8; ++k) c = (c & 1u) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
    table[n] = c;
  }
  return table;
}

constexpr std::array<std::uint32_t, 256> MakeCrc32OggTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n << 24;
    for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? ((c << 1) ^ 0x04C11DB7u) : (c << 1);
    table[n] = c;
  }
  return table;
}

constexpr auto kCrc16MpegTable = MakeCrc16MpegTable();
constexpr auto kCrc32Table = MakeCrc32Table();
constexpr auto kCrc32OggTable = MakeCrc32OggTable();

} // namespace

std::uint16_t Crc16Mpeg(std::span<const std::uint8_t> data, std::uint16_t crc) {
  // The table index is the top byte of the running CRC xored with the next input byte.
  for (std::uint8_t b : data) crc = static_cast<std::uint16_t>((crc << 8) ^ kCrc16MpegTable[((crc >> 8) ^ b) & 0xFFu]);
  return crc;
}

std::uint32_t Crc32(std::span<const std::uint8_t> data, std::uint32_t previous) {
  // The start and final inversions cancel out, so passing a previous result continues it, and 0
  // starts a new CRC.
  std::uint32_t c = previous ^ 0xFFFFFFFFu;
  for (std::uint8_t b : data) c = kCrc32Table[(c ^ b) & 0xFFu] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

std::uint32_t Crc32Ogg(std::span<const std::uint8_t> data, std::uint32_t crc) {
  // There is no inversion, so the running value itself is what continues over the next span.
  for (std::uint8_t b : data) crc = (crc << 8) ^ kCrc32OggTable[((crc >> 24) ^ b) & 0xFFu];
  return crc;
}

} // namespace bytes
