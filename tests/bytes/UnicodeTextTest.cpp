#include "bytes/UnicodeText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::uint8_t> B(std::initializer_list<int> values) {
  std::vector<std::uint8_t> out;
  for (const int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

TEST(UnicodeText, Utf8StopsAtTheFirstFault) {
  struct Row {
    std::vector<std::uint8_t> bytes;
    std::size_t valid;
  };
  const Row rows[] = {
      {B({'a', 'b'}), 2},
      {B({0xC3, 0xA9, 'x'}), 3},             // é
      {B({0xF0, 0x9F, 0x8E, 0xB5, 'x'}), 5}, // U+1F3B5, four bytes
      {B({'a', 0xE9, 'b'}), 1},              // a Latin-1 byte
      {B({'a', 0xC0, 0xAF}), 1},             // overlong "/"
      {B({'a', 0xED, 0xA0, 0x80}), 1},       // a surrogate
      {B({'a', 0xF4, 0x90, 0x80, 0x80}), 1}, // above U+10FFFF
      {B({'a', 0xE6, 0xAD}), 1},             // cut off by the end
      {B({'a', 0x80}), 1},                   // a lone continuation byte
  };
  for (const Row& row : rows) EXPECT_EQ(bytes::Utf8ValidPrefix(row.bytes), row.valid);
  EXPECT_EQ(bytes::Utf8UpToFault(B({'a', 0xC3, 0xA9, 0xFF, 'b'})), "a\xC3\xA9");
}

TEST(UnicodeText, Latin1WhenNotUtf8) {
  EXPECT_EQ(bytes::Utf8OrLatin1(B({'C', 'a', 'f', 0xC3, 0xA9})), "Caf\xC3\xA9"); // valid UTF-8 stays
  EXPECT_EQ(bytes::Utf8OrLatin1(B({'C', 'a', 'f', 0xE9, ' ', 'd'})), "Caf\xC3\xA9 d");
  EXPECT_EQ(bytes::Latin1ToUtf8(B({0x41, 0xFF, 0x80})), "A\xC3\xBF\xC2\x80");
}

TEST(UnicodeText, Utf16PairsAndLoneSurrogates) {
  // "Aé" U+1F3B5, little-endian.
  EXPECT_EQ(bytes::Utf16LeToUtf8(B({0x41, 0, 0xE9, 0, 0x3C, 0xD8, 0xB5, 0xDF})), "A\xC3\xA9\xF0\x9F\x8E\xB5");
  // A high surrogate without its partner, and a lone low one.
  EXPECT_EQ(bytes::Utf16LeToUtf8(B({0x3C, 0xD8, 0x41, 0})),
            "\xEF\xBF\xBD"
            "A");
  EXPECT_EQ(bytes::Utf16LeToUtf8(B({0xB5, 0xDF})), "\xEF\xBF\xBD");
  // An odd last byte is no character.
  EXPECT_EQ(bytes::Utf16LeToUtf8(B({0x41, 0, 0x42})), "A");
}

} // namespace
