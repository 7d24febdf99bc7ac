#include "gui/MainWindow.h"

#include "gui/AboutDialog.h"
#include "gui/CorrectDialog.h"
#include "gui/DesktopNotifier.h"
#include "gui/DuplicateDialog.h"
#include "gui/EarlierRuns.h"
#include "gui/HistoryWindow.h"
#include "gui/LedWidget.h"
#include "gui/LogModel.h"
#include "gui/LogView.h"
#include "gui/NamedPath.h"
#include "gui/OptionsDialog.h"
#include "gui/Pictures.h"
#include "platform/PathText.h"
#include "settings/CheckedSettings.h"
#include "settings/Settings.h"
#include "watch/WatchCycle.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QSplitter>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Client area at the first start (and the least it may be) and the places of
// the pictures; the head and its eyes are where the face was drawn for them.
// The lists fill the room left of the head, the head keeps to the bottom right.
constexpr int kClientWidth = 588;
constexpr int kClientHeight = 289;
constexpr int kBannerHeight = 40;
constexpr int kButtonTop = 43;
constexpr int kButtonHeight = 24;
constexpr QRect kListsRect(2, 70, 490, 217);
constexpr QRect kEye1Rect(40, 36, 13, 13);
constexpr QRect kEye2Rect(60, 37, 13, 13);
// The widths of the columns at the first size; the last one takes what the
// window gains.
constexpr int kStateWidth = 90;
constexpr int kMessageWidth = 375;
constexpr int kSongWidth = 465;
// The details pane under the log: two lines high at first.
constexpr int kDetailsHeight = 38;

const QString kTitle = QStringLiteral("Sorvanto");
const QString kWindowGroup = QStringLiteral("Window");
const QString kGeometryKey = QStringLiteral("Geometry");
const QString kLogSplitKey = QStringLiteral("LogSplit");
// Where a "Deleted" or "Unknown" entry keeps the path of its file.
constexpr int kPathRole = Qt::UserRole + 1;

} // namespace

MainWindow::MainWindow(Settings& settings, CheckedSettings& checked, QWidget* parent)
    : QWidget(parent), m_settings(settings), m_checked(checked) {
  setObjectName(QStringLiteral("frmMain"));
  setWindowTitle(kTitle);
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
  setMinimumSize(kClientWidth, kClientHeight);
  resize(kClientWidth, kClientHeight);
  setWindowIcon(pictures::ProgramIcon());
  TrayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
  OpenUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };

  for (int state = 0; state <= static_cast<int>(LogState::Deleted); ++state) {
    imlBraskStatus.append(
        pictures::TwoDensities([state](qreal scale) { return pictures::Status(static_cast<LogState>(state), scale); }));
  }
  CreateBanner();
  CreateButtons();
  CreateLists();
  CreateHead();
  CreateTrayIcon();
  m_eyesFrameTimer = new QTimer(this);
  m_eyesFrameTimer->setSingleShot(true);
  connect(m_eyesFrameTimer, &QTimer::timeout, this, [this] {
    // Taking updates again draws the head with the eyes as they are now.
    Image1->setUpdatesEnabled(true);
    m_eyesFrame.start();
  });
  m_eyesDark = new QTimer(this);
  m_eyesDark->setSingleShot(true);
  connect(m_eyesDark, &QTimer::timeout, this, [this] {
    m_eyesLit.invalidate();
    SetEyes(false, false, m_darkColor);
  });

  m_watch = std::make_unique<WatchCycle>(*this, m_checked);
  // The sound module beside the window's, loaded only when Duplicates asks for it.
  m_watch->FinderSource = samesong::FromModule(samesong::ModuleBesideThis());
  connect(m_watch.get(), &WatchCycle::CaptionChanged, this, &QWidget::setWindowTitle);
  m_watch->ReadTotals();
  m_notifier = new DesktopNotifier(this);
  connect(m_notifier, &DesktopNotifier::UndoRequested, this,
          [this](const QString& run) { m_watch->UndoRun(run.toStdString()); });
  // "Show" brings the window back and opens the History window at the pass's run.
  connect(m_notifier, &DesktopNotifier::ShowRequested, this, [this](const QString& run) {
    TrayIcon1DblClick();
    ShowHistory(run.toStdString());
  });

  RestoreWindowState();
  LayOut();
}

