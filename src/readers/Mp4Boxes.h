#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// The box structure of the ISO base media file format (ISO/IEC 14496-12,
// section 4.2) over bytes in memory: a 32-bit size and a four-character type,
// a 64-bit size behind them when the size is 1, the rest of the parent when it
// is 0. Shared by the MP4 reader and its tag save.
namespace mp4 {

constexpr std::uint32_t Fourcc(const char (&name)[5]) {
  return (std::uint32_t{static_cast<std::uint8_t>(name[0])} << 24) |
         (std::uint32_t{static_cast<std::uint8_t>(name[1])} << 16) |
         (std::uint32_t{static_cast<std::uint8_t>(name[2])} << 8) | std::uint32_t{static_cast<std::uint8_t>(name[3])};
}
// "©nam" and the like: the copyright sign is the byte 0xA9.
constexpr std::uint32_t ItunesName(const char (&name)[4]) {
  return (0xA9u << 24) | (std::uint32_t{static_cast<std::uint8_t>(name[0])} << 16) |
         (std::uint32_t{static_cast<std::uint8_t>(name[1])} << 8) | std::uint32_t{static_cast<std::uint8_t>(name[2])};
}

// The four characters of a type, printable ("\xa9" shown as "©").
std::string TypeText(std::uint32_t type);

// One box inside a parent's bytes: where it starts (relative to those bytes),
// its header length and its whole length.
struct Box {
  std::uint32_t Type = 0;
  std::size_t Start = 0;
  std::size_t Header = 0;
  std::size_t Size = 0;
  std::size_t ContentStart() const { return Start + Header; }
  std::size_t End() const { return Start + Size; }
};

// The boxes that fill bytes one after the other. Stops at the first box whose
// size is smaller than its header or runs past the bytes (Damaged is then
// set); bytes too few for a header at the end are left alone.
struct BoxList {
  std::vector<Box> Boxes;
  bool Damaged = false;
};
BoxList Children(std::span<const std::uint8_t> bytes);

// The first box of the type among the boxes, or nullptr.
const Box* Find(const BoxList& list, std::uint32_t type);

// Big-endian numbers at a position; 0 when the bytes end first.
std::uint64_t ReadBE(std::span<const std::uint8_t> bytes, std::size_t pos, std::size_t size);

// Appends a box header for a box of size bytes in all (the 64-bit form only when
// the size needs it).
void AppendHeader(std::vector<std::uint8_t>& out, std::uint32_t type, std::uint64_t size);
void AppendBE(std::vector<std::uint8_t>& out, std::uint64_t value, std::size_t size);

} // namespace mp4
