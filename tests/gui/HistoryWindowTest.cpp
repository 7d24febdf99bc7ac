// The History window: a journal written through Journal (many runs, as a long
// watch leaves it) is listed newest first with each run's counts and state; a
// run opened shows its changes; the search keeps the runs that changed a file
// named like it; and "Undo run", pressed on a run a real filing pass wrote,
// takes that run back through the main window's undo.

#include "GuiTestSupport.h"
#include "support/TempHome.h"

#include "gui/DesktopWindows.h"
#include "gui/HistoryWindow.h"
#include "journal/Journal.h"
#include "settings/Settings.h"
#include "watch/WatchCycle.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>

#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// What one run of the written journal did.
struct RunPlan {
  std::string Id;
  int Filed = 0;
  int Unknown = 0;
  int SetAside = 0;
  int Rest = 0;
  int Tags = 0;
  bool Undone = false;
};

QString Text(const std::string& text) { return QString::fromStdString(text); }

class HistoryWindowTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(m_home.IsValid()); }

  fs::path Folder() const { return m_home.State() / "history"; }

  // count runs; run i files (i % 3) + 1 songs "/In/Band<i>/song<i>-<k>.mp3",
  // one of them unknown when i is a multiple of 5, sets a bad file aside when
  // i is a multiple of 4, moves a rest file when i is even, saves one tag, and
  // fails one move whose reason is kept. Run undone is then undone whole.
  std::vector<RunPlan> WriteRuns(int count, int undone = -1) {
    Journal journal(Folder());
    EXPECT_FALSE(journal.Open().has_value());
    std::vector<RunPlan> plans;
    FileIdentity after;
    after.Size = 20;
    after.Inode = 2;
    std::vector<std::uint32_t> made;
    for (int i = 0; i < count; ++i) {
      RunPlan plan;
      journal.BeginRun("watch", "1.0.0.0");
      auto act = [&](JournalAction action, const std::string& path, const std::string& to, bool unknown = false,
                     bool rest = false) {
        JournalRecord record;
        record.Action = action;
        record.Path = path;
        record.To = to;
        record.Before.Size = 10;
        record.Before.Inode = 1;
        record.Unknown = unknown;
        record.Rest = rest;
        if (action == JournalAction::Tag) {
          record.Format = "id3v2";
          record.OldHash = Journal::HashOf({});
          record.OldSize = 1034;
        }
        const auto n = journal.Begin(std::move(record));
        EXPECT_TRUE(n.has_value());
        return n.value_or(0);
      };
      const std::string band = "/In/Band" + std::to_string(i) + "/";
      for (int k = 0; k <= i % 3; ++k) {
        const std::string song = "song" + std::to_string(i) + "-" + std::to_string(k) + ".mp3";
        const bool unknown = k == 0 && i % 5 == 0;
        journal.Done(act(JournalAction::Move, band + song, "/Out/Band/" + song, unknown), after);
        ++plan.Filed;
        plan.Unknown += unknown ? 1 : 0;
      }
      if (i % 4 == 0) {
        journal.Done(act(JournalAction::Deleted, band + "bad.mp3", "/Out/Deleted/bad.mp3"), after);
        ++plan.SetAside;
      }
      if (i % 2 == 0) {
        journal.Done(act(JournalAction::Move, band + "cover.jpg", "/Out/Band/cover.jpg", false, true), after);
        ++plan.Rest;
      }
      journal.Done(act(JournalAction::Tag, band + "song-tagged.mp3", ""), after);
      ++plan.Tags;
      journal.Failed(act(JournalAction::Move, band + "held.mp3", "/Out/Band/held.mp3"),
                     QStringLiteral("the target folder is read-only"));
      plan.Id = journal.CurrentRun();
      journal.EndRun();
      plans.push_back(plan);
    }
    if (undone >= 0) {
      // The records an undo writes, newest action first, as JournalUndo does.
      const int actions = plans[undone].Filed + plans[undone].SetAside + plans[undone].Rest + plans[undone].Tags + 1;
      for (int n = actions - 1; n >= 1; --n) { // the failed move, the last, was never made
        for (const JournalRecord::Op op : {JournalRecord::Op::UndoBegin, JournalRecord::Op::Undone}) {
          JournalRecord record;
          record.Kind = op;
          record.Run = plans[undone].Id;
          record.N = static_cast<std::uint32_t>(n);
          record.Time = JournalTimeNow();
          EXPECT_TRUE(journal.Append(record));
        }
      }
      plans[undone].Undone = true;
    }
    EXPECT_FALSE(journal.Sync().has_value());
    journal.Close();
    return plans;
  }

  QTreeWidget* Runs(HistoryWindow& window) { return window.findChild<QTreeWidget*>(QStringLiteral("lstRuns")); }
  QTreeWidget* Changes(HistoryWindow& window) { return window.findChild<QTreeWidget*>(QStringLiteral("lstChanges")); }
  QStringList Row(QTreeWidgetItem* item) {
    QStringList cells;
    for (int column = 0; column < item->columnCount(); ++column) cells << item->text(column);
    return cells;
  }

  TempHome m_home;
};

