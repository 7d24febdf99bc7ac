/*
 * Turns bytes into UTF-8 strings. Utf8ValidPrefix walks the input one well-formed sequence at a
 * time through SequenceLength and stops at the first bad one. The converters then keep that
 * prefix, keep the whole input when all of it is valid, or encode each byte or UTF-16 unit again
 * through AppendUtf8.
 */
#include "bytes/UnicodeText.h"

namespace bytes {

namespace {

bool IsContinuation(std::uint8_t b) { return (b & 0xC0u) == 0x80u; }

// Length of the well-formed sequence at the start of the bytes, 0 when it is
// not one. The ranges are those of the Unicode Standard, table 3-7.
std::size_t SequenceLength(std::span<const std::uint8_t> s) {
  const std::uint8_t b0 = s[0];
  if (b0 < 0x80u) return 1;
  std::size_t length = 0;
  // These bounds apply to the second byte only; the bytes after it just have to be continuation
  // bytes.
  std::uint8_t low = 0x80u;
  std::uint8_t high = 0xBFu;
  if (b0 >= 0xC2u && b0 <= 0xDFu) {
    length = 2;
  } else if (b0 >= 0xE0u && b0 <= 0xEFu) {
    length = 3;
    if (b0 == 0xE0u) low = 0xA0u;  // overlong
    if (b0 == 0xEDu) high = 0x9Fu; // surrogates
  } else if (b0 >= 0xF0u && b0 <= 0xF4u) {
    length = 4;
    if (b0 == 0xF0u) low = 0x90u;  // overlong
    if (b0 == 0xF4u) high = 0x8Fu; // above U+10FFFF
  } else {
    // Lone continuation bytes 80–BF, C0, C1 and F5–FF start no sequence.
    return 0;
  }
  // A sequence cut short by the end of the bytes is invalid, so the prefix stops before it.
  if (s.size() < length) return 0;
  if (s[1] < low || s[1] > high) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if (!IsContinuation(s[i])) return 0;
  return length;
}

} // namespace

std::size_t Utf8ValidPrefix(std::span<const std::uint8_t> bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    // For example, 41 C3 A9 FF gives 3: the 41, then the two-byte C3 A9, then a stop at FF.
    const std::size_t length = SequenceLength(bytes.subspan(pos));
    if (length == 0) break;
    pos += length;
  }
  return pos;
}

std::string Utf8UpToFault(std::span<const std::uint8_t> bytes) {
  const std::size_t length = Utf8ValidPrefix(bytes);
  return std::string(reinterpret_cast<const char*>(bytes.data()), length);
}

std::string Latin1ToUtf8(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  // Each byte is the code point of the same value, so bytes 80–FF take two bytes each: E9 becomes
  // C3 A9.
  for (const std::uint8_t b : bytes) AppendUtf8(out, static_cast<char32_t>(b));
  return out;
}

std::string Utf8OrLatin1(std::span<const std::uint8_t> bytes) {
  // The choice is all or nothing: a single bad byte sends the whole input through Latin-1,
  // including any valid UTF-8 in it.
  if (Utf8ValidPrefix(bytes) == bytes.size())
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return Latin1ToUtf8(bytes);
}

void AppendUtf8(std::string& out, char32_t cp) {
  const auto put = [&out](std::uint32_t v) { out.push_back(static_cast<char>(static_cast<std::uint8_t>(v))); };
  const auto c = static_cast<std::uint32_t>(cp);
  if (c < 0x80u) {
    put(c);
  } else if (c < 0x800u) {
    // For U+00E9: 0xC0 | 0x3 = C3 and 0x80 | 0x29 = A9.
    put(0xC0u | (c >> 6));
    put(0x80u | (c & 0x3Fu));
  } else if (c < 0x10000u) {
    put(0xE0u | (c >> 12));
    put(0x80u | ((c >> 6) & 0x3Fu));
    put(0x80u | (c & 0x3Fu));
  } else {
    put(0xF0u | (c >> 18));
    put(0x80u | ((c >> 12) & 0x3Fu));
    put(0x80u | ((c >> 6) & 0x3Fu));
    put(0x80u | (c & 0x3Fu));
  }
}

std::string Utf16LeToUtf8(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  // A trailing odd byte is ignored.
  const std::size_t units = bytes.size() / 2;
  const auto unit = [&bytes](std::size_t i) {
    return static_cast<std::uint32_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  };
  for (std::size_t i = 0; i < units; ++i) {
    const std::uint32_t u = unit(i);
    if (u >= 0xD800u && u <= 0xDBFFu && i + 1 < units) {
      const std::uint32_t next = unit(i + 1);
      if (next >= 0xDC00u && next <= 0xDFFFu) {
        // For the pair D83D DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        AppendUtf8(out, static_cast<char32_t>(0x10000u + ((u - 0xD800u) << 10) + (next - 0xDC00u)));
        ++i;
        continue;
      }
    }
    // A low surrogate on its own, or a high one not followed by a low one, becomes U+FFFD.
    if (u >= 0xD800u && u <= 0xDFFFu)
      AppendUtf8(out, U'\uFFFD');
    else
      AppendUtf8(out, static_cast<char32_t>(u));
  }
  return out;
}

} // namespace bytes