// The watch goes first: it may still refer to the window while it winds down.
MainWindow::~MainWindow() { m_watch.reset(); }

void MainWindow::SetDialogs(OptionsDialog* options, AboutDialog* aboutBox) {
  m_options = options;
  m_aboutBox = aboutBox;
}

void MainWindow::CreateBanner() {
  Image2 = new QLabel(this);
  Image2->setObjectName(QStringLiteral("Image2"));
  Image2->setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

QToolButton* MainWindow::NewFlatButton(const char* name, const QString& caption, const QIcon& icon) {
  auto* button = new QToolButton(this);
  button->setObjectName(QLatin1String(name));
  button->setText(caption);
  button->setIcon(icon);
  button->setIconSize(QSize(16, 16));
  button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  button->setAutoRaise(true);
  button->setFocusPolicy(Qt::NoFocus);
  return button;
}

void MainWindow::CreateButtons() {
  using pictures::Glyph;
  auto glyph = [](Glyph which) {
    return pictures::TwoDensities([which](qreal scale) { return pictures::ButtonGlyph(which, scale); });
  };
  bOptions = NewFlatButton("bOptions", QStringLiteral("Options"), glyph(Glyph::Options));
  bTray = NewFlatButton("bTray", QStringLiteral("Tray"), glyph(Glyph::Tray));
  bClear = NewFlatButton("bClear", QStringLiteral("Clear log"), glyph(Glyph::Clear));
  bAbout = NewFlatButton("bAbout", QStringLiteral("About"), glyph(Glyph::About));
  bHistory =
      NewFlatButton("bHistory", QStringLiteral("History"), style()->standardIcon(QStyle::SP_FileDialogDetailedView));
  int x = 4;
  for (QToolButton* button : {bOptions, bTray, bClear, bAbout, bHistory}) {
    const int width = qMax(button->sizeHint().width(), 72);
    button->setGeometry(x, kButtonTop, width, kButtonHeight);
    x += width + 4;
  }
  connect(bOptions, &QToolButton::clicked, this, &MainWindow::bOptionsClick);
  connect(bTray, &QToolButton::clicked, this, &MainWindow::btnToSysTrayClick);
  connect(bClear, &QToolButton::clicked, this, &MainWindow::bClearClick);
  connect(bAbout, &QToolButton::clicked, this, &MainWindow::bAboutClick);
  connect(bHistory, &QToolButton::clicked, this, [this] { ShowHistory(); });
}

QTreeWidget* MainWindow::NewList(const char* name, const QStringList& columns, const QList<int>& widths) {
  auto* list = new QTreeWidget;
  list->setObjectName(QLatin1String(name));
  list->setColumnCount(static_cast<int>(columns.size()));
  list->setHeaderLabels(columns);
  list->setRootIsDecorated(false);
  list->setUniformRowHeights(true);
  list->setIconSize(QSize(pictures::kStatusSize, pictures::kStatusSize));
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
  list->header()->setStretchLastSection(false);
  list->header()->setSectionsMovable(false);
  for (int column = 0; column < widths.size(); ++column) {
    list->header()->resizeSection(column, widths[column]);
  }
  return list;
}

void MainWindow::CreateLists() {
  pgcMain = new QTabWidget(this);
  pgcMain->setObjectName(QStringLiteral("pgcMain"));
  pgcMain->setGeometry(kListsRect);

  // The log: a view on the model of its lines, with the line under it whole in
  // a pane the user may pull higher or away.
  m_log = new LogModel(imlBraskStatus, this);
  m_log->setObjectName(QStringLiteral("logModel"));
  lstLog = new LogView;
  lstLog->setObjectName(QStringLiteral("lstLog"));
  lstLog->setModel(m_log);
  lstLog->setIconSize(QSize(pictures::kStatusSize, pictures::kStatusSize));
  lstLog->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lstLog->setSelectionBehavior(QAbstractItemView::SelectRows);
  lstLog->setSelectionMode(QAbstractItemView::ExtendedSelection);
  lstLog->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
  lstLog->header()->setStretchLastSection(false);
  lstLog->header()->setSectionsMovable(false);
  lstLog->header()->resizeSection(0, kStateWidth);
  lstLog->header()->resizeSection(1, kMessageWidth);
  txtLogLine = new QPlainTextEdit;
  txtLogLine->setObjectName(QStringLiteral("txtLogLine"));
  txtLogLine->setReadOnly(true);
  txtLogLine->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  // Two lines at the window's smallest size, so that the log keeps its rows.
  txtLogLine->setMinimumHeight(kDetailsHeight);
  splLog = new QSplitter(Qt::Vertical);
  splLog->setObjectName(QStringLiteral("splLog"));
  splLog->setChildrenCollapsible(true);
  splLog->addWidget(lstLog);
  splLog->addWidget(txtLogLine);
  splLog->setStretchFactor(0, 1);
  splLog->setStretchFactor(1, 0);
  splLog->setSizes({kListsRect.height(), kDetailsHeight});

  lstDeleted = NewList("lstDeleted", {QStringLiteral("Song")}, {kSongWidth});
  lstUnknown = NewList("lstUnknown", {QStringLiteral("Song")}, {kSongWidth});
  struct Sheet {
    const char* name;
    QWidget* content;
    QString caption;
  };
  // Each list fills its tab sheet.
  for (const Sheet& sheet :
       {Sheet{"tbsComplete", splLog, QStringLiteral("Log")}, Sheet{"tbsDeleted", lstDeleted, QStringLiteral("Deleted")},
        Sheet{"tbsUnknown", lstUnknown, QStringLiteral("Unknown")}}) {
    auto* page = new QWidget;
    page->setObjectName(QLatin1String(sheet.name));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(sheet.content);
    pgcMain->addTab(page, sheet.caption);
  }
  pgcMain->setCurrentIndex(0);

  // A batch follows the end only when the view was at the end as it came.
  connect(m_log, &LogModel::BatchAboutToBeAdded, this, [this] {
    const QScrollBar* bar = lstLog->verticalScrollBar();
    m_followEnd = bar->value() >= bar->maximum();
  });
  connect(m_log, &LogModel::BatchAdded, this, [this] {
    if (m_followEnd) lstLog->scrollToBottom();
  });
  connect(lstLog->selectionModel(), &QItemSelectionModel::currentChanged, this, &MainWindow::ShowCurrentLogLine);
  connect(m_log, &QAbstractItemModel::modelReset, this, &MainWindow::ShowCurrentLogLine);
  connect(lstLog, &LogView::CopyRequested, this, &MainWindow::CopyLogLines);
  lstLog->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(lstLog, &QWidget::customContextMenuRequested, this, &MainWindow::LogContextMenu);
  for (QTreeWidget* list : {lstDeleted, lstUnknown}) {
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(list, &QWidget::customContextMenuRequested, this,
            [this, list](const QPoint& pos) { ListContextMenu(list, pos); });
  }
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  LayOut();
}

void MainWindow::LayOut() {
  if (!pgcMain || !Image1) return; // still being made
  const int w = std::max(width(), kClientWidth);
  const int h = std::max(height(), kClientHeight);
  const int gained = w - kClientWidth;
  if (m_bannerWidth != w) {
    m_bannerWidth = w;
    Image2->setGeometry(0, 0, w, kBannerHeight);
    Image2->setPixmap(QPixmap::fromImage(pictures::Banner(w, kBannerHeight, qApp->devicePixelRatio())));
  }
  pgcMain->setGeometry(kListsRect.x(), kListsRect.y(), kListsRect.width() + gained,
                       kListsRect.height() + h - kClientHeight);
  Image1->move(w - pictures::kHeadWidth, h - pictures::kHeadHeight);
  lstLog->header()->resizeSection(1, kMessageWidth + gained);
  for (QTreeWidget* list : {lstDeleted, lstUnknown}) list->header()->resizeSection(0, kSongWidth + gained);
}

void MainWindow::RestoreWindowState() {
  QSettings store(SettingsFilePath(), QSettings::IniFormat);
  store.beginGroup(kWindowGroup);
  const QByteArray geometry = store.value(kGeometryKey).toByteArray();
  const QByteArray split = store.value(kLogSplitKey).toByteArray();
  store.endGroup();
  if (!split.isEmpty()) splLog->restoreState(split);
  if (!geometry.isEmpty() && restoreGeometry(geometry)) return;
  // The first start: the old size, in the middle of the screen.
  resize(kClientWidth, kClientHeight);
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect desk = screen->availableGeometry();
    move(desk.center() - QPoint(kClientWidth / 2, kClientHeight / 2));
  }
}