TEST_F(HistoryWindowTest, ListsEveryRunNewestFirstWithWhatItDid) {
  const std::vector<RunPlan> plans = WriteRuns(240, 17);
  HistoryWindow window(Folder());
  window.show();
  QTreeWidget* runs = Runs(window);
  ASSERT_NE(runs, nullptr);
  ASSERT_EQ(runs->topLevelItemCount(), 240);
  EXPECT_EQ(runs->headerItem()->text(7), QStringLiteral("State"));
  for (int row = 0; row < runs->topLevelItemCount(); ++row) {
    const RunPlan& plan = plans[plans.size() - 1 - static_cast<std::size_t>(row)];
    QStringList cells = Row(runs->topLevelItem(row));
    ASSERT_EQ(cells.size(), 8);
    cells.removeAt(1); // the time, local
    EXPECT_EQ(cells, QStringList({Text(plan.Id), QString::number(plan.Filed), QString::number(plan.Unknown),
                                  QString::number(plan.SetAside), QString::number(plan.Rest),
                                  QString::number(plan.Tags), plan.Undone ? QStringLiteral("undone") : QString()}))
        << "row " << row;
  }
  EXPECT_EQ(window.findChild<QLabel*>(QStringLiteral("lblStatus"))->text(),
            QStringLiteral("240 run(s) in the journal"));
  // Nothing is selected yet: nothing to undo or open.
  EXPECT_FALSE(window.findChild<QPushButton*>(QStringLiteral("bUndoRun"))->isEnabled());
  EXPECT_FALSE(window.findChild<QPushButton*>(QStringLiteral("bOpenFolder"))->isEnabled());
}

