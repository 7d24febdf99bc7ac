#include "GuiTestSupport.h"
#include "support/TempHome.h"

#include "gui/DesktopNotifier.h"
#include "gui/DesktopWindows.h"
#include "gui/DuplicateDialog.h"
#include "gui/EarlierRuns.h"
#include "gui/HistoryWindow.h"
#include "gui/LedWidget.h"
#include "gui/LogModel.h"
#include "gui/Pictures.h"
#include "gui/RunningWindow.h"
#include "journal/Journal.h"
#include "settings/Settings.h"
#include "watch/WatchCycle.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <QUrlQuery>

#include <chrono>
#include <future>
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
  // The lines a start writes: the three of the engine and the one naming the
  // folders.
  static constexpr int kStartLines = 4;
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
  QTreeView* LogView() { return Find<QTreeView>(Main(), "lstLog"); }
  // The log's lines, every queued one handed to the view.
  LogModel& LogLines() {
    Main().LogLines().Flush();
    return Main().LogLines();
  }
  QModelIndex LogIndex(int row, int column = 0) { return LogLines().index(row, column); }
  LedWidget* Eye(int number) { return Find<LedWidget>(Main(), number == 1 ? "EYE1" : "EYE2"); }
  QToolButton* Button(const char* name) { return Find<QToolButton>(Main(), name); }

  // The log as "State|Message" lines.
  QStringList Log() {
    QStringList lines;
    for (int row = 0; row < LogLines().rowCount(); ++row) {
      lines << LogIndex(row, 0).data().toString() + QLatin1Char('|') + LogIndex(row, 1).data().toString();
    }
    return lines;
  }
  QIcon LogIcon(int row) { return LogIndex(row).data(Qt::DecorationRole).value<QIcon>(); }

  // Opens a context menu through request() and, while it runs, notes the names
  // of its actions (a disabled one followed by " (off)") and picks the one
  // named choice; without such an action the menu is closed.
  QStringList ChooseFromMenu(const std::function<void()>& request, const QString& choice = QString()) {
    QStringList offered;
    QTimer pick;
    pick.setInterval(5);
    QObject::connect(&pick, &QTimer::timeout, [&] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (!menu || menu->actions().isEmpty()) return;
      pick.stop();
      QAction* chosen = nullptr;
      for (QAction* action : menu->actions()) {
        if (action->isSeparator()) continue;
        offered << action->objectName() + (action->isEnabled() ? QString() : QStringLiteral(" (off)"));
        if (action->objectName() == choice && action->isEnabled()) chosen = action;
      }
      if (chosen) {
        menu->setActiveAction(chosen);
        QTest::keyClick(menu, Qt::Key_Return);
      } else {
        menu->close();
      }
    });
    pick.start();
    request();
    return offered;
  }
  QStringList ChooseFromLogMenu(int row, const QString& choice = QString()) {
    return ChooseFromMenu(
        [&] { emit LogView()->customContextMenuRequested(LogView()->visualRect(LogIndex(row)).center()); }, choice);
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
    auto* list = Find<QTreeView>(Main(), sheet.list);
    EXPECT_TRUE(pages->widget(index)->isAncestorOf(list));
    ASSERT_EQ(list->model()->columnCount(), sheet.columns.size());
    for (int column = 0; column < list->model()->columnCount(); ++column) {
      EXPECT_EQ(list->model()->headerData(column, Qt::Horizontal).toString(), sheet.columns[column]);
      EXPECT_EQ(list->header()->sectionSize(column), sheet.widths[column]);
    }
    ++index;
  }
  // The log has its details pane under it.
  auto* details = Find<QPlainTextEdit>(Main(), "txtLogLine");
  EXPECT_TRUE(details->isReadOnly());
  EXPECT_GT(details->y(), LogView()->y());
}

