#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// The ID3v2 unsynchronisation scheme (ID3v2.4.0 structure, section 6.1): a 0x00
// is inserted after every 0xFF that is followed by 0x00 or by a byte of 0xE0 or
// more, so that no false MPEG sync pattern (0xFF followed by 111xxxxx) and no
// ambiguous 0xFF 0x00 remains. A 0xFF that is the last byte gets nothing.

// The number of 0x00 bytes unsynchronising these bytes inserts.
std::size_t CountUnsyncInsertions(std::span<const std::uint8_t> data);

// Unsynchronises in place: the buffer grows by CountUnsyncInsertions and the bytes
// move towards the end from the last one backwards. May raise std::bad_alloc.
void UnsyncInPlace(std::vector<std::uint8_t>& data);

// The exact inverse of UnsyncInPlace, in place: the 0x00 of a pair 0xFF 0x00 is
// dropped when the byte after it is 0x00 or 0xE0 or more, and kept when that byte
// is 0x01..0xDF. A 0x00 that ends the data right after a 0xFF is dropped: our own
// unsynchronisation never ends data that way, while other writers (mutagen among
// them) append 0x00 after a final 0xFF. Returns the number of bytes dropped.
std::size_t DeunsyncInPlace(std::vector<std::uint8_t>& data);
