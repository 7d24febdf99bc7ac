#include "GuiTestSupport.h"
#include "support/TempHome.h"

#include "gui/DesktopWindows.h"
#include "gui/LedWidget.h"
#include "gui/Pictures.h"
#include "settings/Settings.h"
#include "watch/WatchCycle.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrlQuery>

#include <memory>
#include <stdexcept>

namespace {

QImage Normalised(const QImage& image) { return image.convertToFormat(QImage::Format_ARGB32_Premultiplied); }

QImage IconImage(const QIcon& icon) { return Normalised(icon.pixmap(16, 16).toImage()); }

// The windows over a temporary settings folder whose incoming and processed
// folders are temporary too; the clean-up lists come from a folder of the test's
// own, so no real list files are needed.
class WindowTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(m_home.IsValid());
    for (const char* folder : {"config", "lists", "in", "out"}) {
      ASSERT_TRUE(QDir().mkpath(Path(folder)));
    }
    QFile removeList(Path("lists/RemoveList.txt"));
    ASSERT_TRUE(removeList.open(QIODevice::WriteOnly));
    removeList.close();
    WriteSettingsString(QStringLiteral("CheckDir"), Path("in/"));
    WriteSettingsString(QStringLiteral("ProcessedDir"), Path("out/"));
    m_windows = std::make_unique<DesktopWindows>();
    Watch().ListFolders = {Path("lists").toStdString()};
    Watch().SettleSeconds = 0;
  }

  void TearDown() override { m_windows.reset(); }

  // The first showing: start-up.
  void Start() {
    Main().show();
    ASSERT_TRUE(Watch().StartupDone());
  }

  QString Path(const char* relative) const { return QString::fromStdString(m_home.Path(relative).native()); }
  MainWindow& Main() { return m_windows->frmMain; }
  OptionsDialog& Options() { return m_windows->frmOptions; }
  AboutDialog& About() { return m_windows->frmAboutBox; }
  WatchCycle& Watch() { return Main().Watch(); }
  Settings& Store() { return m_windows->settings; }

  template <typename T>
  T* Find(QWidget& window, const char* name) {
    T* child = window.findChild<T*>(QLatin1String(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
  }
  QTreeWidget* List(const char* name) { return Find<QTreeWidget>(Main(), name); }
  LedWidget* Eye(int number) { return Find<LedWidget>(Main(), number == 1 ? "EYE1" : "EYE2"); }
  QToolButton* Button(const char* name) { return Find<QToolButton>(Main(), name); }

  // The log as "State|Message" lines.
  QStringList Log() {
    QStringList lines;
    QTreeWidget* log = List("lstLog");
    for (int row = 0; row < log->topLevelItemCount(); ++row) {
      lines << log->topLevelItem(row)->text(0) + QLatin1Char('|') + log->topLevelItem(row)->text(1);
    }
    return lines;
  }

  // Presses "Options" and, once the dialog runs, hands it to the action, which
  // must close it.
  void PressOptions(const std::function<void()>& whileOpen) {
    WhenModal(whileOpen);
    Button("bOptions")->click();
  }

  void DoubleClickOn(QWidget* widget) { QTest::mouseDClick(widget, Qt::LeftButton, {}, QPoint(3, 3)); }

  TempHome m_home;
  std::unique_ptr<DesktopWindows> m_windows;
};

TEST_F(WindowTest, LayoutOfTheMainWindow) {
  Start();
  EXPECT_EQ(Main().size(), QSize(588, 289));
  auto* head = Find<QLabel>(Main(), "Image1");
  EXPECT_EQ(head->size(), QSize(96, 244));
  EXPECT_EQ(head->geometry().bottomRight(), QPoint(587, 288));
  EXPECT_EQ(Find<QLabel>(Main(), "Image2")->y(), 0);
  for (const int number : {1, 2}) {
    LedWidget* eye = Eye(number);
    EXPECT_EQ(eye->parentWidget(), head);
    EXPECT_EQ(eye->geometry(), number == 1 ? QRect(40, 36, 13, 13) : QRect(60, 37, 13, 13));
    EXPECT_EQ(eye->BackGround(), QColor(112, 96, 73));
    EXPECT_EQ(eye->BevelOuter(), BevelCut::None);
    EXPECT_EQ(eye->BevelInner(), BevelCut::None);
    EXPECT_EQ(eye->BevelInset(), 0);
  }

  const QStringList captions = {QStringLiteral("Options"), QStringLiteral("Tray"), QStringLiteral("Clear log"),
                                QStringLiteral("About")};
  int index = 0;
  for (const char* name : {"bOptions", "bTray", "bClear", "bAbout"}) {
    QToolButton* button = Button(name);
    EXPECT_EQ(button->text(), captions[index++]);
    EXPECT_TRUE(button->autoRaise());
    EXPECT_EQ(button->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
    EXPECT_FALSE(button->icon().isNull());
  }

  auto* pages = Find<QTabWidget>(Main(), "pgcMain");
  ASSERT_EQ(pages->count(), 3);
  EXPECT_EQ(pages->currentIndex(), 0);
  struct Sheet {
    const char* tab;
    const char* sheet;
    const char* list;
    QStringList columns;
    QList<int> widths;
  };
  index = 0;
  for (const Sheet& sheet :
       {Sheet{"Log", "tbsComplete", "lstLog", {QStringLiteral("State"), QStringLiteral("Message")}, {90, 375}},
        Sheet{"Deleted", "tbsDeleted", "lstDeleted", {QStringLiteral("Song")}, {465}},
        Sheet{"Unknown", "tbsUnknown", "lstUnknown", {QStringLiteral("Song")}, {465}}}) {
    EXPECT_EQ(pages->tabText(index), QLatin1String(sheet.tab));
    EXPECT_EQ(pages->widget(index)->objectName(), QLatin1String(sheet.sheet));
    QTreeWidget* list = List(sheet.list);
    EXPECT_EQ(list->parentWidget(), pages->widget(index));
    ASSERT_EQ(list->columnCount(), sheet.columns.size());
    for (int column = 0; column < list->columnCount(); ++column) {
      EXPECT_EQ(list->headerItem()->text(column), sheet.columns[column]);
      EXPECT_EQ(list->header()->sectionSize(column), sheet.widths[column]);
    }
    ++index;
  }
}

TEST_F(WindowTest, StartupWritesThreeStartupLinesAndTheCaption) {
  EXPECT_EQ(Main().windowTitle(), QStringLiteral("Sorvanto"));
  Start();
  EXPECT_EQ(Log(), QStringList({QStringLiteral("Startup|MP3BraskEngine successfully enabled"),
                                QStringLiteral("Startup|==================================="),
                                QStringLiteral("Startup|standby...")}));
  const QImage greenSquare = Normalised(pictures::Status(LogState::Startup));
  for (int row = 0; row < 3; ++row) {
    EXPECT_EQ(IconImage(List("lstLog")->topLevelItem(row)->icon(0)), greenSquare) << row;
  }
  EXPECT_FALSE(Watch().ProgramVersion.isEmpty());
  EXPECT_EQ(Main().windowTitle(), QStringLiteral("Sorvanto Version ") + Watch().ProgramVersion);
  // The eyes start red and dark.
  EXPECT_EQ(Eye(1)->LEDColor(), LedColor::Red);
  EXPECT_FALSE(Eye(1)->LEDOn());
  EXPECT_FALSE(Eye(2)->LEDOn());
}

TEST_F(WindowTest, MissingRemoveListIsToldBeforeTheStartupLines) {
  Watch().ListFolders = {Path("in").toStdString()};
  MessageBoxAnswerer answerer;
  Start();
  EXPECT_EQ(answerer.texts, QStringList{QStringLiteral("RemoveList not found!!")});
  EXPECT_EQ(Log().size(), 3);
}

// Bad stored settings are told once as the window starts, with the message of
// "Ok"; the watch then has no folders and files nothing until "Ok" gives it
// good ones.
TEST_F(WindowTest, BadStoredSettingsAreToldOnceAndTheWatchWaits) {
  WriteSettingsString(QStringLiteral("MinKBps"), QStringLiteral("abc"));
  QFile song(Path("in/song.mp3"));
  ASSERT_TRUE(song.open(QIODevice::WriteOnly));
  song.write("x");
  song.close();
  MessageBoxAnswerer answerer;
  Start();
  EXPECT_EQ(answerer.texts, QStringList{QStringLiteral("'abc' is not a valid integer value")});
  EXPECT_EQ(Log().size(), 3);
  Watch().Tick();
  Watch().Tick();
  EXPECT_EQ(answerer.texts.size(), 1);
  EXPECT_EQ(Log().size(), 3);
  EXPECT_TRUE(QFile::exists(Path("in/song.mp3")));
  EXPECT_EQ(Store().MinKBps, QStringLiteral("abc")); // the dialog shows it as stored
}

TEST_F(WindowTest, LogLinesCarryTheirStatePictureAndText) {
  Start();
  Main().WriteLog(LogState::Deleted, QStringLiteral("bad.mp3"));
  Main().WriteLog(static_cast<LogState>(7), QStringLiteral("odd"));
  QTreeWidget* log = List("lstLog");
  EXPECT_EQ(Log().mid(3), QStringList({QStringLiteral("Deleted|bad.mp3"), QStringLiteral("|odd")}));
  EXPECT_EQ(IconImage(log->topLevelItem(3)->icon(0)), Normalised(pictures::Status(LogState::Deleted)));
  EXPECT_TRUE(log->topLevelItem(4)->icon(0).isNull());
  for (const LogState state : {LogState::Ok, LogState::Error, LogState::Shutdown}) {
    Main().WriteLog(state, QStringLiteral("x"));
    EXPECT_EQ(IconImage(log->topLevelItem(log->topLevelItemCount() - 1)->icon(0)), Normalised(pictures::Status(state)));
  }
}

TEST_F(WindowTest, LogFollowsTheNewestLineUntilTheUserScrollsAway) {
  Start();
  QTreeWidget* log = List("lstLog");
  for (int i = 0; i < 200; ++i) {
    Main().WriteLog(LogState::Ok, QStringLiteral("line %1").arg(i));
  }
  QCoreApplication::processEvents();
  QTreeWidgetItem* last = log->topLevelItem(log->topLevelItemCount() - 1);
  EXPECT_TRUE(log->viewport()->rect().contains(log->visualItemRect(last))) << "newest line out of view";

  log->verticalScrollBar()->setValue(0);
  Main().WriteLog(LogState::Ok, QStringLiteral("one more"));
  QCoreApplication::processEvents();
  EXPECT_EQ(log->verticalScrollBar()->value(), 0);

  // The result lists are appended to without scrolling.
  Main().AddDeleted(QStringLiteral("a.mp3"));
  Main().AddUnknown(QStringLiteral("Unknown - b"));
  EXPECT_EQ(List("lstDeleted")->topLevelItem(0)->text(0), QStringLiteral("a.mp3"));
  EXPECT_EQ(List("lstUnknown")->topLevelItem(0)->text(0), QStringLiteral("Unknown - b"));
}

TEST_F(WindowTest, OptionsThenCancelHaltsAndRestartsWithGreenThenRedEyes) {
  Start();
  LedColor colourWhileOpen = LedColor::None;
  bool litWhileOpen = false;
  bool timerWhileOpen = true;
  QColor eyeOnScreen;
  PressOptions([&] {
    colourWhileOpen = Eye(1)->LEDColor();
    litWhileOpen = Eye(1)->LEDOn() && Eye(2)->LEDOn() && Eye(2)->LEDColor() == LedColor::Green;
    timerWhileOpen = Watch().TimerEnabled();
    eyeOnScreen = Main().grab().toImage().pixelColor(Eye(1)->mapTo(&Main(), QPoint(6, 6)));
    Options().bCancelClick();
  });
  EXPECT_EQ(colourWhileOpen, LedColor::Green);
  EXPECT_TRUE(litWhileOpen);
  EXPECT_FALSE(timerWhileOpen);
  EXPECT_EQ(eyeOnScreen, QColor(0, 255, 0));
  EXPECT_FALSE(Options().isVisible());

  EXPECT_EQ(Log().mid(3), QStringList({QStringLiteral("Shutdown|BraskEngine HALTED"),
                                       QStringLiteral("Startup|BraskEngine RESTARTED")}));
  EXPECT_EQ(IconImage(List("lstLog")->topLevelItem(3)->icon(0)), Normalised(pictures::Status(LogState::Shutdown)));
  // Red again, still lit until the next tick ends.
  for (const int number : {1, 2}) {
    EXPECT_EQ(Eye(number)->LEDColor(), LedColor::Red);
    EXPECT_TRUE(Eye(number)->LEDOn());
  }
  EXPECT_TRUE(Watch().TimerEnabled());
  EXPECT_EQ(Main().grab().toImage().pixelColor(Eye(2)->mapTo(&Main(), QPoint(6, 6))), QColor(255, 0, 0));
}

TEST_F(WindowTest, DoubleClickHaltThenOptionsCancelRunsTheWatchAgain) {
  Start();
  DoubleClickOn(Find<QLabel>(Main(), "Image1"));
  EXPECT_FALSE(Watch().TimerEnabled());
  EXPECT_EQ(Eye(1)->LEDColor(), LedColor::Green);
  PressOptions([&] { Options().bCancelClick(); });
  EXPECT_EQ(Log().mid(3),
            QStringList({QStringLiteral("Shutdown|BraskEngine HALTED"), QStringLiteral("Shutdown|BraskEngine HALTED"),
                         QStringLiteral("Startup|BraskEngine RESTARTED")}));
  EXPECT_TRUE(Watch().TimerEnabled());

  // A double click on an eye reaches the head: halt, and again: restart.
  DoubleClickOn(Eye(1));
  EXPECT_FALSE(Watch().TimerEnabled());
  DoubleClickOn(Eye(2));
  EXPECT_TRUE(Watch().TimerEnabled());
  EXPECT_EQ(Log().mid(6), QStringList({QStringLiteral("Shutdown|BraskEngine HALTED"),
                                       QStringLiteral("Startup|BraskEngine RESTARTED")}));
}

TEST_F(WindowTest, EyesBlinkInTurnDuringATickAndGoDarkAfterIt) {
  for (const char* name : {"in/a.mp3", "in/b.mp3", "in/readme.txt"}) {
    QFile file(Path(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
  }
  Start();
  QList<std::pair<bool, bool>> eyes;
  Watch().ProcessFileHook = [&](const std::filesystem::path&) {
    EXPECT_EQ(Eye(1)->LEDColor(), LedColor::Red);
    eyes.append({Eye(1)->LEDOn(), Eye(2)->LEDOn()});
  };
  Watch().Tick();
  EXPECT_EQ(eyes, (QList<std::pair<bool, bool>>{{true, false}, {false, true}}));
  EXPECT_FALSE(Eye(1)->LEDOn());
  EXPECT_FALSE(Eye(2)->LEDOn());
  EXPECT_TRUE(Watch().TimerEnabled());
}

// A real filing pass: a good file is moved, a bad one set aside and listed in
// "Deleted", and one without an artist listed in "Unknown" by its new name.
TEST_F(WindowTest, FiledFilesShowInTheDeletedAndUnknownTabs) {
  struct Drop {
    const char* fixture;
    const char* name;
  };
  for (const Drop& drop :
       {Drop{"cbr128_plain.mp3", "in/Rock/01 - band - song.mp3"}, Drop{"mpeg2_22k.mp3", "in/Live/02 - band - low.mp3"},
        Drop{"mono.mp3", "in/just a title.mp3"}}) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(Path(drop.name)).absolutePath()));
    ASSERT_TRUE(QFile::copy(QStringLiteral(SORVANTO_FIXTURES "/mpeg/") + QLatin1String(drop.fixture), Path(drop.name)));
  }
  // A settings file with values: a switch is on only when stored as "1".
  WriteSettingsString(QStringLiteral("MinKBps"), QStringLiteral("64"));
  WriteSettingsString(QStringLiteral("Check4Errors"), QStringLiteral("1"));
  WriteSettingsString(QStringLiteral("DontDelete"), QStringLiteral("1"));
  Start();
  Watch().Tick();

  auto entries = [this](const char* list) {
    QStringList texts;
    for (int row = 0; row < List(list)->topLevelItemCount(); ++row) texts << List(list)->topLevelItem(row)->text(0);
    return texts;
  };
  const QString deleted = QStringLiteral("02 - band - low.mp3 MOVED to deleted (SampleRate too low (22050<44100)!)");
  EXPECT_EQ(entries("lstDeleted"), QStringList{deleted});
  EXPECT_EQ(entries("lstUnknown"), QStringList{QStringLiteral("Unknown - Just a Title")});
  EXPECT_TRUE(Log().contains(QStringLiteral("Deleted|") + deleted));
  EXPECT_TRUE(Log().contains(QStringLiteral("Ok|") + Path("out/Rock/Band - Song.mp3") + QStringLiteral(" (0)MOVED")));
  EXPECT_TRUE(QFile::exists(Path("out/Live/Deleted/02 - band - low.mp3")));
  EXPECT_TRUE(QFile::exists(Path("out/Unknown - Just a Title.mp3")));
  EXPECT_EQ(Watch().FilesProcessed, 3u);
  EXPECT_TRUE(QDir(Path("in")).isEmpty());
}

// "Undo" on the log's context menu names the run of the line clicked; the
// question comes first, the result goes into the log, and the song is back.
TEST_F(WindowTest, UndoOnTheLogsContextMenuTakesTheRunBack) {
  ASSERT_TRUE(QDir().mkpath(Path("in/Rock")));
  ASSERT_TRUE(
      QFile::copy(QStringLiteral(SORVANTO_FIXTURES "/mpeg/cbr128_plain.mp3"), Path("in/Rock/01 - band - song.mp3")));
  Start();
  Watch().Tick();
  ASSERT_FALSE(QFile::exists(Path("in/Rock/01 - band - song.mp3")));
  QTreeWidget* log = List("lstLog");
  const auto moved = log->findItems(QStringLiteral("(0)MOVED"), Qt::MatchEndsWith, 1);
  ASSERT_EQ(moved.size(), 1);

  QString offered;
  bool enabled = false;
  QTimer pick;
  pick.setInterval(5);
  QObject::connect(&pick, &QTimer::timeout, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu || menu->actions().isEmpty()) return;
    pick.stop();
    offered = menu->actions().front()->text();
    enabled = menu->actions().front()->isEnabled();
    menu->setActiveAction(menu->actions().front());
    QTest::keyClick(menu, Qt::Key_Return);
  });
  pick.start();
  MessageBoxAnswerer yes(QMessageBox::Yes);
  emit log->customContextMenuRequested(log->visualItemRect(moved.front()).center());

  EXPECT_TRUE(offered.startsWith(QStringLiteral("Undo run "))) << offered.toStdString();
  EXPECT_TRUE(enabled);
  ASSERT_EQ(yes.texts.size(), 1);
  EXPECT_TRUE(yes.texts.front().contains(offered.mid(5)));
  EXPECT_TRUE(QFile::exists(Path("in/Rock/01 - band - song.mp3")));
  EXPECT_FALSE(QFile::exists(Path("out/Rock/Band - Song.mp3")));
  EXPECT_TRUE(Log().contains(QStringLiteral("Ok|Undo: moved back: ") + Path("out/Rock/Band - Song.mp3") +
                             QStringLiteral(" -> ") + Path("in/Rock/01 - band - song.mp3")));
}