void MainWindow::SaveWindowState() const {
  QSettings store(SettingsFilePath(), QSettings::IniFormat);
  store.beginGroup(kWindowGroup);
  store.setValue(kGeometryKey, saveGeometry());
  store.setValue(kLogSplitKey, splLog->saveState());
  store.endGroup();
  store.sync();
}

void MainWindow::CreateHead() {
  // The head is drawn on a transparent ground, over the window's own background.
  Image1 = new QLabel(this);
  Image1->setObjectName(QStringLiteral("Image1"));
  Image1->setGeometry(QRect(QPoint(kClientWidth - pictures::kHeadWidth, kClientHeight - pictures::kHeadHeight),
                            QSize(pictures::kHeadWidth, pictures::kHeadHeight)));
  Image1->setPixmap(QPixmap::fromImage(pictures::Head(qApp->devicePixelRatio())));
  Image1->installEventFilter(this);

  // The eyes lie on the head; a double click on them reaches the head.
  int index = 1;
  for (LedWidget** eye : {&EYE1, &EYE2}) {
    *eye = new LedWidget(Image1);
    (*eye)->setObjectName(QStringLiteral("EYE%1").arg(index));
    (*eye)->setGeometry(index == 1 ? kEye1Rect : kEye2Rect);
    (*eye)->SetBackGround(pictures::kSkin);
    (*eye)->SetBevelOuter(BevelCut::None);
    (*eye)->SetBevelInner(BevelCut::None);
    ++index;
  }
}

