// sorvanto duplicates over a small library: the groups as JSON, the same in
// text, one newcomer against the library, and a missing folder.

#include "sound/SoundFixtures.h"
#include "support/RunProgram.h"
#include "support/TempHome.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// Puts "duplicates" before the given arguments and runs the program in the temporary home's
// environment. Every call in a test shares that home, so a later call sees the index the earlier
// one left.
ProgramResult Duplicates(const TempHome& home, std::vector<std::string> args) {
  args.insert(args.begin(), "duplicates");
  ProgramRun run(SORVANTO_PROGRAM, args);
  run.environment = home.Environment();
  return RunProgram(run);
}

TEST(DuplicatesCommandTest, GroupsRankedAndNothingChanged) {
  ASSERT_FALSE(SoundFixtures().empty()) << "the fixtures could not be made (scripts/deps.sh --tests)";
  TempHome home;
  const fs::path library = home.Path("Library");
  // Four of the six files are copies of one song: cbr128, v0, the FLAC and the damaged MP3.
  // other.mp3 and slower.mp3 are songs of their own, so exactly one group is expected.
  for (const char* name : {"cbr128.mp3", "v0.mp3", "song.flac", "damaged.mp3", "other.mp3", "slower.mp3"}) {
    fs::create_directories(library / "Songs");
    fs::copy_file(SoundFixtures() / name, library / "Songs" / name);
  }
  const ProgramResult json = Duplicates(home, {"--json", library.native()});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  // With --json each group is printed as one line, so the count of non-empty lines is the count of
  // groups.
  const QList<QByteArray> lines = QByteArray::fromStdString(json.out).trimmed().split('\n');
  ASSERT_EQ(lines.size(), 1) << json.out; // one song has copies; other and slower are songs of their own
  const QJsonArray copies = QJsonDocument::fromJson(lines[0]).object().value(QStringLiteral("copies")).toArray();
  ASSERT_EQ(copies.size(), 4);
  // The expected ranking, best first: the lossless FLAC, then V0 over 128 kbit/s by quality, then
  // the damaged copy last. Only the first copy is marked keep.
  const char* const order[] = {"Songs/song.flac", "Songs/v0.mp3", "Songs/cbr128.mp3", "Songs/damaged.mp3"};
  for (qsizetype i = 0; i < copies.size(); ++i) {
    const QJsonObject copy = copies[i].toObject();
    EXPECT_EQ(copy.value(QStringLiteral("path")).toString().toStdString(), order[i]);
    EXPECT_EQ(copy.value(QStringLiteral("keep")).toBool(), i == 0);
  }
  // Each copy that is not kept carries the reason it lost, named by the criterion that decided.
  // For the damaged copy that criterion is damage, not the FLAC's losslessness.
  EXPECT_EQ(copies[1].toObject().value(QStringLiteral("reason")).toString().toStdString(),
            "kept the FLAC: lossless over MP3 V0");
  EXPECT_EQ(copies[3].toObject().value(QStringLiteral("reason")).toString().toStdString(),
            "kept the whole copy: the other is damaged (12 % errors)");
  EXPECT_EQ(copies[1].toObject().value(QStringLiteral("preset")).toString().toStdString(), "V0");

  // Text, from the index now (nothing measured again), and the library as it was.
  const ProgramResult text = Duplicates(home, {library.native()});
  ASSERT_EQ(text.exitCode, 0) << text.err;
  // Without --json the output is text. The header gives the copy count and the 0:30 length of the
  // 30-second fixture, with the kept FLAC listed first.
  EXPECT_NE(text.out.find("The same song, 4 copies (0:30):\n  keep  Songs/song.flac (FLAC"), std::string::npos)
      << text.out;
  // The summary counts all six files looked at, not only the four in the group.
  EXPECT_NE(text.out.find("1 song(s) with more than one copy among 6 file(s)"), std::string::npos) << text.out;
  std::size_t files = 0;
  // Counting the regular files afterwards shows the command left all six in place.
  for (const auto& entry : fs::recursive_directory_iterator(library)) files += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 6u);

  // One newcomer against the library.
  const ProgramResult one =
      Duplicates(home, {"--json", "--file", (SoundFixtures() / "cbr320.mp3").native(), library.native()});
  ASSERT_EQ(one.exitCode, 0) << one.err;
  // With --file the newcomer is compared with the library instead of grouped. The answer is one
  // JSON object naming the kept library copy it matches, whether the newcomer would be better, and
  // why. Here the FLAC stays over the 320 kbit/s MP3.
  const QJsonObject found = QJsonDocument::fromJson(QByteArray::fromStdString(one.out)).object();
  EXPECT_EQ(found.value(QStringLiteral("same_as")).toString().toStdString(), (library / "Songs/song.flac").native());
  EXPECT_FALSE(found.value(QStringLiteral("newcomer_better")).toBool());
  EXPECT_EQ(found.value(QStringLiteral("reason")).toString().toStdString(),
            "kept the FLAC: lossless over MP3 320 kbit/s");
}

TEST(DuplicatesCommandTest, BadArgumentsExitTwo) {
  TempHome home;
  // The error field is both the fragment expected in stderr and the message printed if the exit
  // code is not 2.
  const struct {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{home.Path("nothere").native()}, "there is no folder"},
      {{"--order", "damage,size", home.Root().native()}, "unknown ranking criterion \"size\""},
      {{"--bogus"}, "unexpected argument \"--bogus\""},
  };
  for (const auto& c : cases) {
    const ProgramResult result = Duplicates(home, c.args);
    EXPECT_EQ(result.exitCode, 2) << c.error;
    EXPECT_NE(result.err.find(c.error), std::string::npos) << result.err;
  }
  // Help is not an error: it exits 0 and prints the usage to standard output.
  const ProgramResult help = Duplicates(home, {"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("Usage: sorvanto duplicates"), std::string::npos);
}

} // namespace
