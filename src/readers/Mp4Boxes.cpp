/*
 * Parses and writes ISO base media box headers over byte spans. Children splits a parent's bytes
 * into Box records, Find searches them and ReadBE reads numbers from them, while AppendHeader and
 * AppendBE write headers back in the same big-endian layout.
 */
#include "readers/Mp4Boxes.h"

namespace mp4 {

std::string TypeText(std::uint32_t type) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const auto c = static_cast<std::uint8_t>(type >> shift);
    if (c == 0xA9) {
      text += "\xC2\xA9";
    } else if (c >= 0x20 && c < 0x7F) {
      text += static_cast<char>(c);
    } else {
      text += '?';
    }
  }
  return text;
}

std::uint64_t ReadBE(std::span<const std::uint8_t> bytes, std::size_t pos, std::size_t size) {
  if (pos > bytes.size() || bytes.size() - pos < size) return 0;
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < size; ++i) value = (value << 8) | bytes[pos + i];
  return value;
}

BoxList Children(std::span<const std::uint8_t> bytes) {
  BoxList list;
  std::size_t pos = 0;
  while (bytes.size() - pos >= 8) {
    Box box;
    box.Start = pos;
    box.Type = static_cast<std::uint32_t>(ReadBE(bytes, pos + 4, 4));
    std::uint64_t size = ReadBE(bytes, pos, 4);
    box.Header = 8;
    if (size == 1) {
      if (bytes.size() - pos < 16) {
        list.Damaged = true;
        break;
      }
      size = ReadBE(bytes, pos + 8, 8);
      box.Header = 16;
    } else if (size == 0) {
      size = bytes.size() - pos;
    }
    // Example: 20 bytes left and a header claiming 24 marks the list Damaged and keeps the boxes
    // before it; pos never passes bytes.size(), so the loop test cannot wrap.
    if (size < box.Header || size > bytes.size() - pos) {
      list.Damaged = true;
      break;
    }
    box.Size = static_cast<std::size_t>(size);
    list.Boxes.push_back(box);
    pos += box.Size;
  }
  return list;
}

const Box* Find(const BoxList& list, std::uint32_t type) {
  for (const Box& box : list.Boxes)
    if (box.Type == type) return &box;
  return nullptr;
}

void AppendBE(std::vector<std::uint8_t>& out, std::uint64_t value, std::size_t size) {
  for (std::size_t i = size; i-- > 0;) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void AppendHeader(std::vector<std::uint8_t>& out, std::uint32_t type, std::uint64_t size) {
  // Above 0xFFFFFFFF the size field holds 1 and the real size follows the type as 8 bytes, making
  // a 16-byte header.
  if (size > 0xFFFFFFFFu) {
    AppendBE(out, 1, 4);
    AppendBE(out, type, 4);
    AppendBE(out, size, 8);
  } else {
    AppendBE(out, size, 4);
    AppendBE(out, type, 4);
  }
}

} // namespace mp4
