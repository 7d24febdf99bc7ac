#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

// The 10-byte ID3v2 tag header (ID3v2.4.0 structure, section 3.1):
//
//   "ID3"  version  revision  flags  size (4 bytes, syncsafe)
//
// The size counts the bytes after the header: extended header, frames and
// padding, not a footer.
struct TagHeader {
  static constexpr std::size_t Length = 10;

  std::uint8_t Version = 0;
  std::uint8_t Revision = 0;
  std::uint8_t Flags = 0;
  std::uint32_t Size = 0;

  // A header is "ID3", version and revision below 0xFF and four size bytes
  // below 0x80; anything else is no header.
  static std::optional<TagHeader> Parse(std::span<const std::uint8_t, Length> bytes);
  std::array<std::uint8_t, Length> Render() const;
};

// ID3v2 syncsafe integers: 4 bytes of 7 bits each, most significant first. The
// decoder weighs each byte as given (b0 * 2^21 + b1 * 2^14 + b2 * 2^7 + b3), so a
// writer that ignored the rule for a frame size still gives a number.
std::uint32_t DecodeSyncsafe(std::span<const std::uint8_t, 4> bytes);
std::array<std::uint8_t, 4> EncodeSyncsafe(std::uint32_t value);
