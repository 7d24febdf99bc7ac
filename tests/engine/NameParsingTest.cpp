/*
 * Table-driven tests pin four SongAnalyser text helpers. The helpers cover spacing around hyphens,
 * spotting placeholder names, checking a bare track number and reading the number at the start of
 * a track field. Each case is turned from UTF-8 into a QString and checked inside a SCOPED_TRACE
 * that names its input, so a failure points at the exact row.
 */
#include "engine/SongAnalyser.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// Reads the literal as UTF-8, so the Cyrillic, accented and four-byte cases reach the helpers as
// the intended characters.
QString U(const char* utf8) { return QString::fromUtf8(utf8); }

const QString kUnknown = QStringLiteral("Unknown");

// Each hyphen ends up with one space on each side, and a side that already has a space gets no
// second one. So "a -b" gains only the space after the hyphen. In "a--b", the single space between
// the two hyphens serves both of them.
TEST(SpaceDashes, SpacesEveryHyphenOnBothSides) {
  struct Case {
    const char* input;
    const char* expected;
  };
  const Case cases[] = {
      {"Jay-Z", "Jay - Z"},
      {"a -b", "a - b"},
      {"a- b", "a - b"},
      {"a - b", "a - b"}, // already spaced: untouched
      {"a--b", "a - - b"},
      {"a---b", "a - - - b"},
      {"-", " - "}, // nothing on either side counts as no space
      {"-abc", " - abc"},
      {"abc-", "abc - "},
      {"", ""},
      {"no hyphen", "no hyphen"},
      {"a\t-b", "a\t - b"}, // only the space character is a space
      {"Сплин-Романс", "Сплин - Романс"},
      {"Sigur Rós-Hoppípolla", "Sigur Rós - Hoppípolla"},
      {"\xF0\x9F\x8E\xB8-\xF0\x9F\x8E\xB5", "\xF0\x9F\x8E\xB8 - \xF0\x9F\x8E\xB5"}, // surrogate pairs
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(SongAnalyser::SpaceDashes(U(c.input)), U(c.expected));
  }
}

// Matching is case-sensitive and anchored at the first character. "Artist" is junk but "artist"
// and " Artist" are not. "Track 01" and "Tracker" count as junk, while "techno mix" does not. An
// empty name is not junk.
TEST(IsJunkName, KnowsThePlaceholdersExactly) {
  struct Case {
    const char* input;
    bool junk;
  };
  const Case cases[] = {
      {"techno", true},  {"Techno", false},   {"techno mix", false}, {"http://x.y", true}, {"https", true},
      {"Artist", true},  {"Artists", true},   {"Artist 01", true},   {"artist", false},    {"Track 01", true},
      {"Tracker", true}, {"track 01", false}, {" Artist", false},    {"", false},          {"Band", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(SongAnalyser::IsJunkName(U(c.input)), c.junk);
  }
}

// Only ASCII digit strings qualify, and their value must be under 50. Signs, spaces and huge
// values are refused rather than wrapped.
TEST(IsTrackNumber, AcceptsDigitStringsBelowFifty) {
  struct Case {
    const char* input;
    bool track;
  };
  const Case cases[] = {
      {"", false},           {"0", true},
      {"7", true},           {"07", true},
      {"49", true},          {"50", false},
      {"4a", false},         {" 7", false},
      {"-7", false},         {"0000000000000000000000007", true}, // leading zeros never make it large
      {"2147483647", false}, {"99999999999999999999", false},     // beyond 32 bits: too large, no overflow
      {"4294967303", false},                                      // 2^32 + 7 would wrap to 7
      {"\xD9\xA3", false},                                        // ARABIC-INDIC DIGIT THREE is no digit here
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(SongAnalyser::IsTrackNumber(U(c.input)), c.track);
  }
}

// Surrounding whitespace is skipped, and digits are read up to the first non-digit, so "5/12"
// gives 5 and "a5" gives 0. The value keeps only its low 16 bits: 65537 gives 1, and 2147483647
// (low 16 bits all set) gives 65535.
TEST(ParseTrackText, TakesTheLeadingNumber) {
  struct Case {
    const char* input;
    std::uint16_t track;
  };
  const Case cases[] = {
      {"", 0},
      {"   ", 0},
      {"12", 12},
      {"5/12", 5},
      {"3 of 10", 3},
      {" 7 ", 7},
      {"\t4\r\n", 4},
      {"a5", 0},
      {"/5", 0},
      {"65535", 65535},
      {"65536", 0}, // kept in 16 bits
      {"65537", 1},
      {"2147483647", 65535}, // the largest number still read
      {"2147483648", 0},     // beyond the signed 32-bit range: no track
      {"99999999999999999999/12", 0},
      {"0000000000000000000009", 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(SongAnalyser::ParseTrackText(U(c.input)), c.track);
  }
}

} // namespace