TEST_F(HistoryWindowTest, AnOpenedRunShowsItsChangesInOrder) {
  const std::vector<RunPlan> plans = WriteRuns(30);
  HistoryWindow window(Folder());
  std::string undone;
  window.UndoRun = [&undone](const std::string& run) { undone = run; };
  window.show();
  QTreeWidget* runs = Runs(window);
  // Run 20 (the tenth from the top): three songs, one of them unknown, a bad
  // file set aside, a rest file, a tag and a failed move.
  runs->setCurrentItem(runs->topLevelItem(9));
  ASSERT_EQ(window.SelectedRun(), plans[20].Id);
  QTreeWidget* changes = Changes(window);
  ASSERT_EQ(changes->topLevelItemCount(), 7);
  const QStringList expected[] = {
      {QStringLiteral("1"), QStringLiteral("move"), QStringLiteral("/In/Band20/song20-0.mp3"),
       QStringLiteral("/Out/Band/song20-0.mp3"), QString(), QStringLiteral("done; artist unknown")},
      {QStringLiteral("2"), QStringLiteral("move"), QStringLiteral("/In/Band20/song20-1.mp3"),
       QStringLiteral("/Out/Band/song20-1.mp3"), QString(), QStringLiteral("done")},
      {QStringLiteral("3"), QStringLiteral("move"), QStringLiteral("/In/Band20/song20-2.mp3"),
       QStringLiteral("/Out/Band/song20-2.mp3"), QString(), QStringLiteral("done")},
      {QStringLiteral("4"), QStringLiteral("move to Deleted"), QStringLiteral("/In/Band20/bad.mp3"),
       QStringLiteral("/Out/Deleted/bad.mp3"), QString(), QStringLiteral("done")},
      {QStringLiteral("5"), QStringLiteral("move"), QStringLiteral("/In/Band20/cover.jpg"),
       QStringLiteral("/Out/Band/cover.jpg"), QString(), QStringLiteral("done; rest file")},
      {QStringLiteral("6"), QStringLiteral("tag save"), QStringLiteral("/In/Band20/song-tagged.mp3"), QString(),
       QStringLiteral("id3v2: old tag of 1034 bytes kept, new in the file"), QStringLiteral("done")},
      {QStringLiteral("7"), QStringLiteral("move"), QStringLiteral("/In/Band20/held.mp3"),
       QStringLiteral("/Out/Band/held.mp3"), QString(), QStringLiteral("failed: the target folder is read-only")},
  };
  for (int row = 0; row < 7; ++row) EXPECT_EQ(Row(changes->topLevelItem(row)), expected[row]) << "row " << row;

  // A refresh keeps the run open; ShowRun opens another by its ID.
  window.Refresh();
  EXPECT_EQ(Changes(window)->topLevelItemCount(), 7);
  EXPECT_EQ(runs->currentItem()->text(0), Text(plans[20].Id));
  window.ShowRun(plans[3].Id);
  EXPECT_EQ(runs->currentItem()->text(0), Text(plans[3].Id));
  EXPECT_EQ(Changes(window)->topLevelItemCount(), 3); // one song, a tag, a failed move
  window.findChild<QPushButton*>(QStringLiteral("bUndoRun"))->click();
  EXPECT_EQ(undone, plans[3].Id);
}

TEST_F(HistoryWindowTest, TheSearchKeepsTheRunsThatChangedAFileNamedLikeIt) {
  const std::vector<RunPlan> plans = WriteRuns(40);
  HistoryWindow window(Folder());
  window.show();
  auto* search = window.findChild<QLineEdit*>(QStringLiteral("txtSearch"));
  QTreeWidget* runs = Runs(window);
  auto* status = window.findChild<QLabel*>(QStringLiteral("lblStatus"));
  struct Case {
    const char* text;
    std::vector<int> runs; // newest first
  };
  for (const Case& row : {Case{"SONG17-", {17}}, Case{"band3/", {3}},
                          Case{"song1", {19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 1}}, Case{"nowhere.ogg", {}}}) {
    search->setText(QString::fromUtf8(row.text));
    QList<std::string> shown;
    for (int i = 0; i < runs->topLevelItemCount(); ++i) shown << runs->topLevelItem(i)->text(0).toStdString();
    QList<std::string> wanted;
    for (const int i : row.runs) wanted << plans[static_cast<std::size_t>(i)].Id;
    EXPECT_EQ(shown, wanted) << row.text;
    EXPECT_EQ(status->text(), QStringLiteral("%1 of 40 run(s) changed a file named like \"%2\"")
                                  .arg(row.runs.size())
                                  .arg(QString::fromUtf8(row.text)));
  }
  search->clear();
  EXPECT_EQ(runs->topLevelItemCount(), 40);
}

