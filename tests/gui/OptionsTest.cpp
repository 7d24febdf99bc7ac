/*
 * Tests the options dialog over a temporary home. SetUp writes the two folder settings, loads them
 * into a Settings store, derives the CheckedSettings the watch would use, keeps a copy of it as
 * the state before opening, and shows an OptionsDialog bound to the store and that
 * CheckedSettings. Each test finds widgets by object name, edits them, clicks "Ok" or "Cancel",
 * and then compares the fields, the store, the CheckedSettings and what ReadSettingsString reads
 * back from the file. Message boxes met during a click are answered by a MessageBoxAnswerer, whose
 * texts are compared with the expected messages. A separate parameterised suite checks the Exec
 * value built for the autostart entry.
 */
#include "GuiTestSupport.h"
#include "support/TempHome.h"

#include "gui/Autostart.h"
#include "gui/OptionsDialog.h"
#include "settings/CheckedSettings.h"
#include "settings/Settings.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <memory>

namespace {

// The options dialog over a store loaded from a temporary settings file.
class OptionsTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(m_home.IsValid());
    ASSERT_TRUE(QDir().mkpath(Path("Music")));
    // The folders are written without a trailing slash; later checks expect the fields and the
    // store to show them with one, while the file keeps them without until an accepted "Ok".
    WriteSettingsString(QStringLiteral("CheckDir"), Path("in"));
    WriteSettingsString(QStringLiteral("ProcessedDir"), Path("out"));
    m_store.LoadSettings();
    // From gives an optional; if the check fails, a default-constructed CheckedSettings is used so
    // the dialog can still be built.
    m_checked = CheckedSettings::From(m_store, nullptr).value_or(CheckedSettings());
    // Snapshot compared after a refused "Ok" or a "Cancel", to show that only an accepted "Ok"
    // changes what the watch uses.
    m_started = m_checked;
    m_dialog = std::make_unique<OptionsDialog>(m_store, m_checked);
    m_dialog->show();
  }

  // Joins the temporary root, a '/' and the relative part as given, so Path("in/") keeps its slash
  // and Path("") is the root followed by '/'.
  QString Path(const QString& relative) const {
    return QString::fromStdString(m_home.Root().native()) + QLatin1Char('/') + relative;
  }
  QString Path(const char* relative) const { return Path(QLatin1String(relative)); }
  QLineEdit* Field(const char* name) { return Find<QLineEdit>(name); }
  QCheckBox* Switch(const char* name) { return Find<QCheckBox>(name); }
  template <typename T>
  T* Find(const char* name) {
    // Searches every descendant, not only direct children. When no widget has that name, a failure
    // naming it is recorded and the null pointer is returned.
    T* child = m_dialog->findChild<T*>(QLatin1String(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
  }

  TempHome m_home;
  Settings m_store;
  // What the watch uses, and what it had before the dialog opened.
  CheckedSettings m_checked;
  CheckedSettings m_started;
  // Declared last, so it is destroyed before m_checked and m_store, which it holds on to.
  std::unique_ptr<OptionsDialog> m_dialog;
};

TEST_F(OptionsTest, ControlsCaptionsHintsAndDefaults) {
  EXPECT_EQ(m_dialog->windowTitle(), QStringLiteral("Options"));
  // The title bar must offer no close button.
  EXPECT_FALSE(m_dialog->windowFlags() & Qt::WindowCloseButtonHint);
  auto* tabs = Find<QTabWidget>("pgcOptions");
  ASSERT_EQ(tabs->count(), 3);
  EXPECT_EQ(tabs->tabText(0), QStringLiteral("Main"));
  EXPECT_EQ(tabs->tabText(1), QStringLiteral("Quality"));
  EXPECT_EQ(tabs->tabText(2), QStringLiteral("File-Naming"));

  struct Check {
    const char* name;
    const char* caption;
    int tab;
    bool defaultOn; // with a settings file holding only the two folders
  };
  // Only chkNotifications starts ticked. Tab indexes follow the order checked above: 0 Main, 1
  // Quality, 2 File-Naming.
  for (const Check& check :
       {Check{"chkFixID3Data", "fix id3v1/2 data", 0, false},
        Check{"chkMoveRestFiles", "Move all rest files, too", 0, false},
        Check{"chkIgnoreArtistBuildFromTitle", "Ignore Artist Build from Title", 0, false},
        Check{"chkCreateUndoFile", "Create Undo-File", 0, false},
        Check{"chkForceFilenameRecogn", "Force Filename Recognition instead of reading ID3v1/ID3v2", 0, false},
        Check{"chkNotifications", "Notify at the end of each pass", 0, true},
        Check{"chkAutostart", "Start with the desktop session", 0, false},
        Check{"chkDontDelete", "Move files instead of moving to recycle bin (when detected as bad quality)", 1, false},
        Check{"chkCheck4Errors", "Quality Check", 1, false}}) {
    QCheckBox* box = Switch(check.name);
    EXPECT_EQ(box->text(), QLatin1String(check.caption));
    // isAncestorOf accepts any depth, so a box inside a group box on the tab still passes.
    EXPECT_TRUE(tabs->widget(check.tab)->isAncestorOf(box)) << check.name;
    EXPECT_EQ(box->isChecked(), check.defaultOn) << check.name;
  }
  EXPECT_EQ(Switch("chkMoveRestFiles")->toolTip(),
            QStringLiteral("Move all files left in the folder so the folder in the incoming directory can be deleted"));
  EXPECT_EQ(Switch("chkCreateUndoFile")->toolTip(),
            QStringLiteral("Creates an undofile to recover the filenames (not ID3!!) of the files."));

  struct Edit {
    const char* name;
    int tab;
    QString value;
  };
  // The folder fields show the stored folders with a slash added. The other fields hold their
  // defaults, because the file holds only the two folders.
  for (const Edit& edit :
       {Edit{"edCheckPath", 0, Path("in/")}, Edit{"edProcessedPath", 0, Path("out/")},
        Edit{"edUnknownArtist", 0, QStringLiteral("Unknown")}, Edit{"txtCustUnknown", 0, QStringLiteral("Unknown")},
        Edit{"edMinFrequence", 1, QStringLiteral("44100")}, Edit{"edMinKBps", 1, QStringLiteral("96")},
        Edit{"edMaxErrorsPercentage", 1, QStringLiteral("2")},
        Edit{"edFileNaming", 2, QStringLiteral("%ARTIST% - %TITLE%")}}) {
    EXPECT_EQ(Field(edit.name)->text(), edit.value) << edit.name;
    EXPECT_TRUE(tabs->widget(edit.tab)->isAncestorOf(Field(edit.name))) << edit.name;
  }
  EXPECT_EQ(Field("edMaxErrorsPercentage")->maxLength(), 5);
  auto* group = Find<QGroupBox>("grpQuality");
  EXPECT_EQ(group->title(), QStringLiteral(" Quality Specifications "));
  for (const char* inGroup : {"edMinFrequence", "edMinKBps", "edMaxErrorsPercentage"}) {
    EXPECT_TRUE(group->isAncestorOf(Field(inGroup))) << inGroup;
  }
  EXPECT_TRUE(group->isAncestorOf(Switch("chkCheck4Errors")));
  auto* note = Find<QPlainTextEdit>("mmoVariables");
  EXPECT_TRUE(note->isReadOnly());
  // Splitting on '\n' turns the blank line after the heading into an empty entry.
  EXPECT_EQ(note->toPlainText().split(QLatin1Char('\n')),
            QStringList({QStringLiteral("Possible variables:"), QString(), QStringLiteral("%TITLE%"),
                         QStringLiteral("%TRACK%"), QStringLiteral("%ARTIST%"), QStringLiteral("%ALBUM%"),
                         QStringLiteral("%ALBUMARTIST%"), QStringLiteral("%YEAR%"), QStringLiteral("%DISC%"),
                         QStringLiteral("%GENRE%")}));
  EXPECT_EQ(Find<QPushButton>("bOK")->text(), QStringLiteral("Ok"));
  EXPECT_EQ(Find<QPushButton>("bCancel")->text(), QStringLiteral("Cancel"));
  EXPECT_EQ(Find<QPushButton>("bBrowseIncomingDir")->text(), QStringLiteral("..."));
}

// One refused "Ok". Paths are relative to the temporary root. The two number fields default to
// valid values, so each row breaks only the field it names.
struct Refusal {
  const char* name;
  const char* incoming;
  const char* processed;
  const char* percentage;
  QString message; // empty: the directories' message
  const char* minFrequence = "44100";
  const char* minKBps = "96";
};

// Each row gets a fresh SetUp from OptionsTest: a new store, new settings and a new dialog.
class OkRefuses : public OptionsTest, public ::testing::WithParamInterface<Refusal> {};

// A refused "Ok" shows the message, keeps the dialog open and saves nothing; the
// directory fields keep the trailing "/" the check gave them.
TEST_P(OkRefuses, ShowsTheMessageAndStaysOpen) {
  const Refusal& row = GetParam();
  Field("edCheckPath")->setText(Path(row.incoming));
  Field("edProcessedPath")->setText(Path(row.processed));
  Field("edMaxErrorsPercentage")->setText(QLatin1String(row.percentage));
  Field("edMinFrequence")->setText(QLatin1String(row.minFrequence));
  Field("edMinKBps")->setText(QLatin1String(row.minKBps));
  MessageBoxAnswerer answerer;
  Find<QPushButton>("bOK")->click();

  // Rows with an empty message expect the shared directories message.
  QString expected = row.message.isEmpty() ? kSameDirectoriesMessage : row.message;
  // Expected messages are written with '\r' between their lines; the box is expected to show '\n'
  // there.
  expected.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  EXPECT_EQ(answerer.texts, QStringList{expected});
  EXPECT_TRUE(m_dialog->isVisible());
  // A result of 0 is QDialog::Rejected, so the dialog was not accepted.
  EXPECT_EQ(m_dialog->result(), 0);
  EXPECT_EQ(m_store.CheckDir, Path("in/"));
  EXPECT_EQ(m_checked, m_started);
  EXPECT_EQ(ReadSettingsString(QStringLiteral("CheckDir")), Path("in"));
  // The key was never saved, so reading it gives an empty string.
  EXPECT_EQ(ReadSettingsString(QStringLiteral("MaxErrorsPercentage")), QString());
  // The check has already added the slash, even though "Ok" was refused.
  EXPECT_TRUE(Field("edCheckPath")->text().endsWith(QLatin1Char('/')));
}

// Examples: "Music" against "music/" is refused because case is ignored, and "x/../Music/sorted"
// is refused because it resolves inside Music. "1000" gets the same wording as letters, and "96.5"
// fails the whole-number check. Each row's name becomes the test name, so names must be unique
// identifiers.
INSTANTIATE_TEST_SUITE_P(
    Options, OkRefuses,
    ::testing::Values(
        Refusal{"EqualIgnoringCase", "Music", "music/", "2", {}}, Refusal{"Equal", "Music/", "Music", "2", {}},
        Refusal{"ProcessedInsideIncoming", "Music", "Music/sorted/", "2", {}},
        Refusal{"ProcessedInsideIncomingThroughDots", "Music", "x/../Music/sorted", "2", {}},
        Refusal{"PercentageNotANumber", "Music", "Music2", "two",
                QStringLiteral(
                    "'two' is not a valid floating point value\rin the field for the largest share of errors (%)")},
        Refusal{"PercentageTooLarge", "Music", "Music2", "1000",
                QStringLiteral(
                    "'1000' is not a valid floating point value\rin the field for the largest share of errors (%)")},
        Refusal{"MinFrequenceNotAWholeNumber", "Music", "Music2", "2",
                QStringLiteral("'abc' is not a valid integer value\rin the field for the lowest sample rate (Hz)"),
                "abc"},
        Refusal{"MinKBpsNotAWholeNumber", "Music", "Music2", "2",
                QStringLiteral("'96.5' is not a valid integer value\rin the field for the lowest bit rate (kbit/s)"),
                "44100", "96.5"}),
    [](const ::testing::TestParamInfo<Refusal>& param) { return std::string(param.param.name); });

TEST_F(OptionsTest, OkSavesFoldersWithTheirTrailingSlashAndCloses) {
  Field("edCheckPath")->setText(Path("Music"));
  Field("edProcessedPath")->setText(Path("Music2"));
  Field("edMaxErrorsPercentage")->setText(QStringLiteral("2.5"));
  Switch("chkMoveRestFiles")->setChecked(true);
  Switch("chkNotifications")->setChecked(false);
  MessageBoxAnswerer answerer;
  Find<QPushButton>("bOK")->click();
  EXPECT_TRUE(answerer.texts.isEmpty());
  EXPECT_FALSE(m_dialog->isVisible());
  EXPECT_EQ(m_dialog->result(), QDialog::Accepted);
  EXPECT_EQ(ReadSettingsString(QStringLiteral("CheckDir")), Path("Music/"));
  EXPECT_EQ(ReadSettingsString(QStringLiteral("ProcessedDir")), Path("Music2/"));
  EXPECT_EQ(ReadSettingsString(QStringLiteral("MoveRestFiles")), QStringLiteral("1"));
  // The watch is given them checked and converted: they apply from the next file on.
  EXPECT_EQ(m_store.CheckDir, Path("Music/"));
  EXPECT_TRUE(m_store.MoveRestFiles);
  // The checked copy holds a std::filesystem::path, while the store holds a QString.
  EXPECT_EQ(m_checked.CheckDir, std::filesystem::path(Path("Music/").toStdString()));
  EXPECT_TRUE(m_checked.MoveRestFiles);
  EXPECT_EQ(ReadSettingsString(QStringLiteral("Notifications")), QStringLiteral("0"));
  EXPECT_FALSE(m_checked.Notifications);
  // The typed percentage "2.5" is held here as 250, a factor of 100 over the percentage.
  EXPECT_EQ(m_checked.ErrorThreshold, 250);
}

// A preset fills the folders and the file naming together; the combo shows the
// preset the two fields hold, and none once they are edited away from it.
TEST_F(OptionsTest, LayoutPresetsFillBothTemplatesAndOkSavesThem) {
  auto* presets = Find<QComboBox>("cmbLayoutPreset");
  ASSERT_EQ(presets->count(), 3);
  EXPECT_EQ(presets->itemText(0), QStringLiteral("Keep the incoming folders"));
  EXPECT_EQ(presets->currentIndex(), 0); // the defaults are the first preset
  EXPECT_EQ(Field("edLibraryLayout")->text(), QString());
  EXPECT_FALSE(Field("edLibraryLayout")->toolTip().isEmpty());

  // The last row goes back to preset 0, which checks that a preset also resets the file naming,
  // not only the layout.
  const struct {
    int index;
    const char* layout;
    const char* naming;
  } rows[] = {{1, "%ALBUMARTIST%/%ALBUM%", "%TRACK% - %TITLE%"},
              {2, "%ALBUMARTIST% - %ALBUM% (%YEAR%)", "%TRACK% - %TITLE%"},
              {0, "", "%ARTIST% - %TITLE%"}};
  for (const auto& row : rows) {
    presets->setCurrentIndex(row.index);
    // setCurrentIndex does not emit activated, which Qt sends only for a user's choice, so the
    // test emits it itself.
    emit presets->activated(row.index);
    EXPECT_EQ(Field("edLibraryLayout")->text(), QLatin1String(row.layout)) << row.index;
    EXPECT_EQ(Field("edFileNaming")->text(), QLatin1String(row.naming)) << row.index;
  }
  emit presets->activated(1);
  Field("edFileNaming")->setText(QStringLiteral("%TRACK%. %TITLE%"));
  // setText does not emit textEdited, so the signal is sent by hand. The combo then leaves the
  // preset and shows none (-1).
  emit Field("edFileNaming")->textEdited(Field("edFileNaming")->text());
  EXPECT_EQ(presets->currentIndex(), -1);

  MessageBoxAnswerer answerer;
  Find<QPushButton>("bOK")->click();
  EXPECT_TRUE(answerer.texts.isEmpty());
  // The layout from preset 1 and the hand-edited naming are saved together.
  EXPECT_EQ(ReadSettingsString(QStringLiteral("LibraryLayout")), QStringLiteral("%ALBUMARTIST%/%ALBUM%"));
  EXPECT_EQ(ReadSettingsString(QStringLiteral("FileNaming")), QStringLiteral("%TRACK%. %TITLE%"));
  EXPECT_EQ(m_checked.LibraryLayout, QStringLiteral("%ALBUMARTIST%/%ALBUM%"));
}

// The album wait: a small number field beside the folders, with its tooltip;
// "Ok" stores a whole number of minutes and refuses anything else.
TEST_F(OptionsTest, AlbumWaitIsANumberOfMinutesThatOkChecksAndSaves) {
  QLineEdit* wait = Field("edAlbumWaitMinutes");
  EXPECT_EQ(wait->text(), QStringLiteral("10"));
  EXPECT_FALSE(wait->toolTip().isEmpty());
  // Tab index 2 is "File-Naming".
  EXPECT_TRUE(Find<QTabWidget>("pgcOptions")->widget(2)->isAncestorOf(wait));

  wait->setText(QStringLiteral("-5"));
  {
    MessageBoxAnswerer answerer;
    Find<QPushButton>("bOK")->click();
    EXPECT_EQ(
        answerer.texts,
        QStringList{QStringLiteral("AlbumWaitMinutes takes a whole number of minutes from 0 to 10080, not \"-5\"")});
    EXPECT_TRUE(m_dialog->isVisible());
  }
  // Zero is the lowest value accepted.
  wait->setText(QStringLiteral("0"));
  MessageBoxAnswerer answerer;
  Find<QPushButton>("bOK")->click();
  EXPECT_TRUE(answerer.texts.isEmpty());
  EXPECT_EQ(ReadSettingsString(QStringLiteral("AlbumWaitMinutes")), QStringLiteral("0"));
  EXPECT_EQ(m_checked.AlbumWaitMinutes, 0);
}

// "When a song arrives twice": three plain entries over the three words of
// Duplicates, explained by the tooltip; "Ok" stores the word chosen, and the
// dialog shows what is stored.
TEST_F(OptionsTest, DuplicatesIsAChoiceOfThreeThatOkSaves) {
  auto* duplicates = Find<QComboBox>("cmbDuplicates");
  EXPECT_TRUE(Find<QTabWidget>("pgcOptions")->widget(0)->isAncestorOf(duplicates));
  QStringList entries;
  for (int i = 0; i < duplicates->count(); ++i) entries << duplicates->itemText(i);
  EXPECT_EQ(entries, QStringList({QStringLiteral("Keep both"), QStringLiteral("Keep the better copy"),
                                  QStringLiteral("Ask me")}));
  EXPECT_EQ(duplicates->currentIndex(), 0);
  // The tooltip must explain each entry as "<entry>:".
  for (const QString& entry : entries)
    EXPECT_TRUE(duplicates->toolTip().contains(entry + QLatin1Char(':'))) << entry.toStdString();

  // Each row pairs a combo index with the word stored in the file and the policy handed to the
  // watch.
  const struct {
    int index;
    const char* stored;
    DuplicatePolicy policy;
  } rows[] = {{2, "ask", DuplicatePolicy::Ask},
              {1, "better", DuplicatePolicy::KeepBetter},
              {0, "keep", DuplicatePolicy::KeepBoth}};
  for (const auto& row : rows) {
    // Each accepted "Ok" hides the dialog, so it is shown again before the next row.
    m_dialog->show();
    duplicates->setCurrentIndex(row.index);
    MessageBoxAnswerer answerer;
    Find<QPushButton>("bOK")->click();
    EXPECT_TRUE(answerer.texts.isEmpty());
    EXPECT_EQ(ReadSettingsString(QStringLiteral("Duplicates")), QLatin1String(row.stored));
    EXPECT_EQ(m_checked.Duplicates, row.policy);
  }
  WriteSettingsString(QStringLiteral("Duplicates"), QStringLiteral("ask"));
  // LoadSettings rereads the file, and the combo follows the stored word.
  m_dialog->LoadSettings();
  EXPECT_EQ(duplicates->currentIndex(), 2);
}

// "Cancel" discards every edit and reloads the store from the settings file,
// including what changed there since the dialog opened; what the watch uses
// stays as it was (only "Ok" gives it settings).
TEST_F(OptionsTest, CancelRestoresEveryFieldAndTheThreshold) {
  Settings stored;
  stored.CheckDir = Path("in/");
  stored.ProcessedDir = Path("out/");
  stored.MinFrequence = QStringLiteral("32000");
  stored.MinKBps = QStringLiteral("128");
  stored.MaxErrorsPercentage = QStringLiteral("3.25");
  stored.FileNaming = QStringLiteral("%TRACK% %TITLE%");
  stored.CustUnknown = QStringLiteral("Various");
  stored.UnknownArtist = QStringLiteral("Nobody");
  stored.DontDelete = true;
  stored.Check4Errors = false;
  stored.ForceFilenameRecogn = true;
  stored.MoveRestFiles = false;
  stored.IgnoreArtistBuildFromTitle = true;
  stored.FixID3Data = false;
  stored.CreateUndoFile = true;
  ASSERT_FALSE(stored.SaveSettings());
  // Pulls the newly written file into both the store and the fields.
  m_dialog->LoadSettings();
  EXPECT_EQ(m_store.MaxErrorsPercentage, QStringLiteral("3.25"));

  const char* fields[] = {"edCheckPath",           "edProcessedPath", "edMinFrequence", "edMinKBps",
                          "edMaxErrorsPercentage", "edFileNaming",    "txtCustUnknown", "edUnknownArtist"};
  const char* switches[] = {"chkDontDelete",
                            "chkCheck4Errors",
                            "chkForceFilenameRecogn",
                            "chkMoveRestFiles",
                            "chkIgnoreArtistBuildFromTitle",
                            "chkFixID3Data",
                            "chkCreateUndoFile",
                            "chkNotifications"};
  // Holds the field texts followed by the switch states, as "0" or "1", in the order of the two
  // arrays.
  QStringList before;
  for (const char* name : fields) {
    before << Field(name)->text();
    Field(name)->setText(QStringLiteral("77"));
  }
  for (const char* name : switches) {
    before << QString::number(Switch(name)->isChecked());
    Switch(name)->toggle();
  }
  // The file changes while the dialog is open. Index 4 is edMaxErrorsPercentage in fields, and
  // "Cancel" reloads from the file, so 4.5 is expected there.
  WriteSettingsString(QStringLiteral("MaxErrorsPercentage"), QStringLiteral("4.5"));
  before[4] = QStringLiteral("4.5");

  Find<QPushButton>("bCancel")->click();
  EXPECT_FALSE(m_dialog->isVisible());
  QStringList after;
  for (const char* name : fields) {
    after << Field(name)->text();
  }
  for (const char* name : switches) {
    after << QString::number(Switch(name)->isChecked());
  }
  EXPECT_EQ(after, before);
  EXPECT_EQ(m_store.MaxErrorsPercentage, QStringLiteral("4.5"));
  EXPECT_EQ(m_checked, m_started);
  EXPECT_EQ(m_store.MinKBps, QStringLiteral("128"));
  EXPECT_TRUE(m_store.CreateUndoFile);
  EXPECT_FALSE(m_store.Check4Errors);
}

TEST_F(OptionsTest, BrowseButtonsUseTheirTitlesPreselectAndAddTheSlash) {
  ASSERT_TRUE(QDir().mkpath(Path("in")));
  QStringList asked;
  QString answer;
  // Replaces the folder picker. It records the title and starting folder, and returns answer; an
  // empty answer stands for a cancelled picker.
  m_dialog->BrowseFolder = [&](const QString& title, const QString& start) {
    asked << title << start;
    return answer;
  };
  answer = Path("Music");
  Find<QPushButton>("bBrowseIncomingDir")->click();
  // The incoming field held Path("in/"), so that is the starting folder. The chosen "Music" comes
  // back with a slash added.
  EXPECT_EQ(asked, QStringList({QStringLiteral("Please select input directory"), Path("in/")}));
  EXPECT_EQ(Field("edCheckPath")->text(), Path("Music/"));

  // A field naming no existing folder preselects the nearest one above it that
  // exists; an empty field preselects nothing; cancelling leaves the field.
  for (const auto& [text, start] : {std::pair{Path("in/not/yet"), Path("in/")}, std::pair{Path("nowhere"), Path("")},
                                    std::pair{QString(), QString()}}) {
    asked.clear();
    // An empty answer means cancelling, so the field must keep the text it had.
    answer.clear();
    Field("edProcessedPath")->setText(text);
    Find<QPushButton>("bBrowseProcessedDir")->click();
    EXPECT_EQ(asked, QStringList({QStringLiteral("Please select output directory"), start})) << text.toStdString();
    EXPECT_EQ(Field("edProcessedPath")->text(), text);
  }
}

// Every field says what it is for; the number fields refuse letters as they are
// typed; the naming preview follows both templates.
TEST_F(OptionsTest, FieldsExplainThemselvesRefuseLettersAndPreviewTheName) {
  // Covers every line edit, check box and combo box in the dialog, including ones no other test
  // names.
  for (QWidget* field : m_dialog->findChildren<QWidget*>()) {
    if (qobject_cast<QLineEdit*>(field) || qobject_cast<QCheckBox*>(field) || qobject_cast<QComboBox*>(field)) {
      EXPECT_FALSE(field->toolTip().isEmpty()) << field->objectName().toStdString();
    }
  }
  EXPECT_EQ(Find<QLabel>("lblNamingPreview")->text(),
            QStringLiteral("Example: <incoming folder>/Miles Davis - So What.mp3"));
  for (const char* name : {"edMinKBps", "edMinFrequence", "edMaxErrorsPercentage"}) {
    Field(name)->clear();
    // keyClicks types one key at a time, and the letters are dropped, so "1a2b" leaves "12".
    QTest::keyClicks(Field(name), QStringLiteral("1a2b"));
    EXPECT_EQ(Field(name)->text(), QStringLiteral("12")) << name;
  }
  // Only the percentage field takes a decimal point: ".5x" adds ".5" and drops the x, giving
  // "12.5".
  QTest::keyClicks(Field("edMaxErrorsPercentage"), QStringLiteral(".5x"));
  EXPECT_EQ(Field("edMaxErrorsPercentage")->text(), QStringLiteral("12.5"));

  auto* presets = Find<QComboBox>("cmbLayoutPreset");
  emit presets->activated(2);
  EXPECT_EQ(Find<QLabel>("lblNamingPreview")->text(),
            QStringLiteral("Example: Miles Davis - Kind of Blue (1959)/01 - So What.mp3"));
  // The preview updates after setText, with no signal sent by hand, unlike the preset combo above.
  Field("edLibraryLayout")->setText(QStringLiteral("%GENRE%/%ALBUMARTIST%"));
  EXPECT_EQ(Find<QLabel>("lblNamingPreview")->text(), QStringLiteral("Example: Jazz/Miles Davis/01 - So What.mp3"));
}

// A file that cannot be opened, such as a missing one, reads as an empty string.
QString ReadText(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// "Start with the desktop session" is the autostart entry under XDG_CONFIG_HOME,
// written and removed by "Ok", and never a line of the settings file.
TEST_F(OptionsTest, AutostartSwitchWritesAndRemovesTheEntry) {
  const QString entry = Path("config/autostart/sorvanto.desktop");
  // The entry path must lie under the temporary home's config folder, so the test never touches
  // the real session's autostart.
  ASSERT_EQ(autostart::EntryPath(), entry);
  ASSERT_FALSE(QFile::exists(entry));
  Switch("chkAutostart")->setChecked(true);
  Find<QPushButton>("bOK")->click();
  ASSERT_FALSE(m_dialog->isVisible());
  // Only the presence of each line is checked, not their order.
  const QStringList lines = ReadText(entry).split(QLatin1Char('\n'));
  EXPECT_TRUE(lines.contains(QStringLiteral("[Desktop Entry]")));
  EXPECT_TRUE(lines.contains(QStringLiteral("Type=Application")));
  EXPECT_TRUE(lines.contains(QStringLiteral("Exec=") + autostart::ExecValue(QCoreApplication::applicationFilePath())));
  // A case-insensitive search for "utostart" catches both "Autostart" and "autostart" in the
  // settings file.
  EXPECT_FALSE(ReadText(Path("config/Kelmor/Sorvanto.conf")).contains(QStringLiteral("utostart"), Qt::CaseInsensitive));

  m_dialog->show();
  // After "Ok" hid the dialog, showing it again reads the switch from the entry file.
  EXPECT_TRUE(Switch("chkAutostart")->isChecked());
  Switch("chkAutostart")->setChecked(false);
  Find<QPushButton>("bOK")->click();
  EXPECT_FALSE(QFile::exists(entry));
  m_dialog->show();
  EXPECT_FALSE(Switch("chkAutostart")->isChecked());
}

// The dialog shows the entry as it finds it, whoever made it; "Cancel" leaves it.
TEST_F(OptionsTest, AutostartSwitchShowsTheEntryAndCancelKeepsIt) {
  const QString entry = Path("config/autostart/sorvanto.desktop");
  // Writes a minimal entry plus any extra lines. The QFile closes when the lambda returns. An
  // ASSERT failing in here returns from the lambda only.
  auto writeEntry = [&](const char* extra) {
    ASSERT_TRUE(QDir().mkpath(Path("config/autostart")));
    QFile file(entry);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray("[Desktop Entry]\nType=Application\nExec=sorvanto --tray\n") + extra);
  };
  // Cancels, then shows the dialog again, so the switch is read afresh from the entry file.
  auto reopen = [&] {
    Find<QPushButton>("bCancel")->click();
    m_dialog->show();
  };
  writeEntry("");
  reopen();
  EXPECT_TRUE(Switch("chkAutostart")->isChecked());
  Switch("chkAutostart")->setChecked(false);
  // Unticking and then cancelling leaves the file in place, and the switch comes back ticked.
  reopen();
  EXPECT_TRUE(QFile::exists(entry));
  EXPECT_TRUE(Switch("chkAutostart")->isChecked());

  // Switched off in the desktop's session settings: the entry stays, marked hidden.
  writeEntry("Hidden=true\n");
  // An entry with Hidden=true shows as switched off, even though the file exists.
  reopen();
  EXPECT_FALSE(Switch("chkAutostart")->isChecked());
}

struct ExecCase {
  const char* name;
  const char* program;
  const char* exec;
};

// Needs no fixture: ExecValue is given only the program path as a string.
class AutostartExecCases : public ::testing::TestWithParam<ExecCase> {};

// freedesktop.org desktop entry format, "The Exec key", then the string-value escapes.
TEST_P(AutostartExecCases, QuotesThePathAsTheDesktopEntryFormatAsks) {
  EXPECT_EQ(autostart::ExecValue(QString::fromUtf8(GetParam().program)), QString::fromUtf8(GetParam().exec));
}

// The path is quoted and " --tray" appended. Inside the quotes, $, ` and " get a backslash and a
// backslash is doubled; the string escape then doubles every backslash. So a\b becomes a\\\\b, and
// % becomes %%.
INSTANTIATE_TEST_SUITE_P(
    Options, AutostartExecCases,
    ::testing::Values(ExecCase{"Plain", "/opt/sorvanto/bin/sorvanto", R"("/opt/sorvanto/bin/sorvanto" --tray)"},
                      ExecCase{"Space", "/home/me/My Builds/sorvanto", R"("/home/me/My Builds/sorvanto" --tray)"},
                      ExecCase{"ShellCharacters", "/home/me/$x`y\"z/sorvanto",
                               R"("/home/me/\\$x\\`y\\"z/sorvanto" --tray)"},
                      ExecCase{"Backslash", "/home/me/a\\b/sorvanto", R"("/home/me/a\\\\b/sorvanto" --tray)"},
                      ExecCase{"Percent", "/home/me/100%/sorvanto", R"("/home/me/100%%/sorvanto" --tray)"}),
    [](const ::testing::TestParamInfo<ExecCase>& param) { return std::string(param.param.name); });

} // namespace
