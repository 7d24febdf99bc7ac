#pragma once

#include <cstdint>
#include <span>

namespace bytes {

// CRC-16 of ISO/IEC 11172-3 (MPEG audio frame protection): polynomial
// x^16 + x^15 + x^2 + 1 (0x8005), not reflected, start value 0xFFFF, no final
// xor. Check value of "123456789": 0xAEE7 (CRC-16/CMS).
std::uint16_t Crc16Mpeg(std::span<const std::uint8_t> data, std::uint16_t crc = 0xFFFF);

// CRC-32 of ISO 3309 / ITU-T V.42 as zlib computes it (reflected 0xEDB88320,
// start and final xor 0xFFFFFFFF); used by the ID3v2 extended header.
// Check value of "123456789": 0xCBF43926. Pass the previous result to continue.
std::uint32_t Crc32(std::span<const std::uint8_t> data, std::uint32_t previous = 0);

// CRC-32 of the Ogg page header (RFC 3533): polynomial 0x04C11DB7, not reflected,
// start value 0, no final xor. Check value of "123456789": 0x89A1897F.
std::uint32_t Crc32Ogg(std::span<const std::uint8_t> data, std::uint32_t crc = 0);

} // namespace bytes
