// sorvanto history and sorvanto undo end to end, in a temporary home: a watch
// pass files real songs, history shows its run, undo puts everything back.

#include "support/RunProgram.h"
#include "support/TempHome.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <csignal>
#include <map>

namespace {

// Output of one finished run of the program: its exit code and both streams as QString, so tests
// can search them with contains().
struct Outcome {
  int exitCode = -1;
  QString out;
  QString err;
};

// Each test gets its own TempHome holding In/Rock, Out and lists, plus settings that point the
// watch at In/ and Out/ with CreateUndoFile on. Every test therefore starts with its own journal.
class JournalCommands : public ::testing::Test {
protected:
  // A fatal failure here stops the test before its body runs, since every command in the body
  // depends on these folders and settings.
  void SetUp() override {
    ASSERT_TRUE(m_home.IsValid());
    for (const char* folder : {"In/Rock", "Out", "lists"})
      QDir(QString::fromStdString(m_home.Root().native())).mkpath(QLatin1String(folder));
    // Opening the file for writing creates it empty. The QFile is a temporary, so it closes at
    // once. The loop above must already have made lists/.
    QFile(Path("lists/RemoveList.txt")).open(QIODevice::WriteOnly);
    ASSERT_EQ(Sorvanto({QStringLiteral("settings"), QStringLiteral("CheckDir=") + Path("In/"),
                        QStringLiteral("ProcessedDir=") + Path("Out/"), QStringLiteral("CreateUndoFile=1"),
                        QStringLiteral("MinKBps=32")})
                  .exitCode,
              0);
  }

  // The program in the temporary home (the journal under its state/), without a display.
  ProgramRun Run(const QStringList& args) const {
    ProgramRun run(SORVANTO_PROGRAM);
    // Each variable mapped to std::nullopt is kept out of the child's environment.
    run.environment = {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}};
    // QString::toStdString converts to UTF-8, so paths with non-ASCII characters reach the program
    // unchanged.
    for (const QString& a : args) run.arguments.push_back(a.toStdString());
    return run;
  }

  Outcome Sorvanto(const QStringList& args) const {
    // EXPECT rather than ASSERT: a timeout or start failure is recorded, yet the Outcome is still
    // returned and the caller's own checks report what went wrong.
    const ProgramResult r = RunProgram(Run(args));
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.startError, "");
    return {r.exitCode, QString::fromStdString(r.out), QString::fromStdString(r.err)};
  }

  // Joins a relative path such as "In/Rock/x.mp3" onto the temporary home and returns it as a
  // QString.
  QString Path(const char* relative) const { return QString::fromStdString(m_home.Path(relative).native()); }

  // Copies a fixture from SORVANTO_FIXTURES to a path under the home, then backdates it a minute
  // so the watch takes it on its first pass. QFile::copy does not overwrite, so each name can be
  // dropped only once per test.
  void Drop(const char* fixture, const char* name) const {
    ASSERT_TRUE(QFile::copy(QStringLiteral(SORVANTO_FIXTURES "/") + QLatin1String(fixture), Path(name)));
    QFile file(Path(name));
    // setFileTime needs an open file. ReadWrite opens without truncating, so the copied bytes stay
    // as they are.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    file.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime);
  }

  // The files under In/ and Out/, each with the hash of its bytes.
  std::map<QString, QByteArray> Files() const {
    // Keys are the full paths QDirIterator yields and values are hex SHA-256 digests, so comparing
    // two maps compares names and contents together. Folders are left out by QDir::Files, so empty
    // folders never change the map.
    std::map<QString, QByteArray> files;
    for (const char* root : {"In", "Out"}) {
      QDirIterator it(Path(root), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
      while (it.hasNext()) {
        const QString file = it.next();
        QFile f(file);
        // The open result is not checked; a file that cannot be read hashes as empty bytes.
        f.open(QIODevice::ReadOnly);
        files[file] = QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex();
      }
    }
    return files;
  }

private:
  TempHome m_home;
};

