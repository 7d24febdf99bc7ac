#include "engine/SongAnalyser.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

const QString kUnknown = QStringLiteral("Unknown");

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

struct TrackSplitCase {
  const char* input;
  const char* before;
  std::uint16_t track;
  const char* after;
};

void ExpectTrackSplits(const TrackSplitCase* begin, const TrackSplitCase* end) {
  for (const TrackSplitCase* c = begin; c != end; ++c) {
    SCOPED_TRACE(c->input);
    const TrackSplit split = SongAnalyser::SplitTrackNumber(U(c->input));
    EXPECT_EQ(split.Before, U(c->before));
    EXPECT_EQ(split.Track, c->track);
    EXPECT_EQ(split.After, U(c->after));
  }
}

TEST(SplitTrackNumber, DocumentedExamples) {
  const TrackSplitCase cases[] = {
      {"01 - Artist - Title", "", 1, "Artist - Title"},
      {"Artist - 05 - Title", "Artist", 5, "Title"},
      {"(05) Title", "", 5, "Title"},
      {"Artist - [07] Title", "Artist - [", 7, "Title"},
      {"Vol. 2 - Intro", "Vol", 2, "Intro"},
      {"05 AB", "", 5, "AB"},
      {"05 A", "", 0, "05 A"},
      {"Song 05", "", 0, "Song 05"},
      {"Artist - 2001 - Title", "", 0, "Artist - 2001 - Title"},
      {"Artist - Title", "", 0, "Artist - Title"},
  };
  ExpectTrackSplits(std::begin(cases), std::end(cases));
}

TEST(SplitTrackNumber, LimitsAndTidying) {
  const TrackSplitCase cases[] = {
      {"Artist - 51 - Title", "", 0, "Artist - 51 - Title"},
      {"Artist - 50 - Title", "Artist", 50, "Title"}, // 50 passes here, unlike IsTrackNumber
      {"Mr. 5 Blues", "Mr", 5, "Blues"},
      {"A.B.C. - Song", "", 0, "ABC - Song"}, // no number, and still no dots
      {"", "", 0, ""},
      {"Artist - (05) - Title", "Artist", 5, "Title"},
      {"(05) - Title", "", 5, "Title"},
      {"<05> Title", "", 5, "Title"},
      {"{05} Title", "", 5, "Title"},
      {"05 - Title - ", "", 5, "Title"},
      {"05 abc", "", 5, "abc"},
      {"Blink 182 - 07 - Song", "", 0, "Blink 182 - 07 - Song"},             // only the first run counts
      {"Artist - 65537 - Title", "Artist", 1, "Title"},                      // kept in 16 bits
      {"Artist - 4294967303 - Title", "", 0, "Artist - 4294967303 - Title"}, // too large, no wrap
      {"99999999999999999999 - Title", "", 0, "99999999999999999999 - Title"},
  };
  ExpectTrackSplits(std::begin(cases), std::end(cases));
}

TEST(SplitTrackNumber, CountsWholeCharactersAfterTheNumber) {
  const TrackSplitCase cases[] = {
      {"05 \xF0\x9F\x8E\xB5", "", 0, "05 \xF0\x9F\x8E\xB5"}, // space and one note: two characters
      {"05 \xF0\x9F\x8E\xB5\xF0\x9F\x8E\xB5", "", 5, "\xF0\x9F\x8E\xB5\xF0\x9F\x8E\xB5"},
      {"05 Éa", "", 5, "Éa"},
      {"Beyoncé - 03 - Halo", "Beyoncé", 3, "Halo"},
      {"Сплин - 07 - Романс", "Сплин", 7, "Романс"},
  };
  ExpectTrackSplits(std::begin(cases), std::end(cases));
}

