/*
 * Feeds song fields and naming templates to the target-name, library-folder and library-name
 * builders, and checks the helpers that strip illegal bytes, fit a name into kMaxNameBytes, split
 * off an extension, format sizes and find the primary artist. Each parameterised suite takes a row
 * struct whose first field becomes the test-name suffix through the lambda passed to
 * INSTANTIATE_TEST_SUITE_P. The size test changes the process-wide default QLocale and puts the
 * saved one back before it ends, so later tests see the locale they started with.
 */
#include "engine/SongRecord.h"
#include "platform/PathText.h"
#include "watch/FileDisposition.h"
#include "watch/TargetName.h"

#include <QLocale>

#include <gtest/gtest.h>

namespace {

// One row for BuildTargetName; name must be unique in the suite and usable in a test name, and
// every text is read as UTF-8.
struct TemplateCase {
  const char* name;
  const char* naming;
  const char* artist;
  const char* title;
  // The rows show a track printed with at least two digits: 0 gives "00", 7 gives "07", 123 stays
  // "123".
  std::uint16_t track;
  const char* album;
  const char* expected;
};

class BuildTargetNameCases : public ::testing::TestWithParam<TemplateCase> {};

TEST_P(BuildTargetNameCases, FillsTheTemplate) {
  const TemplateCase& c = GetParam();
  // Only artist, title, track and album are set; every other SongRecord field keeps its default.
  SongRecord song;
  song.Artist = QString::fromUtf8(c.artist);
  song.Title = QString::fromUtf8(c.title);
  song.Track = c.track;
  song.Album = QString::fromUtf8(c.album);
  EXPECT_EQ(BuildTargetName(song, QString::fromUtf8(c.naming)), QString::fromUtf8(c.expected));
}

// "EachOnTheResultOfTheOneBefore" shows tokens are replaced one after another, so the artist text
// "%TITLE%" is itself replaced by the title; "SlashMakesNoFolder" shows a slash is removed rather
// than opening a folder; colons become "~", while quotes and angle brackets are dropped.
INSTANTIATE_TEST_SUITE_P(
    Watch, BuildTargetNameCases,
    ::testing::Values(
        TemplateCase{"TrackArtistTitle", "%TRACK% - %ARTIST% - %TITLE%", "Band", "Song", 7, "", "07 - Band - Song"},
        TemplateCase{"TrackZero", "%TRACK% - %ARTIST% - %TITLE%", "Band", "Song", 0, "", "00 - Band - Song"},
        TemplateCase{"TrackTwelve", "%TRACK%", "", "", 12, "", "12"},
        TemplateCase{"TrackThreeDigits", "%TRACK%", "", "", 123, "", "123"},
        TemplateCase{"SlashMakesNoFolder", "%ARTIST%/%TITLE%", "Band", "Song", 0, "", "BandSong"},
        TemplateCase{"QuestionMarks", "%ARTIST% - %TITLE%", "Band", "Why??", 0, "", "Band - Why"},
        TemplateCase{"StarsAndBackslashes", "%ARTIST% - %TITLE%", "A*B", "C\\D", 0, "", "AB - CD"},
        TemplateCase{"LetterCaseIgnored", "%artist% - %Title% (%album%)", "Band", "Song", 0, "Live",
                     "Band - Song (Live)"},
        TemplateCase{"EachOnTheResultOfTheOneBefore", "%ARTIST%", "%TITLE%", "Song", 0, "", "Song"},
        TemplateCase{"ControlCharactersGo", "%ARTIST% - %TITLE%", "Ba\tnd", "So\nng\x7f", 0, "", "Band - Song"},
        TemplateCase{"EveryOccurrence", "%TITLE% %TITLE%", "", "x", 0, "", "x x"},
        // Names keep these in tags; a file name does not.
        TemplateCase{"ColonsAndQuotes", "%ARTIST% - %TITLE% (%ALBUM%)", "Lee \"Scratch\" Perry", "Mission: Impossible",
                     0, "<Live>", "Lee Scratch Perry - Mission~ Impossible (Live)"}),
    [](const ::testing::TestParamInfo<TemplateCase>& row) { return std::string(row.param.name); });

TEST(TargetName, NameBytesLoseTheSameCharactersAndKeepTheirEncoding) {
  // Works on raw bytes: question marks, stars and backslashes go, leaving "why.mp3".
  EXPECT_EQ(StripIllegalNameBytes("why?*\\.mp3"), "why.mp3");
  // Newline, carriage return, 0x01 and 0x7f are all treated as control bytes and removed.
  EXPECT_EQ(StripIllegalNameBytes("new\nline\r\x01\x7f.mp3"), "newline.mp3");
  // Latin-1 and UTF-8 bytes above 127 are left as they are.
  EXPECT_EQ(StripIllegalNameBytes("caf\xe9 \xc3\xa9.mp3"), "caf\xe9 \xc3\xa9.mp3");
}

// The tail is always kept whole and only the stem is cut, so stem plus tail never exceeds
// kMaxNameBytes.
TEST(TargetName, FitNameCutsAtACharacterBoundaryAndKeepsTheTail) {
  EXPECT_EQ(FitName("Band - Song", ".mp3"), "Band - Song.mp3");
  const std::string exact(251, 'a');
  // 251 bytes of stem plus the 4-byte ".mp3" is exactly 255, so nothing is cut; one more stem byte
  // is dropped in the next line.
  EXPECT_EQ(FitName(exact, ".mp3"), exact + ".mp3");
  EXPECT_EQ(FitName(exact + "b", ".mp3"), exact + ".mp3");

  // 200 two-byte characters: the cut may not split one.
  std::string wide;
  for (int i = 0; i < 200; ++i) wide += "\xc3\xa9";
  // The 19-byte tail leaves 236 bytes for a 400-byte stem; 236 is even, so exactly 118 whole
  // two-byte characters fit.
  const std::string fitted = FitName(wide, " (Double ID998).mp3");
  EXPECT_LE(fitted.size(), kMaxNameBytes);
  EXPECT_TRUE(IsValidUtf8(fitted));
  EXPECT_EQ(fitted.substr(fitted.size() - 19), " (Double ID998).mp3");
  EXPECT_EQ(fitted.size(), 19u + 236u); // 255 - 19 = 236, an even number of bytes

  // A four-byte character across the limit is dropped whole.
  const std::string emoji = std::string(250, 'a') + "\xf0\x9f\x8e\xb5";
  // 250 plus 4 stem bytes plus 4 tail bytes is 258; only 1 byte of the emoji would fit, so the
  // whole character goes and 250 'a' remain.
  EXPECT_EQ(FitName(emoji, ".mp3"), std::string(250, 'a') + ".mp3");
  // A name that is not UTF-8 is cut by bytes.
  EXPECT_EQ(FitName(std::string(260, '\xe9'), ".mp3").size(), kMaxNameBytes);
}

// The extension is taken from the last dot and keeps its letter case; a name whose only dot is the
// first byte has no extension, and its stem is the whole name.
TEST(TargetName, ExtensionAndStem) {
  EXPECT_EQ(ExtensionOf("song.Mp3"), ".Mp3");
  EXPECT_EQ(StemOf("song.Mp3"), "song");
  EXPECT_EQ(ExtensionOf("a.b.ogg"), ".ogg");
  EXPECT_EQ(ExtensionOf("noext"), "");
  EXPECT_EQ(ExtensionOf(".mp3"), "");
  EXPECT_EQ(StemOf(".mp3"), ".mp3");
}

TEST(TargetName, SizesInKilobytesAndTheTotalsInMegabytes) {
  // Copies the current default so it can be restored after the test sets its own locales.
  const QLocale saved;
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  // Bytes are divided by 1024 and rounded to two decimals, with no leading zero and trailing zeros
  // dropped: 16718 / 1024 = 16.326 gives "16.33", 5 / 1024 = 0.0049 gives "0", 6 / 1024 = 0.0059
  // gives ".01", 1023 / 1024 = 0.999 gives "1".
  const std::pair<std::int64_t, const char*> sizes[] = {
      {512, ".5"},   {0, "0"},         {5, "0"},       {6, ".01"},        {1023, "1"},         {1024, "1"},
      {1536, "1.5"}, {16718, "16.33"}, {8568, "8.37"}, {2621440, "2560"}, {1048064, "1023.5"},
  };
  for (const auto& [bytes, text] : sizes) EXPECT_EQ(KilobytesText(bytes), QLatin1String(text)) << bytes;
  EXPECT_EQ(ErrorPercentText(2.5f), QStringLiteral("2.50"));
  EXPECT_EQ(ErrorPercentText(4.4f), QStringLiteral("4.40"));
  // The decimal separator follows the default locale, so the same values come out with commas in
  // German.
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  EXPECT_EQ(KilobytesText(512), QStringLiteral(",5"));
  EXPECT_EQ(KilobytesText(16718), QStringLiteral("16,33"));
  EXPECT_EQ(ErrorPercentText(2.5f), QStringLiteral("2,50"));
  QLocale::setDefault(saved);

  // Megabytes round half up: 524288 bytes is exactly 0.5 MiB and gives 1, one byte less gives 0,
  // and 2621440 bytes (2.5 MiB) gives 3.
  const std::pair<std::int64_t, std::uint32_t> megabytes[] = {
      {512, 0}, {524287, 0}, {524288, 1}, {2621440, 3}, {3 * 1048576, 3}, {0, 0},
  };
  for (const auto& [bytes, mb] : megabytes) EXPECT_EQ(RoundedMegabytes(bytes), mb) << bytes;
}

// The library: folders from LibraryLayout, names from FileNaming, empty tokens
// dropped with their separators.
struct LibraryCase {
  const char* name;
  const char* layout;
  const char* naming;
  const char* artist;
  const char* albumArtist;
  const char* album;
  std::uint16_t year;
  std::uint16_t track;
  const char* expectedFolder;
  const char* expectedName;
};

class LibraryCases : public ::testing::TestWithParam<LibraryCase> {};

// The title is fixed to "Song", so each row varies only the artist, album artist, album, year and
// track.
TEST_P(LibraryCases, FillsFoldersAndName) {
  const LibraryCase& c = GetParam();
  SongRecord song;
  song.Artist = QString::fromUtf8(c.artist);
  song.AlbumArtist = QString::fromUtf8(c.albumArtist);
  song.Title = QStringLiteral("Song");
  song.Album = QString::fromUtf8(c.album);
  song.Year = c.year;
  song.Track = c.track;
  EXPECT_EQ(BuildLibraryFolder(song, QString::fromUtf8(c.layout)).native(), std::string(c.expectedFolder));
  EXPECT_EQ(BuildLibraryName(song, QString::fromUtf8(c.naming)), QString::fromUtf8(c.expectedName));
}

// A non-empty album artist wins over the artist for %ALBUMARTIST%; an empty track, album or year
// drops the token together with its separator or brackets; an empty album or artist folder becomes
// "Unknown Album" or "Unknown Artist"; empty and blank path parts make no folder; unknown tokens
// are kept literally.
INSTANTIATE_TEST_SUITE_P(
    Watch, LibraryCases,
    ::testing::Values(LibraryCase{"ArtistAlbum", "%ALBUMARTIST%/%ALBUM%", "%TRACK% - %TITLE%", "Band", "", "Disc", 0, 3,
                                  "Band/Disc", "03 - Song"},
                      LibraryCase{"AlbumArtistBeforeArtist", "%ALBUMARTIST%/%ALBUM%", "%ARTIST% - %TITLE%",
                                  "Band feat. X", "Band", "Disc", 0, 0, "Band/Disc", "Band feat. X - Song"},
                      LibraryCase{"NoTrackDropsItsSeparator", "%ALBUMARTIST%/%ALBUM%", "%TRACK% - %TITLE%", "Band", "",
                                  "Disc", 0, 0, "Band/Disc", "Song"},
                      LibraryCase{"NoTrackDotSeparator", "%ALBUM%", "%TRACK%. %TITLE%", "Band", "", "Disc", 0, 0,
                                  "Disc", "Song"},
                      LibraryCase{"NoAlbumInTheName", "%ARTIST%", "%ARTIST% - %ALBUM% - %TITLE%", "Band", "", "", 0, 0,
                                  "Band", "Band - Song"},
                      LibraryCase{"NoAlbumFolder", "%ALBUMARTIST%/%ALBUM%", "%TITLE%", "Band", "", "", 0, 0,
                                  "Band/Unknown Album", "Song"},
                      LibraryCase{"NoArtistFolder", "%ARTIST%/%ALBUM%", "%TITLE%", "", "", "Disc", 0, 0,
                                  "Unknown Artist/Disc", "Song"},
                      LibraryCase{"YearInBrackets", "%ALBUMARTIST% - %ALBUM% (%YEAR%)", "%TITLE% [%YEAR%]", "Band", "",
                                  "Disc", 1959, 0, "Band - Disc (1959)", "Song [1959]"},
                      LibraryCase{"NoYearDropsTheBrackets", "%ALBUMARTIST% - %ALBUM% (%YEAR%)", "%TITLE% [%YEAR%]",
                                  "Band", "", "Disc", 0, 0, "Band - Disc", "Song"},
                      LibraryCase{"EmptyPartsMakeNoFolder", "/%ALBUMARTIST%//%ALBUM%/ /", "%TITLE%", "Band", "", "Disc",
                                  0, 0, "Band/Disc", "Song"},
                      LibraryCase{"TokensIgnoreLetterCase", "%albumartist%/%Album%", "%title%", "Band", "", "Disc", 0,
                                  0, "Band/Disc", "Song"},
                      LibraryCase{"UnknownWordsStay", "%ALBUM%/%NOTHING%", "%TITLE%", "Band", "", "Disc", 0, 0,
                                  "Disc/%NOTHING%", "Song"}),
    [](const ::testing::TestParamInfo<LibraryCase>& p) { return std::string(p.param.name); });

struct FolderNameCase {
  const char* name;
  const char* album;
  const char* expected;
};

class SafeFolderNames : public ::testing::TestWithParam<FolderNameCase> {};

// A folder name follows the rules of a file name, and never leaves the
// processed folder.
TEST_P(SafeFolderNames, FollowTheFileNameRules) {
  const FolderNameCase& c = GetParam();
  SongRecord song;
  song.Artist = QStringLiteral("Band");
  song.Album = QString::fromUtf8(c.album);
  EXPECT_EQ(BuildLibraryFolder(song, QStringLiteral("%ALBUM%")).native(), std::string(c.expected));
}

// Folder names follow the file-name rules; leading dots are stripped while trailing ones stay, and
// a name that ends up ".", ".." or empty after trimming becomes "Unknown Album", so a folder can
// never point at itself or its parent.
INSTANTIATE_TEST_SUITE_P(Watch, SafeFolderNames,
                         ::testing::Values(FolderNameCase{"SlashGoes", "AC/DC Live", "ACDC Live"},
                                           FolderNameCase{"ColonBecomesTilde", "Live: 1977", "Live~ 1977"},
                                           FolderNameCase{"QuotesAndAnglesGo", "\"Best\" <of>", "Best of"},
                                           FolderNameCase{"QuestionAndStarGo", "Why? *Now*", "Why Now"},
                                           FolderNameCase{"BackslashGoes", "a\\b", "ab"},
                                           FolderNameCase{"ControlCharactersGo", "a\tb\nc", "abc"},
                                           FolderNameCase{"LeadingDotsGo", "...And Justice", "And Justice"},
                                           FolderNameCase{"DotIsNoFolder", ".", "Unknown Album"},
                                           FolderNameCase{"DotDotIsNoFolder", "..", "Unknown Album"},
                                           FolderNameCase{"SpacedDotDotIsNoFolder", " .. ", "Unknown Album"},
                                           FolderNameCase{"NothingLeft", "?*/", "Unknown Album"},
                                           FolderNameCase{"SpacesTrimmed", "  Disc  ", "Disc"},
                                           FolderNameCase{"TrailingDotsStay", "Vol.", "Vol."},
                                           FolderNameCase{"UnicodeKept", "Сплин — Гранатовый альбом",
                                                          "Сплин — Гранатовый альбом"}),
                         [](const ::testing::TestParamInfo<FolderNameCase>& p) { return std::string(p.param.name); });

TEST(TargetName, LongFolderNamesAreCutAtACharacterBoundary) {
  SongRecord song;
  // 200 two-byte characters make 400 bytes, far above kMaxNameBytes.
  song.Album = QString(200, QChar(0x00E9)); // 400 bytes of UTF-8
  const std::string folder = BuildLibraryFolder(song, QStringLiteral("%ALBUM%")).native();
  EXPECT_LE(folder.size(), kMaxNameBytes);
  // 128 characters would take 256 bytes, one over the limit, so the cut stops after 127 whole
  // characters (254 bytes) instead of splitting one.
  EXPECT_EQ(folder.size(), 254u); // 127 whole characters
  EXPECT_EQ(QString::fromUtf8(folder.data(), static_cast<qsizetype>(folder.size())), QString(127, QChar(0x00E9)));
}

TEST(TargetName, PrimaryArtistSetsTheFeaturedOnesAside) {
  // Featured artists are cut at "feat.", "Feat", "ft.", "ft", "featuring" or "with" only as whole
  // words, in any letter case and also inside round or square brackets; a name that starts with
  // the marker has nothing before it and is kept as it is.
  const std::pair<const char*, const char*> cases[] = {
      {"Daft Punk feat. Pharrell Williams", "Daft Punk"},
      {"Daft Punk Feat Pharrell", "Daft Punk"},
      {"Eminem ft. Rihanna", "Eminem"},
      {"Eminem ft Rihanna", "Eminem"},
      {"Santana featuring Rob Thomas", "Santana"},
      {"Nick Cave with Kylie Minogue", "Nick Cave"},
      {"Mark Ronson (feat. Bruno Mars)", "Mark Ronson"},
      {"Swift [ft. Lamar]", "Swift"},
      {"Daft Punk", "Daft Punk"},
      {"Craft Work", "Craft Work"},       // "ft" inside a word
      {"Withered Hand", "Withered Hand"}, // "with" inside a word
      {"feat. Somebody", "feat. Somebody"},
  };
  for (const auto& [artist, primary] : cases)
    EXPECT_EQ(PrimaryArtist(QString::fromUtf8(artist)), QString::fromUtf8(primary)) << artist;
}

} // namespace
