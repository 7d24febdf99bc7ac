#pragma once

#include <cstdint>
#include <span>

namespace mpeg {

// The CRC-16 of ISO/IEC 11172-3 (the same values as bytes::Crc16Mpeg), computed
// eight bytes at a time from eight tables. The frame check runs it over the side
// information of every protected frame, where the plain one-byte table made it
// the largest cost of a whole-file check.
std::uint16_t Crc16Sliced(std::span<const std::uint8_t> data, std::uint16_t crc = 0xFFFF);

} // namespace mpeg
