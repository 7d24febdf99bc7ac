// "Correct…": the dialog filled in with the names a filed file has now, and Ok
// giving the file the names typed, as a run of the journal.

#include "GuiTestSupport.h"
#include "support/TempHome.h"

#include "gui/CorrectDialog.h"
#include "journal/Journal.h"
#include "journal/JournalRuns.h"
#include "settings/CheckedSettings.h"
#include "settings/Settings.h"
#include "watch/Host.h"
#include "watch/WatchCycle.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

namespace fs = std::filesystem;

namespace {

// A Host that shows nothing and never waits on a person. Log lines, messages and errors are
// gathered in log. Read errors are answered with Ignore, and ConfirmUndo always declines.
class QuietHost : public Host {
public:
  void WriteLog(LogState, const QString& message) override { log << message; }
  void AddDeleted(const QString&) override {}
  void AddUnknown(const QString&) override {}
  void SetEyes(bool, bool, EyeColor) override {}
  void ProcessEvents() override {}
  ReadErrorAnswer AnswerReadError(const QString&) override { return ReadErrorAnswer::Ignore; }
  void ShowMessage(const QString& text) override { log << text; }
  void ShowError(const QString& text) override { log << text; }
  void ReportDryRun(const DryRunFile&) override {}
  bool ConfirmUndo(const QString&) override { return false; }
  // Joined into the failure message when CorrectWithDialog gives no result, so the reason it
  // refused shows up.
  QStringList log;
};

// Each test gets a temporary home with an In/ and an Out/ folder. A fixture mp3 is already filed
// in Out as "U - One.mp3", and the settings are saved and then read back through the checks.
class CorrectDialogTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(m_home.IsValid());
    out = m_home.Path("Out/");
    fs::create_directories(m_home.Path("In"));
    fs::create_directories(out);
    filed = out / "U - One.mp3";
    fs::copy_file(fs::path(SORVANTO_FIXTURES) / "mpeg/cbr128.mp3", filed);
    Settings stored;
    stored.CheckDir = QString::fromStdString(m_home.Path("In/").native());
    stored.ProcessedDir = QString::fromStdString(out.native());
    // SaveSettings returns an optional error, and an empty optional means the save worked.
    EXPECT_FALSE(stored.SaveSettings().has_value());
    QString refusal;
    // ReadCheckedSettings returns no value and fills refusal when it rejects the settings.
    // value_or keeps the test running so the next check can print the refusal.
    settings = ReadCheckedSettings({}, &refusal).value_or(CheckedSettings());
    EXPECT_TRUE(refusal.isEmpty()) << refusal.toStdString();
  }

  fs::path out, filed;
  CheckedSettings settings;
  QuietHost host;

private:
  TempHome m_home;
};

// The dialog is expected to show artist "U" and title "One", matching the filed name, with no
// album and track 0.
TEST_F(CorrectDialogTest, IsFilledInWithTheNamesTheFileHasNow) {
  CorrectDialog dialog(filed, CurrentNames(filed, settings));
  EXPECT_EQ(dialog.edtArtist->text(), QStringLiteral("U"));
  EXPECT_EQ(dialog.edtTitle->text(), QStringLiteral("One"));
  EXPECT_EQ(dialog.edtAlbum->text(), QString());
  EXPECT_EQ(dialog.spnTrack->value(), 0);
  EXPECT_TRUE(dialog.OKButton->isEnabled());
  // A song keeps a title; a file that cannot be read offers nothing to change.
  dialog.edtTitle->clear();
  // An empty title disables Ok at once, without any other action.
  EXPECT_FALSE(dialog.OKButton->isEnabled());
  // A path that does not exist still builds a dialog, but its Ok starts out disabled.
  CorrectDialog unread(out / "gone.mp3", CurrentNames(out / "gone.mp3", settings));
  EXPECT_FALSE(unread.OKButton->isEnabled());
  EXPECT_TRUE(CanCorrect(QString::fromStdString(filed.native()), settings));
  // The processed folder itself cannot be corrected, only a file inside it.
  EXPECT_FALSE(CanCorrect(QString::fromStdString(out.native()), settings));
}

// The dialog runs modally inside CorrectWithDialog, so WhenModal must be set up first. Its timer
// edits the fields and presses Ok once the dialog's event loop is running.
TEST_F(CorrectDialogTest, OkRenamesAndRetagsAsOneRun) {
  WatchCycle watch(host, settings);
  WhenModal([] {
    auto* dialog = dynamic_cast<CorrectDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    dialog->edtArtist->setText(QStringLiteral("U2"));
    dialog->edtAlbum->setText(QStringLiteral("Achtung Baby"));
    dialog->spnTrack->setValue(3);
    dialog->OKButton->click();
  });
  // A null parent is passed. The result holds the file's new path, or is empty with the reason
  // written to host.log.
  const auto moved = CorrectWithDialog(nullptr, filed, settings, host, watch);
  ASSERT_TRUE(moved.has_value()) << host.log.join(QLatin1Char('\n')).toStdString();
  // The file is renamed from the new artist and the unchanged title, and the album and track go
  // into its tags only.
  EXPECT_EQ(*moved, out / "U2 - One.mp3");
  EXPECT_EQ(CurrentNames(*moved, settings),
            (CorrectedNames{QStringLiteral("U2"), QStringLiteral("One"), QStringLiteral("Achtung Baby"), 3}));
  // The last run in the journal is tagged "correct", so the rename and retag were recorded as one
  // run.
  const auto runs = CollectRuns(Journal().Read().Records);
  ASSERT_FALSE(runs.empty());
  EXPECT_EQ(runs.back().By, "correct");
}

} // namespace