// One journal through the whole cycle: two songs filed in one run, history as JSON and as a table,
// the run's actions, a dry-run undo, an undo of one file, then the rest of the run taken back,
// twice.
TEST_F(JournalCommands, HistoryShowsTheRunAndUndoPutsEverythingBack) {
  Drop("analysis/untagged.mp3", "In/Rock/01 - Band - Song.mp3");
  Drop("analysis/title-split.ogg", "In/Rock/02 - x.ogg");
  // The state every undo here must restore exactly, names and bytes.
  const auto before = Files();
  ASSERT_EQ(Sorvanto({QStringLiteral("watch"), QStringLiteral("--once")}).exitCode, 0);
  // Without this check, the undo checks below could pass even if the watch had moved nothing.
  ASSERT_NE(Files(), before);
  const auto filed = Files();

  const Outcome runs = Sorvanto({QStringLiteral("history"), QStringLiteral("--json")});
  EXPECT_EQ(runs.exitCode, 0) << runs.err.toStdString();
  // With a single run in the journal, the trimmed output is exactly one JSON object. Both dropped
  // songs should count as filed and as tagged.
  const QJsonObject run = QJsonDocument::fromJson(runs.out.trimmed().toUtf8()).object();
  EXPECT_EQ(run.value(QStringLiteral("filed")).toInt(), 2);
  EXPECT_EQ(run.value(QStringLiteral("tags")).toInt(), 2);
  const QString id = run.value(QStringLiteral("run")).toString();
  ASSERT_FALSE(id.isEmpty());
  const Outcome table = Sorvanto({QStringLiteral("history")});
  EXPECT_TRUE(table.out.contains(id)) << table.out.toStdString();

  // With --run and --json, every action is printed as its own JSON line. Each line is parsed on
  // its own and its "act" is collected; a run that tagged and moved must show both kinds.
  const Outcome actions = Sorvanto({QStringLiteral("history"), QStringLiteral("--run"), id, QStringLiteral("--json")});
  EXPECT_EQ(actions.exitCode, 0);
  QStringList acts;
  for (const QString& line : actions.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
    acts << QJsonDocument::fromJson(line.toUtf8()).object().value(QStringLiteral("act")).toString();
  EXPECT_TRUE(acts.contains(QStringLiteral("tag")));
  EXPECT_TRUE(acts.contains(QStringLiteral("move")));

  const Outcome plan = Sorvanto({QStringLiteral("undo"), QStringLiteral("--last"), QStringLiteral("--dry-run")});
  EXPECT_EQ(plan.exitCode, 0) << plan.err.toStdString();
  EXPECT_TRUE(plan.out.contains(QStringLiteral("would be moved back: "))) << plan.out.toStdString();
  // The dry run printed its plan, but the tree is still byte for byte as filed.
  EXPECT_EQ(Files(), filed);

  // One file first: the newest run that left it there, found without --run.
  const Outcome none = Sorvanto({QStringLiteral("undo"), QStringLiteral("--file"), Path("Out/Rock/Nothing.mp3")});
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_TRUE(none.err.contains(QStringLiteral("no run in the journal left a file at"))) << none.err.toStdString();
  // This is where the first song landed. Taking it back restores only that song; the Ogg file
  // stays filed.
  const Outcome one = Sorvanto({QStringLiteral("undo"), QStringLiteral("--file"), Path("Out/Rock/Band - Song.mp3")});
  EXPECT_EQ(one.exitCode, 0) << one.out.toStdString() << one.err.toStdString();
  EXPECT_TRUE(QFile::exists(Path("In/Rock/01 - Band - Song.mp3")));
  EXPECT_FALSE(QFile::exists(Path("In/Rock/02 - x.ogg")));

  // Undoing the whole run after one of its files was already taken back must still exit 0 and
  // bring back the state before the watch exactly.
  const Outcome undo = Sorvanto({QStringLiteral("undo"), QStringLiteral("--run"), id});
  EXPECT_EQ(undo.exitCode, 0) << undo.out.toStdString() << undo.err.toStdString();
  EXPECT_EQ(Files(), before);
  // A second --last finds the same run with nothing left to take back. It still exits 0 and
  // touches no file.
  const Outcome again = Sorvanto({QStringLiteral("undo"), QStringLiteral("--last")});
  EXPECT_EQ(again.exitCode, 0);
  EXPECT_TRUE(again.out.contains(QStringLiteral("nothing left to take back")));
  EXPECT_EQ(Files(), before);
}

// While a watch runs it would file what an undo puts back: undo refuses and
// says where to undo instead; a dry run and history run beside it.
TEST_F(JournalCommands, UndoWaitsForTheWatchToStop) {
  Drop("analysis/untagged.mp3", "In/Rock/01 - Band - Song.mp3");
  // A finished --once pass gives the journal a run to undo before the long-running watch starts.
  ASSERT_EQ(Sorvanto({QStringLiteral("watch"), QStringLiteral("--once")}).exitCode, 0);
  ChildProgram watch(Run({QStringLiteral("watch")}));
  // Waiting for "standby..." makes sure the watch is up and idle before undo is tried, so the
  // refusal below is not a start-up race.
  ASSERT_TRUE(watch.WaitForOutput("standby...", std::chrono::seconds(20))) << watch.OutputSoFar() << watch.ErrorSoFar();

  const Outcome undo = Sorvanto({QStringLiteral("undo"), QStringLiteral("--last")});
  // Refused with exit code 2 while the watch runs, and the error mentions Undo. A dry run and
  // history still succeed beside it.
  EXPECT_EQ(undo.exitCode, 2);
  EXPECT_TRUE(undo.err.contains(QStringLiteral("Undo"))) << undo.err.toStdString();
  EXPECT_EQ(Sorvanto({QStringLiteral("undo"), QStringLiteral("--last"), QStringLiteral("--dry-run")}).exitCode, 0);
  EXPECT_EQ(Sorvanto({QStringLiteral("history")}).exitCode, 0);

  // After SIGTERM and an exit within 20 seconds, the same undo succeeds and the song is back in
  // In/.
  watch.Signal(SIGTERM);
  ASSERT_FALSE(watch.Finish(std::chrono::seconds(20)).timedOut);
  EXPECT_EQ(Sorvanto({QStringLiteral("undo"), QStringLiteral("--last")}).exitCode, 0);
  EXPECT_TRUE(QFile::exists(Path("In/Rock/01 - Band - Song.mp3")));
}

// A garbage line and a record without its number in the middle of the journal
// hide nothing after them: the watch names the damage once and goes on, history
// lists the later runs, undo --last takes back the newest, undo --run finds a
// later one, and history --check names both lines.
TEST_F(JournalCommands, ADamagedLineHidesNoLaterRun) {
  Drop("analysis/untagged.mp3", "In/Rock/01 - Band - Song.mp3");
  ASSERT_EQ(Sorvanto({QStringLiteral("watch"), QStringLiteral("--once")}).exitCode, 0);
  // The journal lies under the temporary home's state/ folder.
  const QString journalPath = Path("state/Kelmor/Sorvanto/journal.jsonl");
  QFile journal(journalPath);
  ASSERT_TRUE(journal.open(QIODevice::ReadOnly));
  // Counts the records already written. The garbage line appended below becomes 1-based line
  // before+1, and the record without "n" becomes before+2.
  const qsizetype before = journal.readAll().count('\n');
  ASSERT_GT(before, 0);
  journal.close();
  ASSERT_TRUE(journal.open(QIODevice::WriteOnly | QIODevice::Append));
  journal.write("\x01 this is no record \xff\n");
  // Well-formed JSON that lacks the "n" field, so --check names it as no "n" rather than as not
  // JSON.
  journal.write(R"({"op":"done","run":"20250101-000000","t":"2025-01-01T00:00:00.000Z"})"
                "\n");
  journal.close();
  const QString garbageLine = QString::number(before + 1);
  const QString noNumberLine = QString::number(before + 2);

  QDir().mkpath(Path("In/Rock")); // the watch took the emptied folder away
  Drop("analysis/untagged.mp3", "In/Rock/02 - Band - Other.mp3");
  const Outcome second = Sorvanto({QStringLiteral("watch"), QStringLiteral("--once")});
  ASSERT_EQ(second.exitCode, 0) << second.err.toStdString();
  // The damage must be reported in exactly one line, an "Error\t" line that names the garbage
  // line.
  const QStringList damageLines = second.out.split(u'\n').filter(QStringLiteral("damaged line"));
  ASSERT_EQ(damageLines.size(), 1) << second.out.toStdString();
  EXPECT_TRUE(damageLines[0].startsWith(QStringLiteral("Error\t"))) << damageLines[0].toStdString();
  EXPECT_TRUE(damageLines[0].contains(QStringLiteral("line ") + garbageLine)) << damageLines[0].toStdString();
  QDir().mkpath(Path("In/Rock")); // the watch took the emptied folder away
  Drop("analysis/title-split.ogg", "In/Rock/03 - x.ogg");
  ASSERT_EQ(Sorvanto({QStringLiteral("watch"), QStringLiteral("--once")}).exitCode, 0);

  const Outcome runs = Sorvanto({QStringLiteral("history"), QStringLiteral("--json")});
  // History exits 1 because of the damage, yet stdout still lists all three runs, showing that the
  // records after the damage were read.
  EXPECT_EQ(runs.exitCode, 1); // the damage is reported
  EXPECT_TRUE(
      runs.err.contains(QStringLiteral("2 lines are damaged and skipped, the first of them line ") + garbageLine))
      << runs.err.toStdString();
  QStringList ids;
  for (const QString& line : runs.out.split(u'\n', Qt::SkipEmptyParts))
    ids << QJsonDocument::fromJson(line.toUtf8()).object().value(QStringLiteral("run")).toString();
  ASSERT_EQ(ids.size(), 3) << runs.out.toStdString();

  // --check names each damaged line as path:line with its own reason and counts both.
  const Outcome check = Sorvanto({QStringLiteral("history"), QStringLiteral("--check")});
  EXPECT_EQ(check.exitCode, 1);
  EXPECT_TRUE(check.out.contains(journalPath + u':' + garbageLine + QStringLiteral(": not JSON")))
      << check.out.toStdString();
  EXPECT_TRUE(check.out.contains(journalPath + u':' + noNumberLine + QStringLiteral(": no \"n\"")))
      << check.out.toStdString();
  EXPECT_TRUE(check.out.contains(QStringLiteral("2 damaged line(s)"))) << check.out.toStdString();

  // The newest run (the Ogg file) first, then the one between by its ID.
  const Outcome last = Sorvanto({QStringLiteral("undo"), QStringLiteral("--last")});
  EXPECT_EQ(last.exitCode, 0) << last.err.toStdString();
  EXPECT_TRUE(last.out.contains(QStringLiteral("Run ") + ids[2] + u':') &&
              last.out.contains(QStringLiteral("taken back, 0 skipped")))
      << last.out.toStdString();
  EXPECT_TRUE(QFile::exists(Path("In/Rock/03 - x.ogg")));
  EXPECT_FALSE(QFile::exists(Path("In/Rock/02 - Band - Other.mp3")));
  // ids[1] is the run written right after the damage. Undoing it brings back the second MP3, while
  // the first run's song stays filed.
  const Outcome middle = Sorvanto({QStringLiteral("undo"), QStringLiteral("--run"), ids[1]});
  EXPECT_EQ(middle.exitCode, 0) << middle.out.toStdString() << middle.err.toStdString();
  EXPECT_TRUE(QFile::exists(Path("In/Rock/02 - Band - Other.mp3")));
  EXPECT_FALSE(QFile::exists(Path("In/Rock/01 - Band - Song.mp3")));
  // --last still picks the newest run even though it is already undone, and reports that nothing
  // is left.
  const Outcome again = Sorvanto({QStringLiteral("undo"), QStringLiteral("--last")});
  EXPECT_EQ(again.exitCode, 0);
  EXPECT_TRUE(again.out.contains(QStringLiteral("Run ") + ids[2] + QStringLiteral(": nothing left to take back")))
      << again.out.toStdString();

  // Pruning reads past the damage too, and keeps the damaged lines.
  const Outcome pruned = Sorvanto({QStringLiteral("history"), QStringLiteral("--prune"), QStringLiteral("0")});
  EXPECT_EQ(pruned.exitCode, 0) << pruned.err.toStdString();
  EXPECT_TRUE(pruned.out.contains(QStringLiteral("3 run(s) dropped, 0 kept")) &&
              pruned.out.contains(QStringLiteral("2 damaged line(s) kept")))
      << pruned.out.toStdString();
  EXPECT_EQ(Sorvanto({QStringLiteral("history"), QStringLiteral("--check")}).exitCode, 1);
}

// A sound journal passes the check.
TEST_F(JournalCommands, CheckPassesASoundJournal) {
  // A journal with no run yet passes the check.
  EXPECT_EQ(Sorvanto({QStringLiteral("history"), QStringLiteral("--check")}).exitCode, 0);
  Drop("analysis/untagged.mp3", "In/Rock/01 - Band - Song.mp3");
  ASSERT_EQ(Sorvanto({QStringLiteral("watch"), QStringLiteral("--once")}).exitCode, 0);
  const Outcome check = Sorvanto({QStringLiteral("history"), QStringLiteral("--check")});
  EXPECT_EQ(check.exitCode, 0) << check.out.toStdString() << check.err.toStdString();
  EXPECT_TRUE(check.out.contains(QStringLiteral("no damaged line"))) << check.out.toStdString();
  // --check together with --json is refused as bad usage with exit code 2.
  EXPECT_EQ(Sorvanto({QStringLiteral("history"), QStringLiteral("--check"), QStringLiteral("--json")}).exitCode, 2);
}

TEST_F(JournalCommands, PruneAndUsage) {
  // Each row holds the arguments and the expected exit code: 2 for malformed usage, 1 for a
  // well-formed request naming a run that does not exist.
  struct Usage {
    QStringList args;
    int exitCode;
  };
  for (const Usage& u :
       {Usage{{QStringLiteral("undo")}, 2},
        Usage{{QStringLiteral("undo"), QStringLiteral("--last"), QStringLiteral("--run"), QStringLiteral("x")}, 2},
        Usage{{QStringLiteral("undo"), QStringLiteral("--run"), QStringLiteral("nosuchrun")}, 1},
        Usage{{QStringLiteral("history"), QStringLiteral("--prune"), QStringLiteral("soon")}, 2},
        Usage{{QStringLiteral("history"), QStringLiteral("--run"), QStringLiteral("nosuchrun")}, 1},
        Usage{{QStringLiteral("history"), QStringLiteral("--bogus")}, 2}})
    EXPECT_EQ(Sorvanto(u.args).exitCode, u.exitCode) << u.args.join(u' ').toStdString();

  Drop("analysis/untagged.mp3", "In/Rock/01 - Band - Song.mp3");
  ASSERT_EQ(Sorvanto({QStringLiteral("watch"), QStringLiteral("--once")}).exitCode, 0);
  // After the run, its stored tags lie here. The folder must be non-empty now and empty once
  // pruning drops the run.
  const QString tags = Path("state/Kelmor/Sorvanto/tags");
  EXPECT_FALSE(QDir(tags).isEmpty());
  // Keeping 1 run keeps the only one. Pruning to 0 then drops it and removes its one stored tag.
  const Outcome kept = Sorvanto({QStringLiteral("history"), QStringLiteral("--prune"), QStringLiteral("1")});
  EXPECT_EQ(kept.exitCode, 0);
  EXPECT_TRUE(kept.out.contains(QStringLiteral("0 run(s) dropped, 1 kept"))) << kept.out.toStdString();
  const Outcome pruned = Sorvanto({QStringLiteral("history"), QStringLiteral("--prune"), QStringLiteral("0")});
  EXPECT_EQ(pruned.exitCode, 0);
  EXPECT_TRUE(pruned.out.contains(QStringLiteral("1 run(s) dropped, 0 kept; 1 stored tag(s) removed")))
      << pruned.out.toStdString();
  EXPECT_TRUE(QDir(tags).isEmpty());
  // With no run left, plain history says "no run".
  EXPECT_TRUE(Sorvanto({QStringLiteral("history")}).out.contains(QStringLiteral("no run")));
}

} // namespace
