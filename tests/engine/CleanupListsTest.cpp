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
      {"hello_world%20MIX: yes", "hello world MIX: yes"}, // mixed case is the writer's own
      {"hello_world%20mix: yes", "Hello World Mix: Yes"}, // all lower case: given capitals
      {"a   b", "A B"},                                   // three spaces: one
      {"a        b", "A  B"},                             // eight spaces: two
      {"artist_name", "Artist Name"},
      {"a.b", "A.B"},
      {"<<Hit>>", "<<Hit>>"}, // kept: the file name made from it leaves them out
      {"Say \"Hi\"", "Say \"Hi\""},
      {"Time: 3:15", "Time: 3:15"},
      {"AC/DC", "AC/DC"},                         // capitals of an acronym stay
      {"NIRVANA - LITHIUM", "Nirvana - Lithium"}, // shouting does not
      {"the beatles - let it be", "The Beatles - Let It Be"},
      {"nirvana - come as you are", "Nirvana - Come as You Are"}, // small words stay small inside
      {"queen - don't stop me now", "Queen - Don't Stop Me Now"},
      {"R.E.M. - Mr. Brightside", "R.E.M. - Mr. Brightside"}, // dots stay
      {"what?*\\/", "What?*\\/"},                             // left for the file disposition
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
  EXPECT_EQ(engine.CleanName(U("сплин - романс")), U("Сплин - Романс"));
  EXPECT_EQ(engine.CleanName(U("Beyoncé - Halo")), U("Beyoncé - Halo"));
  EXPECT_EQ(engine.CleanName(U("BEYONCÉ - HALO")), U("Beyoncé - Halo"));
  EXPECT_EQ(engine.CleanName(U("sigur_rós")), U("Sigur Rós"));
  EXPECT_EQ(engine.CleanName(U("Sigur Rós")), U("Sigur Rós"));
  EXPECT_EQ(engine.CleanName(U("周杰伦 - 晴天")), U("周杰伦 - 晴天"));
  // Outside the basic plane: DESERET SMALL LETTER LONG I upper-cased as one letter.
  EXPECT_EQ(engine.CleanName(U("\xF0\x90\x90\xA8x")), U("\xF0\x90\x90\x80x"));
}

TEST(CleanName, RemoveListMatchesInAnyLetterCase) {
  SongAnalyser engine;
  engine.SetCleanupLists(Lines({"(Official Video)"}), {});
  EXPECT_EQ(engine.CleanName(U("Song (official video)")), U("Song "));
  EXPECT_EQ(engine.CleanName(U("Song (OFFICIAL VIDEO)")), U("Song "));
  EXPECT_EQ(engine.CleanName(U("Song (Official Video) (Official Video)")), U("Song  "));

  engine.SetCleanupLists(Lines({"(official video)"}), {});
  EXPECT_EQ(engine.CleanName(U("Song (Official Video)")), U("Song "));
}

TEST(CleanName, RemoveListEntriesApplyInOrderAndEmptyOnesDoNothing) {
  SongAnalyser engine;
  // "Mix" goes first, so "(Club Mix)" can no longer match afterwards.
  engine.SetCleanupLists(Lines({"", "Mix", "(Club Mix)", " ()"}), {});
  EXPECT_EQ(engine.CleanName(U("Song (club mix)")), U("Song (club )"));
  EXPECT_EQ(engine.CleanName(U("Song ()")), U("Song"));
}

TEST(FixAndClean, RestoresTheUsersSpelling) {
  SongAnalyser engine;
  engine.SetCleanupLists({}, Lines({"Jay-Z", "", "AC/DC", "<>"}));
  EXPECT_EQ(engine.FixNamesSearch(), Lines({"Jay - Z", "", "AC/DC", "<>"}));

  // A name that went through the dash spacing gets its hyphen back.
  EXPECT_EQ(engine.FixAndClean(SongAnalyser::SpaceDashes(U("Jay-Z - Song"))), U("Jay-Z - Song"));
  // The restored spelling is kept in its own letter case.
  EXPECT_EQ(engine.FixAndClean(U("AC/DC - Thunderstruck")), U("AC/DC - Thunderstruck"));
  // The empty line changes nothing.
  EXPECT_EQ(engine.FixAndClean(U("Band - Song")), U("Band - Song"));
  // The fixed names are names the library knows.
  ASSERT_NE(engine.Library.Find(U("jay-z")), nullptr);
  EXPECT_EQ(*engine.Library.Find(U("jay-z")), U("Jay-Z"));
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
    // Every shipped remove entry removes itself.
    EXPECT_FALSE(entry.isEmpty());
    EXPECT_EQ(engine.CleanName(entry), QString());
  }
  // Captions go; versions of a recording are no caption and stay.
  EXPECT_EQ(engine.FixAndClean(U("jay-z - 99 problems (official video)")), U("Jay-Z - 99 Problems"));
  EXPECT_EQ(engine.FixAndClean(U("Eric Prydz - Call on Me (Radio Edit)")), U("Eric Prydz - Call on Me (Radio Edit)"));
}

} // namespace
