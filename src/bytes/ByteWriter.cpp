/*
 * Encodes integers by cutting them into bytes with Byte and appending each through WriteU8, in the
 * order its name states. The Patch methods overwrite four bytes already in the buffer instead of
 * appending.
 */
#include "bytes/ByteWriter.h"

namespace bytes {

namespace {
std::uint8_t Byte(std::uint64_t v, unsigned shift) { return static_cast<std::uint8_t>((v >> shift) & 0xFFu); }
} // namespace

void ByteWriter::WriteU16BE(std::uint16_t v) {
  WriteU8(Byte(v, 8));
  WriteU8(Byte(v, 0));
}
void ByteWriter::WriteU16LE(std::uint16_t v) {
  WriteU8(Byte(v, 0));
  WriteU8(Byte(v, 8));
}
void ByteWriter::WriteU24BE(std::uint32_t v) {
  for (unsigned s : {16u, 8u, 0u}) WriteU8(Byte(v, s));
}
void ByteWriter::WriteU32BE(std::uint32_t v) {
  for (unsigned s : {24u, 16u, 8u, 0u}) WriteU8(Byte(v, s));
}
void ByteWriter::WriteU32LE(std::uint32_t v) {
  for (unsigned s : {0u, 8u, 16u, 24u}) WriteU8(Byte(v, s));
}
void ByteWriter::WriteU64LE(std::uint64_t v) {
  for (unsigned s = 0; s < 64; s += 8) WriteU8(Byte(v, s));
}

void ByteWriter::WriteSyncsafe32(std::uint32_t v) {
  // Each byte takes seven bits, so its top bit is always clear: 257 gives 00 00 02 01.
  for (unsigned s : {21u, 14u, 7u, 0u}) WriteU8(static_cast<std::uint8_t>((v >> s) & 0x7Fu));
}

void ByteWriter::WriteBytes(std::span<const std::uint8_t> bytes) {
  m_data.insert(m_data.end(), bytes.begin(), bytes.end());
}

void ByteWriter::PatchU32BE(std::size_t pos, std::uint32_t v) {
  // at() throws std::out_of_range if pos + i is past the end; any bytes before that in the loop
  // are already overwritten.
  for (unsigned i = 0; i < 4; ++i) m_data.at(pos + i) = Byte(v, 24 - 8 * i);
}

void ByteWriter::PatchU32LE(std::size_t pos, std::uint32_t v) {
  for (unsigned i = 0; i < 4; ++i) m_data.at(pos + i) = Byte(v, 8 * i);
}

} // namespace bytes