// A real filing pass from the main window: "History" opens the window, which
// follows the pass, opens the song's folder and takes the run back.
// "Undo this file" takes back the selected song alone; "Undo run" the rest.
TEST_F(HistoryWindowTest, UndoFileAndUndoRunFromTheHistoryPutTheSongsBack) {
  auto path = [this](const char* relative) { return QString::fromStdString(m_home.Path(relative).native()); };
  for (const char* folder : {"lists", "in/Rock", "out"}) ASSERT_TRUE(QDir().mkpath(path(folder)));
  QFile removeList(path("lists/RemoveList.txt"));
  ASSERT_TRUE(removeList.open(QIODevice::WriteOnly));
  removeList.close();
  WriteSettingsString(QStringLiteral("CheckDir"), path("in/"));
  WriteSettingsString(QStringLiteral("ProcessedDir"), path("out/"));
  auto windows = std::make_unique<DesktopWindows>();
  MainWindow& main = windows->frmMain;
  main.Watch().ListFolders = {path("lists").toStdString()};
  main.Watch().SettleSeconds = 0;
  QList<QUrl> opened;
  main.OpenUrl = [&opened](const QUrl& url) { opened << url; };
  main.show();
  ASSERT_TRUE(main.Watch().StartupDone());

  main.findChild<QToolButton*>(QStringLiteral("bHistory"))->click();
  auto* history = main.findChild<HistoryWindow*>();
  ASSERT_NE(history, nullptr);
  ASSERT_TRUE(history->isVisible());
  QTreeWidget* runs = Runs(*history);
  EXPECT_EQ(runs->topLevelItemCount(), 0);

  ASSERT_TRUE(
      QFile::copy(QStringLiteral(SORVANTO_FIXTURES "/mpeg/cbr128_plain.mp3"), path("in/Rock/01 - band - song.mp3")));
  ASSERT_TRUE(
      QFile::copy(QStringLiteral(SORVANTO_FIXTURES "/mpeg/cbr128_plain.mp3"), path("in/Rock/02 - band - tune.mp3")));
  main.Watch().Tick();
  ASSERT_TRUE(QFile::exists(path("out/Rock/Band - Song.mp3")));
  // The pass's end refreshed the open window.
  ASSERT_EQ(runs->topLevelItemCount(), 1);
  EXPECT_EQ(runs->topLevelItem(0)->text(2), QStringLiteral("2"));

  main.ShowHistory(runs->topLevelItem(0)->text(0).toStdString());
  QTreeWidget* changes = Changes(*history);
  QTreeWidgetItem* move = nullptr;
  for (int row = 0; row < changes->topLevelItemCount(); ++row)
    if (changes->topLevelItem(row)->text(2) == path("in/Rock/01 - band - song.mp3")) move = changes->topLevelItem(row);
  ASSERT_NE(move, nullptr);
  EXPECT_EQ(move->text(3), path("out/Rock/Band - Song.mp3"));
  changes->setCurrentItem(move);
  history->findChild<QPushButton*>(QStringLiteral("bOpenFolder"))->click();
  EXPECT_EQ(opened, QList<QUrl>{QUrl::fromLocalFile(path("out/Rock"))});

  auto* undoFile = history->findChild<QPushButton*>(QStringLiteral("bUndoFile"));
  ASSERT_TRUE(undoFile->isEnabled());
  {
    MessageBoxAnswerer yes(QMessageBox::Yes);
    undoFile->click();
    EXPECT_EQ(yes.texts.size(), 1);
  }
  EXPECT_TRUE(QFile::exists(path("in/Rock/01 - band - song.mp3")));
  EXPECT_FALSE(QFile::exists(path("out/Rock/Band - Song.mp3")));
  EXPECT_TRUE(QFile::exists(path("out/Rock/Band - Tune.mp3")));

  MessageBoxAnswerer yes(QMessageBox::Yes);
  auto* undo = history->findChild<QPushButton*>(QStringLiteral("bUndoRun"));
  ASSERT_TRUE(undo->isEnabled());
  undo->click();
  EXPECT_EQ(yes.texts.size(), 1);
  EXPECT_TRUE(QFile::exists(path("in/Rock/02 - band - tune.mp3")));
  EXPECT_FALSE(QFile::exists(path("out/Rock/Band - Tune.mp3")));
  ASSERT_EQ(runs->topLevelItemCount(), 1);
  EXPECT_EQ(runs->topLevelItem(0)->text(7), QStringLiteral("undone"));
  EXPECT_FALSE(undo->isEnabled());
  // Opened again, the folder is where the song is now.
  opened.clear();
  for (int row = 0; row < changes->topLevelItemCount(); ++row)
    if (changes->topLevelItem(row)->text(2) == path("in/Rock/01 - band - song.mp3"))
      changes->setCurrentItem(changes->topLevelItem(row));
  history->findChild<QPushButton*>(QStringLiteral("bOpenFolder"))->click();
  EXPECT_EQ(opened, QList<QUrl>{QUrl::fromLocalFile(path("in/Rock"))});
}

} // namespace