TEST_F(WindowTest, StartupWritesThreeStartupLinesAndTheCaption) {
  EXPECT_EQ(Main().windowTitle(), QStringLiteral("Sorvanto"));
  Start();
  EXPECT_EQ(
      Log(),
      QStringList({QStringLiteral("Startup|MP3BraskEngine successfully enabled"),
                   QStringLiteral("Startup|==================================="), QStringLiteral("Startup|standby..."),
                   QStringLiteral("Startup|Watching \"%1\", filing into \"%2\".").arg(Path("in/"), Path("out/"))}));
  const QImage greenSquare = Normalised(pictures::Status(LogState::Startup));
  for (int row = 0; row < 3; ++row) {
    EXPECT_EQ(IconImage(LogIcon(row)), greenSquare) << row;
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
  EXPECT_EQ(Log().size(), kStartLines);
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
  EXPECT_EQ(Log().size(), 3); // no folders: none named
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
  EXPECT_EQ(Log().mid(kStartLines), QStringList({QStringLiteral("Deleted|bad.mp3"), QStringLiteral("|odd")}));
  EXPECT_EQ(IconImage(LogIcon(kStartLines)), Normalised(pictures::Status(LogState::Deleted)));
  EXPECT_TRUE(LogIcon(kStartLines + 1).isNull());
  for (const LogState state : {LogState::Ok, LogState::Error, LogState::Shutdown}) {
    Main().WriteLog(state, QStringLiteral("x"));
    EXPECT_EQ(IconImage(LogIcon(LogLines().rowCount() - 1)), Normalised(pictures::Status(state)));
  }
}

TEST_F(WindowTest, LogFollowsTheNewestLineUntilTheUserScrollsAway) {
  Start();
  QTreeView* log = LogView();
  for (int i = 0; i < 200; ++i) {
    Main().WriteLog(LogState::Ok, QStringLiteral("line %1").arg(i));
  }
  LogLines();
  QCoreApplication::processEvents();
  const QModelIndex last = LogIndex(LogLines().rowCount() - 1);
  EXPECT_TRUE(log->viewport()->rect().contains(log->visualRect(last))) << "newest line out of view";

  log->verticalScrollBar()->setValue(0);
  Main().WriteLog(LogState::Ok, QStringLiteral("one more"));
  LogLines();
  QCoreApplication::processEvents();
  EXPECT_EQ(log->verticalScrollBar()->value(), 0);
  EXPECT_EQ(LogIndex(LogLines().rowCount() - 1, 1).data().toString(), QStringLiteral("one more"));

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

  EXPECT_EQ(Log().mid(kStartLines), QStringList({QStringLiteral("Shutdown|BraskEngine HALTED"),
                                                 QStringLiteral("Startup|BraskEngine RESTARTED")}));
  EXPECT_EQ(IconImage(LogIcon(kStartLines)), Normalised(pictures::Status(LogState::Shutdown)));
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
  EXPECT_EQ(Log().mid(kStartLines),
            QStringList({QStringLiteral("Shutdown|BraskEngine HALTED"), QStringLiteral("Shutdown|BraskEngine HALTED"),
                         QStringLiteral("Startup|BraskEngine RESTARTED")}));
  EXPECT_TRUE(Watch().TimerEnabled());

  // A double click on an eye reaches the head: halt, and again: restart.
  DoubleClickOn(Eye(1));
  EXPECT_FALSE(Watch().TimerEnabled());
  DoubleClickOn(Eye(2));
  EXPECT_TRUE(Watch().TimerEnabled());
  EXPECT_EQ(Log().mid(kStartLines + 3), QStringList({QStringLiteral("Shutdown|BraskEngine HALTED"),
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
  // A short pass stays to be seen a moment, then the eyes go dark.
  EXPECT_TRUE(Eye(1)->LEDOn() || Eye(2)->LEDOn());
  for (int i = 0; i < 60 && (Eye(1)->LEDOn() || Eye(2)->LEDOn()); ++i) QTest::qWait(50);
  EXPECT_FALSE(Eye(1)->LEDOn());
  EXPECT_FALSE(Eye(2)->LEDOn());
  EXPECT_TRUE(Watch().TimerEnabled());
  EXPECT_FALSE(Eye(1)->parentWidget()->toolTip().isEmpty());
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
  QTreeView* log = LogView();
  const QModelIndexList moved =
      LogLines().match(LogIndex(0, 1), Qt::DisplayRole, QStringLiteral("(0)MOVED"), -1, Qt::MatchEndsWith);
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
  emit log->customContextMenuRequested(log->visualRect(moved.front()).center());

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
  EXPECT_EQ(LogLines().rowCount(), 0);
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

  EXPECT_EQ(Log().size(), kStartLines);
}

// The tray icon says what the last pass did and offers a menu; a second start
// asks the running window, through its socket in the runtime folder, to show
// itself, and it comes back from the tray.
TEST_F(WindowTest, TrayMenuTooltipAndASecondStartShowingTheWindow) {
  Start();
  auto* tray = Main().findChild<QSystemTrayIcon*>(QStringLiteral("TrayIcon1"));
  ASSERT_NE(tray, nullptr);
  ASSERT_NE(tray->contextMenu(), nullptr);
  QStringList entries;
  for (QAction* action : tray->contextMenu()->actions())
    if (!action->isSeparator()) entries << action->text();
  EXPECT_EQ(entries, QStringList({QStringLiteral("Show"), QStringLiteral("Pause"), QStringLiteral("Options"),
                                  QStringLiteral("History"), QStringLiteral("Quit")}));
  PassSummary summary;
  summary.Filed = 3;
  Main().PassDone(summary);
  EXPECT_EQ(tray->toolTip(), QStringLiteral("Sorvanto: Pass done: 3 filed."));

  const QString runtime = Path("runtime");
  ASSERT_TRUE(QDir().mkpath(runtime));
  QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  const QByteArray runtimeBefore = qgetenv("XDG_RUNTIME_DIR");
  qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
  RunningWindow running;
  ASSERT_TRUE(running.Listen());
  QObject::connect(&running, &RunningWindow::ShowRequested, &Main(), &MainWindow::TrayIcon1DblClick);
  Main().TrayAvailable = [] { return true; };
  Button("bTray")->click();
  ASSERT_FALSE(Main().isVisible());
  // The second start blocks on its socket: it runs beside this event loop.
  std::future<bool> asked = std::async(std::launch::async, [] { return RunningWindow::AskToShow(); });
  while (asked.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) QCoreApplication::processEvents();
  EXPECT_TRUE(asked.get());
  EXPECT_TRUE(Main().isVisible());
  EXPECT_FALSE(tray->isVisible());
  qunsetenv("XDG_RUNTIME_DIR");
  EXPECT_FALSE(RunningWindow::AskToShow()); // no runtime folder: nobody to ask
  if (!runtimeBefore.isEmpty()) qputenv("XDG_RUNTIME_DIR", runtimeBefore);

  // "Show" on a pass's notification brings the window back with the History
  // window open at that pass's run.
  Button("bTray")->click();
  ASSERT_FALSE(Main().isVisible());
  emit Main().Notifier().ShowRequested(QStringLiteral("20261216-101500-1"));
  EXPECT_TRUE(Main().isVisible());
  auto* history = Main().findChild<HistoryWindow*>();
  ASSERT_NE(history, nullptr);
  EXPECT_TRUE(history->isVisible());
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
  EXPECT_EQ(Log().size(), kStartLines); // shown at last, but not started a second time
}

TEST_F(WindowTest, StartInTrayWithoutANotificationAreaStartsMinimised) {
  Main().TrayAvailable = [] { return false; };
  Main().StartInTray();
  EXPECT_TRUE(Watch().StartupDone());
  EXPECT_TRUE(Main().isMinimized());
  EXPECT_EQ(Log().size(), kStartLines);
}

// Duplicates=ask: the window asks which copy of a song stays, in a dialog that
// names both files with their facts and the reason for the suggestion, whose
// button is the default. Each button gives its answer; closing the dialog keeps
// both. The eyes show the watch halted while it waits, and the options do not
// open meanwhile.
TEST_F(WindowTest, ASongArrivingTwiceIsAskedAboutAndClosingKeepsBoth) {
  Start();
  DuplicateQuestion question;
  question.NewcomerPath = Path("in/Band - Song.flac");
  question.NewcomerFacts = QStringLiteral("FLAC, 44100 Hz, 16 bit, 3:12");
  question.LibraryPath = Path("out/Band - Song.mp3");
  question.LibraryFacts = QStringLiteral("MP3, 44100 Hz, V0, 3:12");
  question.Suggested = DuplicateAnswer::KeepNewcomer;
  question.Reason = QStringLiteral("kept the FLAC: lossless over MP3 V0");
  const struct {
    const char* button; // nullptr: the dialog is closed; "Enter": the key
    DuplicateAnswer answer;
  } rows[] = {{"bKeepBoth", DuplicateAnswer::KeepBoth},
              {"Enter", DuplicateAnswer::KeepNewcomer},
              {"bKeepNewcomer", DuplicateAnswer::KeepNewcomer},
              {"bKeepLibraryCopy", DuplicateAnswer::KeepLibraryCopy},
              {nullptr, DuplicateAnswer::KeepBoth}};
  for (const auto& row : rows) {
    QStringList shown;
    bool suggestedIsDefault = false;
    bool halted = false;
    WhenModal([&] {
      auto* dialog = qobject_cast<DuplicateDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(dialog, nullptr);
      for (const char* name : {"lblNewName", "lblNewFolder", "lblNewFacts", "lblLibraryName", "lblLibraryFolder",
                               "lblLibraryFacts", "lblReason"})
        shown << Find<QLabel>(*dialog, name)->text();
      suggestedIsDefault = Find<QPushButton>(*dialog, "bKeepNewcomer")->isDefault();
      halted = Eye(1)->LEDOn() && Eye(2)->LEDOn() && Eye(1)->LEDColor() == LedColor::Green;
      Main().bOptionsClick(); // refused while the question waits
      if (!row.button)
        QTest::keyClick(dialog, Qt::Key_Escape);
      else if (row.button == std::string_view("Enter"))
        QTest::keyClick(dialog, Qt::Key_Return);
      else
        Find<QPushButton>(*dialog, row.button)->click();
    });
    Host& host = Main();
    EXPECT_EQ(host.AskDuplicate(question), row.answer) << (row.button ? row.button : "closed");
    EXPECT_EQ(shown, QStringList({QStringLiteral("Band - Song.flac"), Path("in"), question.NewcomerFacts,
                                  QStringLiteral("Band - Song.mp3"), Path("out"), question.LibraryFacts,
                                  QStringLiteral("Suggested: kept the FLAC: lossless over MP3 V0")}));
    EXPECT_TRUE(suggestedIsDefault);
    EXPECT_TRUE(halted);
    EXPECT_FALSE(Options().isVisible());
  }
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

// A busy watch: the lines reach the view a batch at a time, one insertion each,
// and the log keeps the newest 100,000 lines, dropping the oldest in blocks.
TEST_F(WindowTest, ManyLinesComeInBatchesAndTheLogKeepsTheNewest) {
  Start();
  LogModel& lines = LogLines();
  QTreeView* log = LogView();
  ASSERT_EQ(log->model(), &lines);
  QSignalSpy inserted(&lines, &QAbstractItemModel::rowsInserted);

  // Queued, then handed over by the model's own timer in one insertion.
  for (int i = 0; i < 50; ++i) Main().WriteLog(LogState::Ok, QStringLiteral("queued %1").arg(i));
  EXPECT_EQ(lines.rowCount(), kStartLines);
  EXPECT_EQ(lines.PendingCount(), 50);
  EXPECT_TRUE(inserted.wait(1000));
  EXPECT_EQ(inserted.count(), 1);
  EXPECT_EQ(lines.rowCount(), kStartLines + 50);
  EXPECT_EQ(lines.PendingCount(), 0);

  const int total = 130000;
  const int batch = 5000;
  inserted.clear();
  for (int i = 0; i < total; ++i) {
    Main().WriteLog(LogState::Ok, QStringLiteral("/music/Processed/Artist %1/Song %2.mp3 (0)MOVED").arg(i % 97).arg(i));
    if ((i + 1) % batch == 0) {
      lines.Flush();
      QCoreApplication::processEvents();
      ASSERT_LE(lines.rowCount(), LogModel::kDefaultMaxRows) << i;
    }
  }
  EXPECT_EQ(inserted.count(), total / batch);
  EXPECT_LE(lines.rowCount(), LogModel::kDefaultMaxRows);
  EXPECT_GE(lines.rowCount(), LogModel::kDefaultMaxRows * 9 / 10);
  const int rows = lines.rowCount();
  EXPECT_EQ(lines.Message(rows - 1),
            QStringLiteral("/music/Processed/Artist %1/Song %2.mp3 (0)MOVED").arg((total - 1) % 97).arg(total - 1));
  EXPECT_EQ(
      lines.Message(0),
      QStringLiteral("/music/Processed/Artist %1/Song %2.mp3 (0)MOVED").arg((total - rows) % 97).arg(total - rows));
  // The view has every row the model keeps and still shows the newest.
  EXPECT_EQ(log->model()->rowCount(), rows);
  EXPECT_TRUE(log->viewport()->rect().contains(log->visualRect(LogIndex(rows - 1)))) << "newest line out of view";
}

// The whole line: on hover, in the details pane, and as copied (Ctrl+C and the
// menu's "Copy"), one selected line after another as "State<TAB>Message".
TEST_F(WindowTest, SelectedLinesAreShownAndCopiedWhole) {
  Start();
  const QString longLine = QStringLiteral("/music/Processed/") + QString(600, QLatin1Char('x')) +
                           QStringLiteral("/Band - Song.mp3 (0)MOVED");
  Main().WriteLog(LogState::Ok, longLine);
  Main().WriteLog(LogState::Error, QStringLiteral("Error moving file \"a.mp3\"!"));
  Main().WriteLog(LogState::Deleted, QStringLiteral("b.mp3 DELETED (BitRate too low (64<96)!)"));
  QTreeView* log = LogView();
  EXPECT_EQ(LogIndex(kStartLines, 1).data(Qt::ToolTipRole).toString(), longLine);

  log->setCurrentIndex(LogIndex(kStartLines));
  EXPECT_EQ(Find<QPlainTextEdit>(Main(), "txtLogLine")->toPlainText(), longLine);
  log->selectionModel()->select(LogIndex(kStartLines + 2), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  QGuiApplication::clipboard()->clear();
  QTest::keyClick(log, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(
      QGuiApplication::clipboard()->text(),
      QStringLiteral("Ok\t") + longLine + QStringLiteral("\nDeleted\tb.mp3 DELETED (BitRate too low (64<96)!)\n"));

  // "Copy" on a line outside the selection copies that line.
  QGuiApplication::clipboard()->clear();
  const QStringList offered = ChooseFromLogMenu(kStartLines + 1, QStringLiteral("actCopy"));
  EXPECT_EQ(offered, QStringList({QStringLiteral("actUndoRun (off)"), QStringLiteral("actCopy")}));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Error\tError moving file \"a.mp3\"!\n"));
  EXPECT_EQ(Find<QPlainTextEdit>(Main(), "txtLogLine")->toPlainText(), QStringLiteral("Error moving file \"a.mp3\"!"));
}

// The window may be resized and maximised; the log and the lists take the room,
// the buttons and the head keep their place and look, and the next start comes
// back at the size it was closed at (within the offscreen screen's 800 x 600).
TEST_F(WindowTest, TheWindowResizesAndComesBackAtItsSize) {
  Start();
  EXPECT_TRUE(Main().windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
  EXPECT_EQ(Main().minimumSize(), QSize(588, 289));
  EXPECT_GT(Main().maximumWidth(), 588);
  QList<QRect> buttons;
  for (const char* name : {"bOptions", "bTray", "bClear", "bAbout"}) buttons << Button(name)->geometry();
  const QRect logAt = Find<QTabWidget>(Main(), "pgcMain")->geometry();

  Main().resize(760, 560);
  QCoreApplication::processEvents();
  EXPECT_EQ(Main().size(), QSize(760, 560));
  auto* head = Find<QLabel>(Main(), "Image1");
  EXPECT_EQ(head->size(), QSize(96, 244));
  EXPECT_EQ(head->geometry().bottomRight(), QPoint(759, 559));
  EXPECT_EQ(Eye(1)->geometry(), QRect(40, 36, 13, 13));
  EXPECT_EQ(Find<QLabel>(Main(), "Image2")->width(), 760);
  int index = 0;
  for (const char* name : {"bOptions", "bTray", "bClear", "bAbout"}) {
    EXPECT_EQ(Button(name)->geometry(), buttons[index++]) << name;
  }
  const QRect grown = Find<QTabWidget>(Main(), "pgcMain")->geometry();
  EXPECT_EQ(grown.topLeft(), logAt.topLeft());
  EXPECT_EQ(grown.size(), logAt.size() + QSize(172, 271));
  EXPECT_EQ(LogView()->header()->sectionSize(1), 375 + 172);
  EXPECT_EQ(List("lstUnknown")->header()->sectionSize(0), 465 + 172);
  Main().move(40, 30);
  Main().close();

  m_windows = std::make_unique<DesktopWindows>();
  Watch().ListFolders = {Path("lists").toStdString()};
  EXPECT_EQ(Main().size(), QSize(760, 560));
  Start();
  EXPECT_EQ(Main().size(), QSize(760, 560));
  EXPECT_EQ(Find<QLabel>(Main(), "Image1")->geometry().bottomRight(), QPoint(759, 559));
  EXPECT_EQ(ReadSettingsString(QStringLiteral("CheckDir")), Path("in/")); // the settings stay as they were

  Main().showMaximized();
  QCoreApplication::processEvents();
  EXPECT_TRUE(Main().isMaximized());
}

// A line that names a file or a folder offers to show it and to copy its path;
// the "Unknown" entries know the full path of their file as well.
TEST_F(WindowTest, LinesAndEntriesThatNameAFileOfferItsFolderAndPath) {
  struct Drop {
    const char* fixture;
    const char* name;
  };
  for (const Drop& drop :
       {Drop{"cbr128_plain.mp3", "in/Rock/01 - band - song.mp3"}, Drop{"mono.mp3", "in/just a title.mp3"}}) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(Path(drop.name)).absolutePath()));
    ASSERT_TRUE(QFile::copy(QStringLiteral(SORVANTO_FIXTURES "/mpeg/") + QLatin1String(drop.fixture), Path(drop.name)));
  }
  WriteSettingsString(QStringLiteral("MinKBps"), QStringLiteral("64"));
  QList<QUrl> opened;
  Main().OpenUrl = [&](const QUrl& url) { opened.append(url); };
  Start();
  Watch().Tick();
  const QString song = Path("out/Rock/Band - Song.mp3");
  ASSERT_TRUE(QFile::exists(song));
  const int movedRow = static_cast<int>(Log().indexOf(QStringLiteral("Ok|") + song + QStringLiteral(" (0)MOVED")));
  ASSERT_GE(movedRow, 0);

  EXPECT_EQ(ChooseFromLogMenu(movedRow, QStringLiteral("actShowFile")),
            QStringList({QStringLiteral("actUndoRun"), QStringLiteral("actUndoFile"), QStringLiteral("actCopy"),
                         QStringLiteral("actShowFile"), QStringLiteral("actCopyPath"), QStringLiteral("actCorrect")}));
  ASSERT_EQ(opened.size(), 1);
  EXPECT_EQ(opened.front(), QUrl::fromLocalFile(Path("out/Rock")));
  QGuiApplication::clipboard()->clear();
  ChooseFromLogMenu(movedRow, QStringLiteral("actCopyPath"));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), song);

  // A line that names a folder opens it; one that names none offers neither.
  Main().WriteLog(
      LogState::Ok,
      QStringLiteral("Rest files in folder \"%1\" moved to \"%2\".").arg(Path("in/gone/"), Path("out/Rock/")));
  const int folderRow = LogLines().rowCount() - 1;
  EXPECT_TRUE(ChooseFromLogMenu(folderRow, QStringLiteral("actOpenFolder")).contains(QStringLiteral("actOpenFolder")));
  ASSERT_EQ(opened.size(), 2);
  EXPECT_EQ(opened.back(), QUrl::fromLocalFile(Path("out/Rock")));
  EXPECT_EQ(ChooseFromLogMenu(2), QStringList({QStringLiteral("actUndoRun (off)"), QStringLiteral("actCopy")}));

  // The "Unknown" entry: its full path on hover and in its menu.
  QTreeWidget* unknown = List("lstUnknown");
  ASSERT_EQ(unknown->topLevelItemCount(), 1);
  const QString unknownSong = Path("out/Unknown - Just a Title.mp3");
  ASSERT_TRUE(QFile::exists(unknownSong));
  EXPECT_EQ(unknown->topLevelItem(0)->toolTip(0), unknownSong);
  auto listMenu = [&](QTreeWidget* list, const QString& choice) {
    return ChooseFromMenu(
        [&] { emit list->customContextMenuRequested(list->visualItemRect(list->topLevelItem(0)).center()); }, choice);
  };
  {
    Find<QTabWidget>(Main(), "pgcMain")->setCurrentIndex(2);
    QCoreApplication::processEvents();
  }
  EXPECT_EQ(
      listMenu(unknown, QStringLiteral("actOpenFolder")),
      QStringList({QStringLiteral("actOpenFolder"), QStringLiteral("actCopyPath"), QStringLiteral("actCorrect")}));
  ASSERT_EQ(opened.size(), 3);
  EXPECT_EQ(opened.back(), QUrl::fromLocalFile(Path("out")));
  QGuiApplication::clipboard()->clear();
  listMenu(unknown, QStringLiteral("actCopyPath"));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), unknownSong);

  // An entry that names no file there is shows its text and offers nothing.
  Main().AddDeleted(QStringLiteral("gone.mp3 DELETED (BitRate too low (64<96)!)"));
  QTreeWidget* deleted = List("lstDeleted");
  EXPECT_EQ(deleted->topLevelItem(0)->toolTip(0), QStringLiteral("gone.mp3 DELETED (BitRate too low (64<96)!)"));
  Find<QTabWidget>(Main(), "pgcMain")->setCurrentIndex(1);
  QCoreApplication::processEvents();
  EXPECT_EQ(listMenu(deleted, QStringLiteral("actOpenFolder")),
            QStringList({QStringLiteral("actOpenFolder (off)"), QStringLiteral("actCopyPath (off)")}));
  EXPECT_EQ(opened.size(), 3);
}