TEST(SplitTitle, SplitsAtSpacedHyphens) {
  struct Case {
    const char* input;
    const char* artist;
    const char* title;
    int pieces;
  };
  const Case cases[] = {
      {"Artist - Title", "Artist", "Title", 2},
      {"07 - Title", "Unknown", "Title", 2},
      {"A - B - C", "A", "B-C", 3},
      {"07 - B - C", "07", "B-C", 3}, // no digit test beyond two pieces
      {"A - - B", "A", "- B", 2},
      {"Title", "", "", 1},
      {" - Title", "", "", 1},
      {"", "", "", 0},
      {"Сплин - Романс", "Сплин", "Романс", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const TitleSplit split = SongAnalyser::SplitTitle(U(c.input), kUnknown);
    EXPECT_EQ(split.Artist, U(c.artist));
    EXPECT_EQ(split.Title, U(c.title));
    EXPECT_EQ(split.Pieces, c.pieces);
  }
}

struct FileNameCase {
  const char* input;
  const char* artist;
  const char* title;
  std::uint16_t track;
};

void ExpectFileNameSplits(const FileNameCase* begin, const FileNameCase* end) {
  for (const FileNameCase* c = begin; c != end; ++c) {
    SCOPED_TRACE(c->input);
    const FileNameSplit split = SongAnalyser::SplitFileName(U(c->input), kUnknown);
    EXPECT_EQ(split.Artist, U(c->artist));
    EXPECT_EQ(split.Title, U(c->title));
    EXPECT_EQ(split.Track, c->track);
  }
}

TEST(SplitFileName, DocumentedExamples) {
  const FileNameCase cases[] = {
      {"Artist - Title", "Artist", "Title", 0},
      {"01 - Artist - Title", "Artist", "Title", 1},
      {"Artist - 01 - Title", "Artist", "Title", 1},
      {"Various Artists - Title", "Unknown", "Title", 0},
      {"Title", "Unknown", "Title", 0},
      {"123 - Title", "Unknown", "Title", 0},
      {"Artist - Album - Title - Remix", "Artist", "Album-Title-Remix", 0},
      {"Artist - Album - 2001 - Title", "Artist", "Album-2001-Title", 0},
      {"Artist - Album - 07 - Title", "Artist - Album", "Title", 7},
      {"01 - 02 - 03", "Unknown", "03", 1},
  };
  ExpectFileNameSplits(std::begin(cases), std::end(cases));
}

TEST(SplitFileName, EdgeCases) {
  const FileNameCase cases[] = {
      {"Just A Title", "Unknown", "Just A Title", 0},
      {"Unknown - Title", "Unknown", "Title", 0},
      {"Unbekannt - Titel", "Unknown", "Titel", 0},
      {"", "", "", 0},
      {" - ", "", "", 0},
      // The first number is too large for a track, so the pieces decide: a
      // track-like piece is taken out ...
      {"Blink182 - 07 - Title - Live", "Blink182", "Title-Live", 7},
      // ... but not 50, and not one that was glued to the piece before it.
      {"Blink182 - 50 - Title - Live", "Blink182", "50-Title-Live", 0},
      {"Blink182 - Album - 07 - Title", "Blink182", "Album-07-Title", 0},
      {"Mr. 5 Blues", "Mr", "Blues", 5},
  };
  ExpectFileNameSplits(std::begin(cases), std::end(cases));
}

TEST(SplitFileName, KeepsUnicodeNamesIntact) {
  const FileNameCase cases[] = {
      {"Сплин - Романс", "Сплин", "Романс", 0},
      {"Beyoncé - Halo", "Beyoncé", "Halo", 0},
      {"Sigur Rós - Hoppípolla", "Sigur Rós", "Hoppípolla", 0},
      {"03 - Sigur Rós - Glósóli", "Sigur Rós", "Glósóli", 3},
      {"周杰伦 - 晴天", "周杰伦", "晴天", 0},
  };
  ExpectFileNameSplits(std::begin(cases), std::end(cases));
}

TEST(AlbumFromFolder, NameOfTheFolderHoldingTheFile) {
  struct Case {
    const char* path;
    const char* album;
  };
  const Case cases[] = {
      {"/music/In/Best Of/song.mp3", "Best Of"},
      {"/In/song.mp3", "In"},
      {"/song.mp3", ""}, // in the root: no album
      {"song.mp3", ""},
      {"In/song.mp3", "In"},
      {"/music/Live//song.mp3", "Live"}, // a doubled "/" makes no empty name
      {"/music/Sigur Rós/song.mp3", "Sigur Rós"},
      {"/music/Сплин/song.mp3", "Сплин"},
      {"/music/Caf\xE9/song.mp3", "Café"}, // a folder name in Latin-1 bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(SongAnalyser::AlbumFromFolder(c.path), U(c.album));
  }
}

} // namespace