// An error that escapes a tick is shown in the standard error box; the watch
// then stays halted, eyes as they were, until the user restarts it.
TEST_F(WindowTest, AnErrorEscapingATickIsShownAndTheWatchStaysHalted) {
  QFile file(Path("in/a.mp3"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  Start();
  Watch().ProcessFileHook = [](const std::filesystem::path&) {
    throw std::runtime_error("'abc' is not a valid integer value");
  };
  MessageBoxAnswerer answerer;
  Watch().Tick();
  EXPECT_EQ(answerer.texts, QStringList{QStringLiteral("'abc' is not a valid integer value")});
  EXPECT_EQ(answerer.icons, QList<QMessageBox::Icon>{QMessageBox::Critical});
  EXPECT_FALSE(Watch().TimerEnabled());
  EXPECT_FALSE(Watch().TickRunning());
  EXPECT_TRUE(Eye(1)->LEDOn());
  EXPECT_FALSE(Eye(2)->LEDOn());

  Watch().ProcessFileHook = nullptr;
  DoubleClickOn(Find<QLabel>(Main(), "Image1"));
  EXPECT_TRUE(Watch().TimerEnabled());
  EXPECT_EQ(Log().last(), QStringLiteral("Startup|BraskEngine RESTARTED"));
}

TEST_F(WindowTest, ClearLogDuringAHaltEmptiesAllThreeLists) {
  Start();
  DoubleClickOn(Find<QLabel>(Main(), "Image1"));
  Main().AddDeleted(QStringLiteral("bad.mp3"));
  Main().AddUnknown(QStringLiteral("Unknown - Song"));
  Button("bClear")->click();
  EXPECT_EQ(List("lstLog")->topLevelItemCount(), 0);
  EXPECT_EQ(List("lstDeleted")->topLevelItemCount(), 0);
  EXPECT_EQ(List("lstUnknown")->topLevelItemCount(), 0);
  DoubleClickOn(Find<QLabel>(Main(), "Image1"));
  EXPECT_EQ(Log(), QStringList{QStringLiteral("Startup|BraskEngine RESTARTED")});
}

TEST_F(WindowTest, TrayAndBackWithoutASecondStartup) {
  Start();
  auto* tray = Main().findChild<QSystemTrayIcon*>(QStringLiteral("TrayIcon1"));
  ASSERT_NE(tray, nullptr);
  EXPECT_FALSE(tray->isVisible());

  // With a notification area: the window hides behind the icon.
  Main().TrayAvailable = [] { return true; };
  Button("bTray")->click();
  EXPECT_FALSE(Main().isVisible());
  EXPECT_TRUE(tray->isVisible());
  EXPECT_TRUE(Watch().TimerEnabled());
  Main().TrayIcon1DblClick();
  EXPECT_TRUE(Main().isVisible());
  EXPECT_FALSE(Main().isMinimized());
  EXPECT_FALSE(tray->isVisible());

  // Without one: the window is minimised instead, so it can always come back.
  Main().TrayAvailable = [] { return false; };
  Button("bTray")->click();
  EXPECT_TRUE(Main().isMinimized());
  EXPECT_FALSE(tray->isVisible());
  Main().TrayIcon1DblClick();
  EXPECT_FALSE(Main().isMinimized());
  EXPECT_TRUE(Main().isVisible());

  EXPECT_EQ(Log().size(), 3);
}

// sorvanto --tray, as the desktop session starts it: watching at once, the
// window never shown, yet reachable.
TEST_F(WindowTest, StartInTrayWatchesWithoutShowingTheWindow) {
  auto* tray = Main().findChild<QSystemTrayIcon*>(QStringLiteral("TrayIcon1"));
  ASSERT_NE(tray, nullptr);
  Main().TrayAvailable = [] { return true; };
  Main().StartInTray();
  EXPECT_TRUE(Watch().StartupDone());
  EXPECT_TRUE(Watch().TimerEnabled());
  EXPECT_FALSE(Main().isVisible());
  EXPECT_TRUE(tray->isVisible());
  Main().TrayIcon1DblClick();
  EXPECT_TRUE(Main().isVisible());
  EXPECT_FALSE(tray->isVisible());
  EXPECT_EQ(Log().size(), 3); // shown at last, but not started a second time
}

TEST_F(WindowTest, StartInTrayWithoutANotificationAreaStartsMinimised) {
  Main().TrayAvailable = [] { return false; };
  Main().StartInTray();
  EXPECT_TRUE(Watch().StartupDone());
  EXPECT_TRUE(Main().isMinimized());
  EXPECT_EQ(Log().size(), 3);
}

TEST_F(WindowTest, AboutBoxShowsVersionAndLiveTotalsInTheUsersFormat) {
  Start();
  const QLocale saved;
  auto showAbout = [&] {
    QStringList shown;
    WhenModal([&] {
      for (const char* name : {"Version", "lblMBProcessed", "lblFilesProcessed"}) {
        shown << Find<QLabel>(About(), name)->text();
      }
      About().accept();
    });
    Button("bAbout")->click();
    return shown;
  };
  EXPECT_EQ(Find<QLabel>(About(), "lblFilesProcessed")->text(), QStringLiteral("0"));
  const QString version = QStringLiteral("Version ") + Watch().ProgramVersion;
  EXPECT_EQ(showAbout(), QStringList({version, QStringLiteral("0"), QStringLiteral("0")}));

  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  Watch().MBProcessed = 1234567;
  Watch().FilesProcessed = 12345;
  EXPECT_EQ(showAbout(), QStringList({version, QStringLiteral("1,234,567"), QStringLiteral("12,345")}));
  ++Watch().FilesProcessed;
  EXPECT_EQ(showAbout().at(2), QStringLiteral("12,346"));
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  EXPECT_EQ(showAbout().at(1), QStringLiteral("1.234.567"));
  // The C locale leaves separators out by default; the totals keep them.
  QLocale::setDefault(QLocale::c());
  EXPECT_EQ(showAbout().at(2), QStringLiteral("12,346"));
  QLocale::setDefault(saved);
  EXPECT_EQ(About().windowTitle(), QStringLiteral("Info"));
  EXPECT_EQ(About().size(), QSize(298, 251));
}

TEST_F(WindowTest, AboutBoxLinksOpenWebPagesAndAMailWithTheProductAsSubject) {
  QList<QUrl> opened;
  About().OpenUrl = [&](const QUrl& url) { opened.append(url); };
  About().show();
  for (const char* name : {"Label4", "Label5", "Label6"}) {
    auto* link = Find<QLabel>(About(), name);
    EXPECT_EQ(link->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_TRUE(link->font().underline());
    QTest::mouseClick(link, Qt::LeftButton);
  }
  About().hide();
  ASSERT_EQ(opened.size(), 3);
  EXPECT_EQ(opened[0].scheme(), QStringLiteral("https"));
  EXPECT_EQ(opened[1].scheme(), QStringLiteral("mailto"));
  EXPECT_EQ(QUrlQuery(opened[1]).queryItemValue(QStringLiteral("subject")), QStringLiteral("Sorvanto"));
  EXPECT_EQ(opened[2].scheme(), QStringLiteral("https"));
  EXPECT_EQ(Find<QLabel>(About(), "Label6")->text(), QStringLiteral("Homepage of Sorvanto"));
}

TEST_F(WindowTest, ReadErrorBoxAnswersCancelRetryIgnore) {
  struct Row {
    QMessageBox::StandardButton button;
    bool escape;
    ReadErrorAnswer answer;
  };
  for (const Row& row : {Row{QMessageBox::Cancel, false, ReadErrorAnswer::Cancel},
                         Row{QMessageBox::Retry, false, ReadErrorAnswer::Retry},
                         Row{QMessageBox::Ignore, false, ReadErrorAnswer::Ignore},
                         Row{QMessageBox::Ok, true, ReadErrorAnswer::Cancel}}) {
    MessageBoxAnswerer answerer(row.button);
    answerer.pressEscape = row.escape;
    const ReadErrorAnswer answer = Main().AnswerReadError(QStringLiteral("/music/in/broken.mp3"));
    EXPECT_EQ(static_cast<int>(answer), static_cast<int>(row.answer));
    EXPECT_EQ(answerer.texts, QStringList{QStringLiteral("Error openning file: /music/in/broken.mp3")});
    EXPECT_EQ(answerer.icons, QList<QMessageBox::Icon>{QMessageBox::Critical});
  }
  EXPECT_EQ(static_cast<int>(ReadErrorAnswer::Cancel), 2);
  EXPECT_EQ(static_cast<int>(ReadErrorAnswer::Retry), 4);
  EXPECT_EQ(static_cast<int>(ReadErrorAnswer::Ignore), 5);

  MessageBoxAnswerer answerer;
  Main().ShowError(QStringLiteral("Unknown error"));
  EXPECT_EQ(answerer.texts, QStringList{QStringLiteral("Unknown error")});
  EXPECT_EQ(answerer.icons, QList<QMessageBox::Icon>{QMessageBox::Critical});
  EXPECT_EQ(answerer.titles, QStringList{QStringLiteral("Sorvanto")});
}

TEST_F(WindowTest, ClosingWritesTheTotals) {
  Start();
  Watch().FilesProcessed += 2;
  Watch().MBProcessed += 6;
  QSignalSpy closed(&Main(), &MainWindow::Closed);
  Main().close();
  EXPECT_EQ(closed.count(), 1);
  EXPECT_EQ(ReadSettingsString(QStringLiteral("FilesProcessed")), QStringLiteral("2"));
  EXPECT_EQ(ReadSettingsString(QStringLiteral("MBProcessed")), QStringLiteral("6"));
  EXPECT_TRUE(Watch().StopRequested());

  // The next run starts from them.
  m_windows = std::make_unique<DesktopWindows>();
  EXPECT_EQ(Watch().FilesProcessed, 2u);
  EXPECT_EQ(Watch().MBProcessed, 6u);
}

} // namespace