// After a restart the log shows again what the newest runs of the journal did,
// dimmed, under a line that says so, before the start-up lines; each line keeps
// its actions, "Undo run" with its run among them.
TEST_F(WindowTest, TheLogOfEarlierRunsComesBackAfterARestart) {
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
  WriteSettingsString(QStringLiteral("MinKBps"), QStringLiteral("64"));
  WriteSettingsString(QStringLiteral("Check4Errors"), QStringLiteral("1"));
  WriteSettingsString(QStringLiteral("DontDelete"), QStringLiteral("1"));
  Start();
  Watch().Tick();
  const QString song = Path("out/Rock/Band - Song.mp3");
  const QString unknownSong = Path("out/Unknown - Just a Title.mp3");
  const QString setAside = Path("out/Live/Deleted/02 - band - low.mp3");
  ASSERT_TRUE(QFile::exists(song));
  ASSERT_TRUE(QFile::exists(setAside));
  const QString run = QString::fromStdString(
      Journal(Watch().JournalFolder.empty() ? Journal::DefaultFolder() : Watch().JournalFolder).LastRunId());
  ASSERT_FALSE(run.isEmpty());
  Main().close();

  // A new window over the same settings and journal.
  m_windows = std::make_unique<DesktopWindows>();
  Watch().ListFolders = {Path("lists").toStdString()};
  Watch().SettleSeconds = 0;
  QList<QUrl> opened;
  Main().OpenUrl = [&](const QUrl& url) { opened.append(url); };
  Start();
  const QStringList log = Log();
  const int heading = static_cast<int>(log.indexOf(QStringLiteral("Startup|Earlier runs, from the journal:")));
  const int movedRow = static_cast<int>(log.indexOf(QStringLiteral("Ok|") + song + QStringLiteral(" (0)MOVED")));
  const int startRow = static_cast<int>(log.indexOf(QStringLiteral("Startup|MP3BraskEngine successfully enabled")));
  EXPECT_EQ(heading, 0);
  EXPECT_GT(movedRow, heading);
  EXPECT_GT(startRow, movedRow);
  EXPECT_TRUE(log.contains(QStringLiteral("Ok|") + unknownSong + QStringLiteral(" (0)MOVED")));
  EXPECT_TRUE(log.contains(QStringLiteral("Deleted|") + setAside + QStringLiteral(" MOVED to deleted")));
  // The earlier lines are dimmed, the new ones are not.
  EXPECT_TRUE(LogIndex(movedRow, 1).data(Qt::ForegroundRole).isValid());
  EXPECT_FALSE(LogIndex(startRow, 1).data(Qt::ForegroundRole).isValid());
  EXPECT_EQ(LogIndex(movedRow).data(LogModel::RunRole).toString(), run);

  EXPECT_EQ(ChooseFromLogMenu(movedRow, QStringLiteral("actShowFile")),
            QStringList({QStringLiteral("actUndoRun"), QStringLiteral("actUndoFile"), QStringLiteral("actCopy"),
                         QStringLiteral("actShowFile"), QStringLiteral("actCopyPath"), QStringLiteral("actCorrect")}));
  ASSERT_EQ(opened.size(), 1);
  EXPECT_EQ(opened.front(), QUrl::fromLocalFile(Path("out/Rock")));
  QGuiApplication::clipboard()->clear();
  ChooseFromLogMenu(movedRow, QStringLiteral("actCopyPath"));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), song);
  EXPECT_EQ(ChooseFromLogMenu(heading), QStringList({QStringLiteral("actUndoRun (off)"), QStringLiteral("actCopy")}));

  // "Undo run" takes the earlier run back.
  MessageBoxAnswerer yes(QMessageBox::Yes);
  ChooseFromLogMenu(movedRow, QStringLiteral("actUndoRun"));
  ASSERT_EQ(yes.texts.size(), 1);
  EXPECT_TRUE(yes.texts.front().contains(run));
  EXPECT_TRUE(QFile::exists(Path("in/Rock/01 - band - song.mp3")));
  EXPECT_FALSE(QFile::exists(song));
}

