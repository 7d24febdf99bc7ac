#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

using AsfGuid = std::array<std::uint8_t, 16>;

// A GUID from its standard text form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" to
// the 16 bytes stored in an ASF file: the first three groups little-endian, the
// last two in text order.
consteval AsfGuid MakeAsfGuid(std::string_view text) {
  const auto nibble = [](char c) -> std::uint8_t {
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
    throw "not a hexadecimal digit";
  };
  std::array<std::uint8_t, 16> inTextOrder{};
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '{' || c == '}' || c == '-') continue;
    inTextOrder[n / 2] = static_cast<std::uint8_t>((inTextOrder[n / 2] << 4) | nibble(c));
    ++n;
  }
  if (n != 32) throw "a GUID has 32 hexadecimal digits";
  constexpr std::array<std::size_t, 16> order{3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  AsfGuid stored{};
  for (std::size_t i = 0; i < 16; ++i) stored[i] = inTextOrder[order[i]];
  return stored;
}

// The ASF header objects the WMA reader knows (their GUIDs as listed in
// Advanced Systems Format 1.20, section 10).
inline constexpr AsfGuid kAsfHeaderObject = MakeAsfGuid("{75B22630-668E-11CF-A6D9-00AA0062CE6C}");
inline constexpr AsfGuid kAsfFilePropertiesObject = MakeAsfGuid("{8CABDCA1-A947-11CF-8EE4-00C00C205365}");
inline constexpr AsfGuid kAsfStreamPropertiesObject = MakeAsfGuid("{B7DC0791-A9B7-11CF-8EE6-00C00C205365}");
inline constexpr AsfGuid kAsfContentDescriptionObject = MakeAsfGuid("{75B22633-668E-11CF-A6D9-00AA0062CE6C}");
inline constexpr AsfGuid kAsfExtendedContentDescriptionObject = MakeAsfGuid("{D2D0A440-E307-11D2-97F0-00A0C95EA850}");
inline constexpr AsfGuid kAsfDataObject = MakeAsfGuid("{75B22636-668E-11CF-A6D9-00AA0062CE6C}");

// Stream types of a Stream Properties Object (section 10.4).
inline constexpr AsfGuid kAsfAudioMedia = MakeAsfGuid("{F8699E40-5B4D-11CF-A8FD-00805F5C442B}");
