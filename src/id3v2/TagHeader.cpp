/*
 * Converts between the 10-byte ID3v2 tag header and its fields: Parse checks and decodes, Render
 * writes back.
 */
#include "id3v2/TagHeader.h"

std::uint32_t DecodeSyncsafe(std::span<const std::uint8_t, 4> bytes) {
  // Bytes 00 00 02 01 give 2 * 128 + 1 = 257.
  return (std::uint32_t{bytes[0]} << 21) + (std::uint32_t{bytes[1]} << 14) + (std::uint32_t{bytes[2]} << 7) +
         std::uint32_t{bytes[3]};
}

std::array<std::uint8_t, 4> EncodeSyncsafe(std::uint32_t value) {
  // Each byte keeps 7 bits, so values of 2^28 or more lose their top bits; 257 gives 00 00 02 01.
  return {static_cast<std::uint8_t>((value >> 21) & 0x7F), static_cast<std::uint8_t>((value >> 14) & 0x7F),
          static_cast<std::uint8_t>((value >> 7) & 0x7F), static_cast<std::uint8_t>(value & 0x7F)};
}

std::optional<TagHeader> TagHeader::Parse(std::span<const std::uint8_t, Length> bytes) {
  if (bytes[0] != 'I' || bytes[1] != 'D' || bytes[2] != '3') return std::nullopt;
  if (bytes[3] == 0xFF || bytes[4] == 0xFF) return std::nullopt;
  // Only the four size bytes are checked; the flags byte may hold any value.
  for (std::size_t i = 6; i < Length; ++i) {
    if (bytes[i] >= 0x80) return std::nullopt;
  }
  TagHeader header;
  header.Version = bytes[3];
  header.Revision = bytes[4];
  header.Flags = bytes[5];
  header.Size = DecodeSyncsafe(bytes.subspan<6, 4>());
  return header;
}

std::array<std::uint8_t, TagHeader::Length> TagHeader::Render() const {
  const auto size = EncodeSyncsafe(Size);
  return {'I', 'D', '3', Version, Revision, Flags, size[0], size[1], size[2], size[3]};
}