// Only the newest runs are shown, at most so many lines of them, and a run too
// long for the end read of the journal is shown from where that end takes it up.
TEST_F(WindowTest, EarlierRunsAreReadFromTheEndOfTheJournal) {
  const std::filesystem::path folder = m_home.Path("journal");
  {
    Journal journal(folder);
    ASSERT_FALSE(journal.Open().has_value());
    for (int run = 0; run < 8; ++run) {
      journal.BeginRun("watch", "1.0.0.0");
      const int songs = run == 7 ? 3000 : 3;
      for (int song = 0; song < songs; ++song) {
        JournalRecord move;
        move.Action = JournalAction::Move;
        move.Path = "/in/" + std::to_string(run) + "-" + std::to_string(song) + ".mp3";
        move.To = "/out/" + std::to_string(run) + "-" + std::to_string(song) + ".mp3";
        const auto n = journal.Begin(move);
        ASSERT_TRUE(n.has_value());
        ASSERT_TRUE(journal.Done(*n, FileIdentity{}));
      }
      journal.EndRun();
    }
    journal.Close();
  }
  auto messages = [](const std::vector<earlierruns::Line>& lines) {
    QStringList texts;
    for (const earlierruns::Line& line : lines) texts << line.Message;
    return texts;
  };
  // The whole journal fits: the newest runs, the newest lines of them.
  const std::vector<earlierruns::Line> lines = earlierruns::Read(folder, {3, 10, std::size_t(16) << 20});
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines.back().Message, QStringLiteral("/out/7-2999.mp3 (0)MOVED"));
  EXPECT_EQ(lines.front().Message, QStringLiteral("/out/7-2990.mp3 (0)MOVED"));
  const QStringList fewRuns = messages(earlierruns::Read(folder, {3, 3006, std::size_t(16) << 20}));
  EXPECT_EQ(fewRuns.front(), QStringLiteral("/out/5-0.mp3 (0)MOVED"));
  EXPECT_EQ(fewRuns.size(), 3006);
  // 64 KiB of the end: only the long run's last songs, whole lines only.
  const std::vector<earlierruns::Line> tail = earlierruns::Read(folder, {3, 100000, 64 * 1024});
  ASSERT_FALSE(tail.empty());
  EXPECT_LT(tail.size(), 3000u);
  EXPECT_EQ(tail.back().Message, QStringLiteral("/out/7-2999.mp3 (0)MOVED"));
  for (const earlierruns::Line& line : tail) {
    EXPECT_TRUE(line.Message.startsWith(QStringLiteral("/out/7-"))) << line.Message.toStdString();
    EXPECT_EQ(line.State, LogState::Ok);
  }
  EXPECT_TRUE(earlierruns::Read(m_home.Path("no journal")).empty());
}

} // namespace
