#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace mpeg {

// The CRC-16 of ISO/IEC 11172-3 (the same values as bytes::Crc16Mpeg), computed
// eight bytes at a time from eight tables.
std::uint16_t Crc16Sliced(std::span<const std::uint8_t> data, std::uint16_t crc = 0xFFFF);

// The CRC-16 a protected Layer III frame carries (ISO/IEC 11172-3 2.4.3.1): over
// header bytes 2 and 3 and the sideInfo bytes of side information that follow
// the CRC field. frame starts at the header and holds at least 6 + sideInfo
// bytes; sideInfo is a Layer III size (9, 17 or 32; any other size is taken by
// the tables).
//
// The frame check runs it on every protected frame of a file, where it was the
// largest cost of the walk after reading. Where the processor multiplies
// carry-less (x86-64 PCLMULQDQ), the message is folded in 64-bit words and
// reduced once; elsewhere the tables above do it.
std::uint16_t FrameCrc16(std::span<const std::uint8_t> frame, std::size_t sideInfo);

// The two ways of FrameCrc16, for the tests that hold them to each other.
namespace crc_detail {
std::uint16_t FrameCrc16ByTables(std::span<const std::uint8_t> frame, std::size_t sideInfo);
bool HaveCarrylessMultiply();
// Only when HaveCarrylessMultiply().
std::uint16_t FrameCrc16ByCarrylessMultiply(std::span<const std::uint8_t> frame, std::size_t sideInfo);
} // namespace crc_detail

} // namespace mpeg
