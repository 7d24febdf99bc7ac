/*
 * Implements the bounds-checked reads of the cursor. Each method compares what it needs with
 * Remaining() before touching m_data, so a short read returns nullopt or false and leaves m_pos
 * unchanged. Only a read that succeeds advances m_pos, and by exactly the bytes it used.
 * Multi-byte values are built by shifting in one byte at a time, and the direction of the loop
 * index sets the byte order.
 */
#include "bytes/ByteReader.h"

namespace bytes {

bool ByteReader::Seek(std::size_t pos) {
  // A pos equal to the size is allowed and leaves the cursor at the end.
  if (pos > m_data.size()) return false;
  m_pos = pos;
  return true;
}

bool ByteReader::Skip(std::size_t count) {
  if (count > Remaining()) return false;
  m_pos += count;
  return true;
}

std::optional<std::uint8_t> ByteReader::ReadU8() {
  if (Remaining() < 1) return std::nullopt;
  return m_data[m_pos++];
}

std::optional<std::uint8_t> ByteReader::PeekU8() const {
  if (Remaining() < 1) return std::nullopt;
  return m_data[m_pos];
}

std::optional<std::uint16_t> ByteReader::ReadU16BE() {
  if (Remaining() < 2) return std::nullopt;
  // The first byte is the high one: bytes 12 34 give 0x1234.
  const auto v = static_cast<std::uint16_t>((m_data[m_pos] << 8) | m_data[m_pos + 1]);
  m_pos += 2;
  return v;
}

std::optional<std::uint16_t> ByteReader::ReadU16LE() {
  if (Remaining() < 2) return std::nullopt;
  const auto v = static_cast<std::uint16_t>(m_data[m_pos] | (m_data[m_pos + 1] << 8));
  m_pos += 2;
  return v;
}

std::optional<std::uint32_t> ByteReader::ReadU24BE() {
  if (Remaining() < 3) return std::nullopt;
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 3; ++i) v = (v << 8) | m_data[m_pos + i];
  m_pos += 3;
  return v;
}

std::optional<std::uint32_t> ByteReader::ReadU32BE() {
  if (Remaining() < 4) return std::nullopt;
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | m_data[m_pos + i];
  m_pos += 4;
  return v;
}

std::optional<std::uint32_t> ByteReader::ReadU32LE() {
  if (Remaining() < 4) return std::nullopt;
  std::uint32_t v = 0;
  // i counts down from 3 to 0, so the last byte ends up highest: bytes 01 02 03 04 give
  // 0x04030201.
  for (std::size_t i = 4; i-- > 0;) v = (v << 8) | m_data[m_pos + i];
  m_pos += 4;
  return v;
}

std::optional<std::uint64_t> ByteReader::ReadU64LE() {
  if (Remaining() < 8) return std::nullopt;
  std::uint64_t v = 0;
  for (std::size_t i = 8; i-- > 0;) v = (v << 8) | m_data[m_pos + i];
  m_pos += 8;
  return v;
}

std::optional<std::uint32_t> ByteReader::ReadSyncsafe32() {
  if (Remaining() < 4) return std::nullopt;
  std::uint32_t v = 0;
  // Only the low seven bits of each byte count: bytes 00 00 02 01 give (2 << 7) | 1 = 257, and a
  // set top bit is masked away.
  for (std::size_t i = 0; i < 4; ++i) v = (v << 7) | (m_data[m_pos + i] & 0x7Fu);
  m_pos += 4;
  return v;
}

std::optional<std::span<const std::uint8_t>> ByteReader::ReadSpan(std::size_t count) {
  if (count > Remaining()) return std::nullopt;
  auto s = m_data.subspan(m_pos, count);
  m_pos += count;
  return s;
}

std::span<const std::uint8_t> ByteReader::ReadRest() {
  // m_pos never exceeds the size, so subspan gives an empty view at the end rather than failing.
  auto s = m_data.subspan(m_pos);
  m_pos = m_data.size();
  return s;
}

} // namespace bytes