void MainWindow::CreateTrayIcon() {
  TrayIcon1 = new QSystemTrayIcon(pictures::ProgramIcon(), this);
  TrayIcon1->setObjectName(QStringLiteral("TrayIcon1"));
  TrayIcon1->setToolTip(kTitle);
  mnuTray = new QMenu(this);
  mnuTray->setObjectName(QStringLiteral("mnuTray"));
  mnuTray->addAction(QStringLiteral("Show"), this, &MainWindow::TrayIcon1DblClick);
  actTrayPause = mnuTray->addAction(QStringLiteral("Pause"), this, &MainWindow::Image1DblClick);
  mnuTray->addAction(QStringLiteral("Options"), this, [this] {
    TrayIcon1DblClick();
    bOptionsClick();
  });
  mnuTray->addSeparator();
  mnuTray->addAction(QStringLiteral("History"), this, [this] { ShowHistory(); });
  mnuTray->addAction(QStringLiteral("Quit"), this, &QWidget::close);
  TrayIcon1->setContextMenu(mnuTray);
  connect(TrayIcon1, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    // Notification areas of the StatusNotifierItem kind report no double click,
    // only an activation; the window must come back from there too.
    if (reason == QSystemTrayIcon::DoubleClick || reason == QSystemTrayIcon::Trigger) {
      TrayIcon1DblClick();
    }
  });
}

void MainWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  FormShow();
}

void MainWindow::FormShow() {
  if (!m_watch->StartupDone()) {
    ShowEarlierRuns();
    ReadSettings();
  }
  m_watch->Startup();
}

