#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace bytes {

// Appends values in a named byte order to a growing buffer.
class ByteWriter {
public:
  void WriteU8(std::uint8_t v) { m_data.push_back(v); }
  void WriteU16BE(std::uint16_t v);
  void WriteU16LE(std::uint16_t v);
  void WriteU24BE(std::uint32_t v);
  void WriteU32BE(std::uint32_t v);
  void WriteU32LE(std::uint32_t v);
  void WriteU64LE(std::uint64_t v);
  // ID3v2 synchsafe integer; values of 2^28 and above are cut to 28 bits.
  void WriteSyncsafe32(std::uint32_t v);
  void WriteBytes(std::span<const std::uint8_t> bytes);

  // Overwrites four bytes at pos (which must lie inside the buffer).
  void PatchU32BE(std::size_t pos, std::uint32_t v);
  void PatchU32LE(std::size_t pos, std::uint32_t v);

  std::size_t Size() const { return m_data.size(); }
  const std::vector<std::uint8_t>& Data() const { return m_data; }
  std::vector<std::uint8_t> Take() { return std::move(m_data); }

private:
  std::vector<std::uint8_t> m_data;
};

} // namespace bytes
