#include "engine/SongAnalyser.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace fs = std::filesystem;

namespace {

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

QStringList Lines(std::initializer_list<const char*> lines) {
  QStringList list;
  for (const char* line : lines) list.append(U(line));
  return list;
}

// A fresh folder per test with the two places the lists are looked up in: the
// settings folder and the program's folder.
class ListFolders : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "sorvanto-lists-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    m_root = pattern;
    fs::create_directories(SettingsDir());
    fs::create_directories(ProgramDir());
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(m_root, ignored);
  }

  fs::path SettingsDir() const { return m_root / "config"; }
  fs::path ProgramDir() const { return m_root / "bin"; }
  std::vector<fs::path> Folders() const { return {SettingsDir(), ProgramDir()}; }

  static void Write(const fs::path& file, std::string_view bytes) {
    std::ofstream out(file, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  SongAnalyser engine;

private:
  fs::path m_root;
};

TEST(CleanName, FixedRulesWithoutRemoveList) {
  const SongAnalyser engine;
  struct Case {
    const char* input;
    const char* expected;
  };
  const Case cases[] = {
      {"hello_world%20MIX: yes", "Hello world mix~ Yes"},
      {"a   b", "A B"},               // three spaces: one
      {"a        b", "A  B"},         // eight spaces: two
      {"artist_name", "Artist name"}, // the underscore starts no word
      {"a.b", "A.B"},
      {"<<Hit>>", "hit"},       // "<" starts no word either
      {"Say \"Hi\"", "Say hi"}, // '"' starts no word: "hi" lower-cased
      {"Time: 3:15", "Time~ 3~15"},
      {"AC/DC", "Ac/dc"},
      {"what?*\\/", "What?*\\/"}, // left for the file disposition
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(engine.CleanName(U(c.input)), U(c.expected));
  }
}

TEST(CleanName, KeepsUnicodeNamesIntact) {
  const SongAnalyser engine;
  EXPECT_EQ(engine.CleanName(U("Сплин - Романс")), U("Сплин - Романс"));
  EXPECT_EQ(engine.CleanName(U("сплин - РОМАНС")), U("Сплин - Романс"));
  EXPECT_EQ(engine.CleanName(U("Beyoncé - Halo")), U("Beyoncé - Halo"));
  EXPECT_EQ(engine.CleanName(U("BEYONCÉ - HALO")), U("Beyoncé - Halo"));
  EXPECT_EQ(engine.CleanName(U("sigur_rós")), U("Sigur rós"));
  EXPECT_EQ(engine.CleanName(U("Sigur Rós")), U("Sigur Rós"));
  // Outside the basic plane: DESERET SMALL LETTER LONG I upper-cased as one letter.
  EXPECT_EQ(engine.CleanName(U("\xF0\x90\x90\xA8x")), U("\xF0\x90\x90\x80x"));
}

TEST(CleanName, RemoveListMatchesTheTitleCasedText) {
  SongAnalyser engine;
  engine.SetCleanupLists(Lines({"(Radio Edit)"}), {});
  EXPECT_EQ(engine.CleanName(U("Song (radio edit)")), U("Song "));
  EXPECT_EQ(engine.CleanName(U("Song (RADIO EDIT)")), U("Song "));
  EXPECT_EQ(engine.CleanName(U("Song (Radio Edit) (Radio Edit)")), U("Song  "));

  engine.SetCleanupLists(Lines({"(radio edit)"}), {});
  EXPECT_EQ(engine.CleanName(U("Song (radio edit)")), U("Song (Radio Edit)"));
}

TEST(CleanName, RemoveListEntriesApplyInOrderAndEmptyOnesDoNothing) {
  SongAnalyser engine;
  // "Mix" goes first, so "(Club Mix)" can no longer match afterwards.
  engine.SetCleanupLists(Lines({"", "Mix", "(Club Mix)", " ()"}), {});
  EXPECT_EQ(engine.CleanName(U("Song (club mix)")), U("Song (Club )"));
  EXPECT_EQ(engine.CleanName(U("Song ()")), U("Song"));
}

TEST(FixAndClean, RestoresHyphenatedNames) {
  SongAnalyser engine;
  engine.SetCleanupLists({}, Lines({"Jay-Z", "", "AC/DC", "<>"}));
  EXPECT_EQ(engine.FixNamesSearch(), Lines({"Jay - Z", "", "Ac/dc", ""}));

  // The file-name order: clean, space the dashes, fix.
  const QString fileName = engine.FixAndClean(SongAnalyser::SpaceDashes(engine.CleanName(U("jay-z - song"))));
  EXPECT_EQ(fileName, U("Jay-Z - Song"));
  const FileNameSplit split = SongAnalyser::SplitFileName(fileName, U("Unknown"));
  EXPECT_EQ(split.Artist, U("Jay-Z"));
  EXPECT_EQ(split.Title, U("Song"));

  // A restored spelling that is not title case is title-cased again.
  EXPECT_EQ(engine.FixAndClean(U("Ac/dc - Thunderstruck")), U("Ac/dc - Thunderstruck"));
  // The empty line and the line whose cleaned form is empty change nothing.
  EXPECT_EQ(engine.FixAndClean(U("Band - Song")), U("Band - Song"));
}

TEST(FixAndClean, TheTitleOrderToo) {
  SongAnalyser engine;
  engine.SetCleanupLists({}, Lines({"Wu-Tang Clan"}));
  // The title before the artist/title split: dashes first, then clean, then fix.
  const QString title =
      engine.FixAndClean(engine.CleanName(SongAnalyser::SpaceDashes(U("wu-tang clan-protect ya neck"))));
  EXPECT_EQ(title, U("Wu-Tang Clan - Protect Ya Neck"));
  const TitleSplit split = SongAnalyser::SplitTitle(title, U("Unknown"));
  EXPECT_EQ(split.Artist, U("Wu-Tang Clan"));
  EXPECT_EQ(split.Title, U("Protect Ya Neck"));
}

TEST(FileNameRecognition, FromRawNameToArtistTitleAndTrack) {
  SongAnalyser engine;
  engine.SetCleanupLists(Lines({"(Radio Edit)"}), Lines({"Jay-Z"}));
  struct Case {
    const char* name;
    const char* artist;
    const char* title;
    std::uint16_t track;
  };
  const Case cases[] = {
      {"01 - band - song", "Band", "Song", 1},
      // The clean inside FixAndClean capitalises the word after the underscore.
      {"01 - band_name - song", "Band Name", "Song", 1},
      {"Jay-Z - 03 - Song (radio edit)", "Jay-Z", "Song ", 3},
      {"band-song", "Band", "Song", 0},
      {"Сплин - Романс", "Сплин", "Романс", 0},
      {"beyoncé-halo", "Beyoncé", "Halo", 0},
      {"02 - Sigur Rós - Hoppípolla", "Sigur Rós", "Hoppípolla", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString cleaned = engine.FixAndClean(SongAnalyser::SpaceDashes(engine.CleanName(U(c.name))));
    const FileNameSplit split = SongAnalyser::SplitFileName(cleaned, U("Unknown"));
    EXPECT_EQ(split.Artist, U(c.artist));
    EXPECT_EQ(split.Title, U(c.title));
    EXPECT_EQ(split.Track, c.track);
  }
}

TEST_F(ListFolders, LoadsBothListsAndBuildsTheSearchForms) {
  Write(ProgramDir() / "RemoveList.txt", "(Radio Edit)\n(Live)\n");
  Write(ProgramDir() / "ToFixNames.txt", "Jay-Z\nJay-Z (Live)\n");
  ASSERT_TRUE(engine.LoadCleanupLists(Folders()));
  EXPECT_EQ(engine.RemoveList(), Lines({"(Radio Edit)", "(Live)"}));
  EXPECT_EQ(engine.FixNames(), Lines({"Jay-Z", "Jay-Z (Live)"}));
  // The remove list is already in force when the search forms are built.
  EXPECT_EQ(engine.FixNamesSearch(), Lines({"Jay - Z", "Jay - Z "}));
  EXPECT_EQ(engine.CleanName(U("Song (RADIO EDIT)")), U("Song "));
}

TEST_F(ListFolders, LineEnds) {
  struct Case {
    const char* name;
    std::string_view bytes;
    QStringList removeList;
    QStringList fixNames;
  };
  const Case cases[] = {
      {"LF", "A\nB\n", Lines({"A", "B"}), Lines({"A", "B"})},
      {"CR LF", "A\r\nB\r\n", Lines({"A", "B"}), Lines({"A", "B"})},
      {"last line without break", "A\nB", Lines({"A", "B"}), Lines({"A", "B"})},
      {"empty line", "A\n\nB\n", Lines({"A", "", "B"}), Lines({"A", "", "B"})},
      {"empty CR LF line", "A\r\n\r\nB", Lines({"A", "", "B"}), Lines({"A", "", "B"})},
      {"lone CR", "A\rB\n", Lines({"A", "B"}), Lines({"A\rB"})}, // ends a remove-list line only
      {"spaces kept", " A \n", Lines({" A "}), Lines({" A "})},
      {"only a break", "\n", Lines({""}), Lines({""})},
      {"empty file", "", QStringList(), QStringList()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write(SettingsDir() / "RemoveList.txt", c.bytes);
    Write(SettingsDir() / "ToFixNames.txt", c.bytes);
    ASSERT_TRUE(engine.LoadCleanupLists(Folders()));
    EXPECT_EQ(engine.RemoveList(), c.removeList);
    EXPECT_EQ(engine.FixNames(), c.fixNames);
  }
}

TEST_F(ListFolders, CrLfListsWorkEndToEnd) {
  Write(SettingsDir() / "RemoveList.txt", "(Radio Edit)\r\n(Album Version)\r\n");
  Write(SettingsDir() / "ToFixNames.txt", "Jay-Z\r\nNe-Yo\r\n");
  ASSERT_TRUE(engine.LoadCleanupLists(Folders()));
  EXPECT_EQ(engine.CleanName(U("Song (album version)")), U("Song "));
  EXPECT_EQ(engine.FixAndClean(U("Ne - Yo - So Sick")), U("Ne-Yo - So Sick"));
}

TEST_F(ListFolders, Utf8AndLatin1Files) {
  Write(SettingsDir() / "RemoveList.txt", "(Радио Версия)\n");
  Write(SettingsDir() / "ToFixNames.txt", "Sigur Rós-Band\n");
  ASSERT_TRUE(engine.LoadCleanupLists(Folders()));
  EXPECT_EQ(engine.CleanName(U("Романс (радио версия)")), U("Романс "));
  EXPECT_EQ(engine.FixNamesSearch(), Lines({"Sigur Rós - Band"}));

  // Not valid UTF-8: every byte is a Latin-1 character.
  Write(SettingsDir() / "RemoveList.txt", "(Caf\xE9 Mix)\n");
  Write(SettingsDir() / "ToFixNames.txt", "Bj\xF6rk-Ish\n");
  ASSERT_TRUE(engine.LoadCleanupLists(Folders()));
  EXPECT_EQ(engine.RemoveList(), Lines({"(Café Mix)"}));
  EXPECT_EQ(engine.FixNames(), Lines({"Björk-Ish"}));
  EXPECT_EQ(engine.CleanName(U("Song (CAFÉ MIX)")), U("Song "));

  // A UTF-8 byte-order mark is not part of the first entry.
  Write(SettingsDir() / "RemoveList.txt", "\xEF\xBB\xBF(Radio Edit)\n");
  ASSERT_TRUE(engine.LoadCleanupLists(Folders()));
  EXPECT_EQ(engine.RemoveList(), Lines({"(Radio Edit)"}));
}

TEST_F(ListFolders, FirstFolderHoldingTheFileWins) {
  Write(SettingsDir() / "RemoveList.txt", "(Mine)\n");
  Write(ProgramDir() / "RemoveList.txt", "(Shipped)\n");
  Write(ProgramDir() / "ToFixNames.txt", "Jay-Z\n"); // the settings folder has none
  ASSERT_TRUE(engine.LoadCleanupLists(Folders()));
  EXPECT_EQ(engine.RemoveList(), Lines({"(Mine)"}));
  EXPECT_EQ(engine.FixNames(), Lines({"Jay-Z"}));

  // Empty folder entries are skipped, and a folder named like the file is no file.
  fs::remove(SettingsDir() / "RemoveList.txt");
  fs::create_directory(SettingsDir() / "RemoveList.txt");
  ASSERT_TRUE(engine.LoadCleanupLists({fs::path(), SettingsDir(), ProgramDir()}));
  EXPECT_EQ(engine.RemoveList(), Lines({"(Shipped)"}));
}

TEST_F(ListFolders, MissingRemoveListIsReported) {
  Write(ProgramDir() / "RemoveList.txt", "(Radio Edit)\n");
  ASSERT_TRUE(engine.LoadCleanupLists(Folders()));
  ASSERT_FALSE(engine.RemoveList().isEmpty());

  fs::remove(ProgramDir() / "RemoveList.txt");
  Write(ProgramDir() / "ToFixNames.txt", "Jay-Z\n");
  EXPECT_FALSE(engine.LoadCleanupLists(Folders()));
  EXPECT_TRUE(engine.RemoveList().isEmpty()); // nothing left over from before
  EXPECT_EQ(engine.FixNames(), Lines({"Jay-Z"}));
  EXPECT_EQ(engine.CleanName(U("song (radio edit)")), U("Song (Radio Edit)"));

  EXPECT_FALSE(engine.LoadCleanupLists({}));
}

TEST_F(ListFolders, MissingFixListIsSilent) {
  Write(ProgramDir() / "RemoveList.txt", "(Radio Edit)\n");
  EXPECT_TRUE(engine.LoadCleanupLists(Folders()));
  EXPECT_TRUE(engine.FixNames().isEmpty());
  EXPECT_TRUE(engine.FixNamesSearch().isEmpty());
}

TEST(ShippedLists, LoadAndBehave) {
  SongAnalyser engine;
  ASSERT_TRUE(engine.LoadCleanupLists({fs::path(SORVANTO_SOURCE_DIR) / "data"}));
  EXPECT_EQ(engine.FixNames().size(), engine.FixNamesSearch().size());
  for (const QString& entry : engine.FixNames()) {
    SCOPED_TRACE(entry.toStdString());
    // Every shipped fix entry survives the final clean as written.
    EXPECT_EQ(engine.CleanName(entry), entry);
  }
  for (const QString& entry : engine.RemoveList()) {
    SCOPED_TRACE(entry.toStdString());
    // Every shipped remove entry is written the way a cleaned name reads.
    EXPECT_FALSE(entry.isEmpty());
    EXPECT_EQ(engine.CleanName(entry), QString());
  }
  EXPECT_EQ(engine.FixAndClean(SongAnalyser::SpaceDashes(engine.CleanName(U("jay-z - 99 problems (radio edit)")))),
            U("Jay-Z - 99 Problems"));
}

} // namespace