void MainWindow::ShowEarlierRuns() {
  const std::vector<earlierruns::Line> lines = earlierruns::Read(m_watch->JournalFolder);
  if (lines.empty()) return;
  m_log->AppendEarlier(LogState::Startup, QStringLiteral("Earlier runs, from the journal:"), {});
  for (const earlierruns::Line& line : lines) m_log->AppendEarlier(line.State, line.Message, line.Run);
}

void MainWindow::ReadSettings() {
  // Read once, as the watch starts; the options dialog shows the texts. Bad
  // stored texts are told here, once, with the message "Ok" would give; the
  // watch then has no folders and does nothing until "Ok" gives it settings.
  m_settings.ReadSettings();
  QString refusal;
  if (const std::optional<CheckedSettings> checked = CheckedSettings::From(m_settings, &refusal)) {
    m_checked = *checked;
  } else {
    m_checked = CheckedSettings();
    // The shared messages separate their lines with carriage returns.
    ShowMessage(refusal.replace(QLatin1Char('\r'), QLatin1Char('\n')));
  }
}

void MainWindow::StartInTray() {
  FormShow();
  btnToSysTrayClick();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  FormClose();
  event->accept();
  emit Closed();
}

void MainWindow::FormClose() {
  // A question still open is answered "Keep both" as the window goes.
  if (m_duplicateQuestion) m_duplicateQuestion->reject();
  SaveWindowState();
  TrayIcon1->hide();
  m_watch->Close();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Image1 && event->type() == QEvent::MouseButtonDblClick) {
    Image1DblClick();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void MainWindow::WriteLog(LogState state, const QString& message) {
  // A line of a pass remembers the pass: its run is known once the pass wrote one.
  const std::int64_t pass =
      m_watch && m_watch->TickRunning() ? static_cast<std::int64_t>(m_watch->CurrentPass()) : std::int64_t(-1);
  m_log->Append(state, message, pass);
  // The file of the newest "Unknown" entry is where the next move put it.
  if (m_unknownAwaitingPath) {
    static const QString kMoved = QStringLiteral(" (0)MOVED");
    if (state == LogState::Ok && message.endsWith(kMoved)) {
      const QString path = message.chopped(kMoved.size());
      m_unknownAwaitingPath->setData(0, kPathRole, path);
      m_unknownAwaitingPath->setToolTip(0, path);
      m_unknownAwaitingPath = nullptr;
    } else if (state == LogState::Error || state == LogState::Deleted) {
      m_unknownAwaitingPath = nullptr;
    }
  }
}

void MainWindow::AddToList(QTreeWidget* list, const QString& text) {
  auto* item = new QTreeWidgetItem({text});
  // The whole entry on hover; the full path instead once it is known.
  const QString path = namedpath::ExistingPathIn(text);
  if (!path.isEmpty()) item->setData(0, kPathRole, path);
  item->setToolTip(0, path.isEmpty() ? text : path);
  list->addTopLevelItem(item);
  if (list == lstUnknown) m_unknownAwaitingPath = path.isEmpty() ? item : nullptr;
}

void MainWindow::AddDeleted(const QString& text) { AddToList(lstDeleted, text); }

void MainWindow::AddUnknown(const QString& text) { AddToList(lstUnknown, text); }

void MainWindow::SetEyes(bool eye1On, bool eye2On, EyeColor color) {
  // A lit state stays long enough to be seen: eyes that go dark soon after they
  // lit up go dark a moment later, unless something else comes first.
  if (!eye1On && !eye2On && m_eyesLit.isValid() && m_eyesLit.elapsed() < kEyesMinLitMs) {
    m_eyesDark->start(static_cast<int>(kEyesMinLitMs - m_eyesLit.elapsed()));
    m_darkColor = color;
    return;
  }
  m_eyesDark->stop();
  if (eye1On || eye2On) {
    if (!EYE1->LEDOn() && !EYE2->LEDOn()) m_eyesLit.start();
  } else {
    m_eyesLit.invalidate();
  }
  // A busy pass switches the eyes at every file, thousands of times a second:
  // they are drawn at most once a frame, the newest state last. Between frames
  // the head takes no updates; its frame timer draws what the eyes show by then.
  // A change of colour, or eyes lighting up, is drawn at once.
  const bool blinking = (eye1On || eye2On) && (EYE1->LEDOn() || EYE2->LEDOn()) &&
                        (color == EyeColor::Green) == (EYE1->LEDColor() == LedColor::Green);
  if (blinking && m_eyesFrame.isValid() && m_eyesFrame.elapsed() < kEyesFrameMs) {
    Image1->setUpdatesEnabled(false);
    if (!m_eyesFrameTimer->isActive()) m_eyesFrameTimer->start(static_cast<int>(kEyesFrameMs - m_eyesFrame.elapsed()));
  } else {
    m_eyesFrameTimer->stop();
    Image1->setUpdatesEnabled(true);
    m_eyesFrame.start();
  }
  const LedColor ledColor = color == EyeColor::Green ? LedColor::Green : LedColor::Red;
  EYE1->SetLEDColor(ledColor);
  EYE2->SetLEDColor(ledColor);
  EYE1->SetLEDOn(eye1On);
  EYE2->SetLEDOn(eye2On);
  const bool halted = color == EyeColor::Green;
  if (halted != m_shownHalted || Image1->toolTip().isEmpty()) {
    m_shownHalted = halted;
    Image1->setToolTip(halted ? QStringLiteral("Halted: nothing is filed while the eyes are green (the Options "
                                               "dialog is open, or the face was double-clicked). Double-click "
                                               "the face to go on.")
                              : QStringLiteral("Watching: the eyes are dark while the watch waits and blink red "
                                               "while it files. Double-click the face to halt."));
    if (actTrayPause) actTrayPause->setText(halted ? QStringLiteral("Go on") : QStringLiteral("Pause"));
  }
}

void MainWindow::PassDone(const PassSummary& summary) {
  TrayIcon1->setToolTip(kTitle + QStringLiteral(": ") + summary.Line());
  if (m_checked.Notifications)
    m_notifier->Notify(summary.Line(), QString::fromStdString(m_watch->RunOfPass(m_watch->CurrentPass())));
  if (m_history) m_history->Refresh();
}

void MainWindow::ShowHistory(const std::string& run) {
  if (!m_history) {
    m_history = new HistoryWindow(m_watch->JournalFolder, this);
    m_history->UndoRun = [this](const std::string& undone) { m_watch->UndoRun(undone); };
    m_history->UndoFile = [this](const std::string& undone, const std::filesystem::path& path) {
      m_watch->UndoFile(undone, path);
    };
    m_history->OpenUrl = [this](const QUrl& url) { OpenUrl(url); };
  }
  if (!run.empty()) m_history->ShowRun(run);
  m_history->show();
  m_history->raise();
  m_history->activateWindow();
}

void MainWindow::ProcessEvents() { QCoreApplication::processEvents(); }

ReadErrorAnswer MainWindow::AnswerReadError(const QString& fileName) {
  QMessageBox box(QMessageBox::Critical, kTitle, QStringLiteral("Error openning file: ") + fileName,
                  QMessageBox::Cancel | QMessageBox::Retry | QMessageBox::Ignore, this);
  box.setDefaultButton(QMessageBox::Retry);
  // Closing the box counts as Cancel.
  box.setEscapeButton(QMessageBox::Cancel);
  switch (box.exec()) {
  case QMessageBox::Retry: return ReadErrorAnswer::Retry;
  case QMessageBox::Ignore: return ReadErrorAnswer::Ignore;
  default: return ReadErrorAnswer::Cancel;
  }
}

void MainWindow::ShowMessage(const QString& text) {
  QMessageBox box(QMessageBox::NoIcon, kTitle, text, QMessageBox::Ok, this);
  box.exec();
}

void MainWindow::ShowError(const QString& text) {
  QMessageBox box(QMessageBox::Critical, kTitle, text, QMessageBox::Ok, this);
  box.exec();
}

// The window runs no dry run of its own; should its watch be given one, the
// account goes into the log, one Ok line per fact.
void MainWindow::ReportDryRun(const DryRunFile& file) {
  WriteLog(LogState::Ok, file.File + QStringLiteral(": ") + file.Verdict);
  if (!file.Target.isEmpty()) WriteLog(LogState::Ok, QStringLiteral("  target: ") + file.Target);
  for (const DryRunFile::TagChange& change : file.TagChanges) {
    WriteLog(LogState::Ok, QStringLiteral("  %1: \"%2\" -> \"%3\"").arg(change.Name, change.OldText, change.NewText));
  }
}

bool MainWindow::ConfirmUndo(const QString& question) {
  QMessageBox box(QMessageBox::Question, kTitle, question, QMessageBox::Yes | QMessageBox::No, this);
  box.setDefaultButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

DuplicateAnswer MainWindow::AskDuplicate(const DuplicateQuestion& question) {
  // The pass waits for the answer: its timer is stopped while it runs, and
  // nothing else of it runs meanwhile (a tick does not start inside a tick).
  // The eyes say so, as they do while the options are open.
  const bool eye1 = EYE1->LEDOn();
  const bool eye2 = EYE2->LEDOn();
  const EyeColor color = m_shownHalted ? EyeColor::Green : EyeColor::Red;
  SetEyes(true, true, EyeColor::Green);
  DuplicateDialog dialog(question, this);
  m_duplicateQuestion = &dialog;
  dialog.exec();
  m_duplicateQuestion = nullptr;
  SetEyes(eye1, eye2, color);
  return dialog.Answer();
}

void MainWindow::LogContextMenu(const QPoint& pos) {
  const QModelIndex index = lstLog->indexAt(pos);
  const QVariant pass = index.isValid() ? m_log->index(index.row(), 0).data(LogModel::PassRole) : QVariant();
  // A line of this window's passes, or of an earlier run shown from the journal.
  const std::string run = pass.isValid() ? m_watch->RunOfPass(pass.value<std::uint64_t>())
                          : index.isValid()
                              ? m_log->index(index.row(), 0).data(LogModel::RunRole).toString().toStdString()
                              : std::string();
  QMenu menu(this);
  QAction* undo = menu.addAction(run.empty() ? QStringLiteral("Undo")
                                             : QStringLiteral("Undo run %1").arg(QString::fromStdString(run)));
  undo->setObjectName(QStringLiteral("actUndoRun"));
  undo->setEnabled(!run.empty());
  const QString path = index.isValid() ? namedpath::ExistingPathIn(m_log->Message(index.row())) : QString();
  // A line of a run that names a file: that file alone can be taken back.
  QAction* undoFile = nullptr;
  if (!run.empty() && !path.isEmpty() && !QFileInfo(path).isDir()) {
    undoFile = menu.addAction(QStringLiteral("Undo this file"));
    undoFile->setObjectName(QStringLiteral("actUndoFile"));
  }
  menu.addSeparator();
  QAction* copy = menu.addAction(QStringLiteral("Copy"));
  copy->setObjectName(QStringLiteral("actCopy"));
  copy->setShortcut(QKeySequence::Copy);
  copy->setEnabled(index.isValid() || !lstLog->SelectedRows().isEmpty());
  QAction* show = nullptr;
  QAction* copyPath = nullptr;
  if (!path.isEmpty()) {
    const bool folder = QFileInfo(path).isDir();
    show = menu.addAction(folder ? QStringLiteral("Open folder") : QStringLiteral("Show file"));
    show->setObjectName(folder ? QStringLiteral("actOpenFolder") : QStringLiteral("actShowFile"));
    copyPath = menu.addAction(QStringLiteral("Copy path"));
    copyPath->setObjectName(QStringLiteral("actCopyPath"));
  }
  QAction* correct = AddCorrectAction(menu, path);
  QAction* chosen = menu.exec(lstLog->viewport()->mapToGlobal(pos));
  if (!chosen) return;
  if (chosen == undo) {
    m_watch->UndoRun(run);
  } else if (chosen == undoFile) {
    m_watch->UndoFile(run, TextToPath(path));
  } else if (chosen == copy) {
    // A right click on a line outside the selection copies that line.
    if (index.isValid() && !lstLog->selectionModel()->isRowSelected(index.row(), QModelIndex())) {
      lstLog->setCurrentIndex(index);
    }
    CopyLogLines();
  } else if (chosen == show) {
    OpenUrl(QUrl::fromLocalFile(namedpath::FolderOf(path)));
  } else if (chosen == copyPath) {
    QGuiApplication::clipboard()->setText(path);
  } else if (chosen == correct) {
    CorrectWithDialog(this, TextToPath(path), m_checked, *this, *m_watch);
  }
}

QAction* MainWindow::AddCorrectAction(QMenu& menu, const QString& path) {
  if (!CanCorrect(path, m_checked)) return nullptr;
  QAction* correct = menu.addAction(QStringLiteral("Correct\u2026"));
  correct->setObjectName(QStringLiteral("actCorrect"));
  // Between passes only: a pass holds the journal.
  correct->setEnabled(!m_watch->TickRunning());
  return correct;
}

void MainWindow::CopyLogLines() {
  QStringList lines;
  for (const int row : lstLog->SelectedRows()) lines << m_log->LineText(row);
  if (lines.isEmpty()) return;
  QGuiApplication::clipboard()->setText(lines.join(QLatin1Char('\n')) + QLatin1Char('\n'));
}

void MainWindow::ShowCurrentLogLine() {
  const QModelIndex current = lstLog->currentIndex();
  txtLogLine->setPlainText(current.isValid() ? m_log->Message(current.row()) : QString());
}

void MainWindow::ListContextMenu(QTreeWidget* list, const QPoint& pos) {
  QTreeWidgetItem* item = list->itemAt(pos);
  const QString path = item ? item->data(0, kPathRole).toString() : QString();
  QMenu menu(this);
  QAction* open = menu.addAction(QStringLiteral("Open folder"));
  open->setObjectName(QStringLiteral("actOpenFolder"));
  QAction* copyPath = menu.addAction(QStringLiteral("Copy path"));
  copyPath->setObjectName(QStringLiteral("actCopyPath"));
  // Known only for entries whose file the watch named.
  open->setEnabled(!path.isEmpty() && QFileInfo::exists(namedpath::FolderOf(path)));
  copyPath->setEnabled(!path.isEmpty());
  QAction* correct = list == lstUnknown ? AddCorrectAction(menu, path) : nullptr;
  QAction* chosen = menu.exec(list->viewport()->mapToGlobal(pos));
  if (!chosen) return; // closed without a choice (entries the menu lacks are null too)
  if (chosen == open) {
    OpenUrl(QUrl::fromLocalFile(namedpath::FolderOf(path)));
  } else if (chosen == copyPath) {
    QGuiApplication::clipboard()->setText(path);
  } else if (chosen == correct) {
    if (const auto moved = CorrectWithDialog(this, TextToPath(path), m_checked, *this, *m_watch)) {
      item->setData(0, kPathRole, PathToText(*moved));
      item->setToolTip(0, PathToText(*moved));
    }
  }
}

void MainWindow::bOptionsClick() {
  // Not while a pass waits for an answer (the tray's menu still reaches here).
  if (m_duplicateQuestion) return;
  m_watch->HaltForOptions();
  if (m_options) {
    m_options->exec();
  }
  m_watch->OptionsClosed();
}

void MainWindow::Image1DblClick() { m_watch->ToggleHalt(); }

void MainWindow::btnToSysTrayClick() {
  if (!TrayAvailable()) {
    showMinimized();
    return;
  }
  TrayIcon1->show();
  hide();
}

void MainWindow::TrayIcon1DblClick() {
  TrayIcon1->hide();
  showNormal();
  raise();
  activateWindow();
}

void MainWindow::bAboutClick() {
  if (m_aboutBox) {
    m_aboutBox->exec();
  }
}

void MainWindow::bClearClick() {
  m_log->Clear();
  m_unknownAwaitingPath = nullptr;
  lstUnknown->clear();
  lstDeleted->clear();
}
