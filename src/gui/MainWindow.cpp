#include "gui/MainWindow.h"

#include "gui/AboutDialog.h"
#include "gui/LedWidget.h"
#include "gui/OptionsDialog.h"
#include "gui/Pictures.h"
#include "settings/CheckedSettings.h"
#include "settings/Settings.h"
#include "watch/WatchCycle.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPixmap>
#include <QScreen>
#include <QScrollBar>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// Client area and the places of the pictures; the head and its eyes are where
// the face was drawn for them.
constexpr int kClientWidth = 588;
constexpr int kClientHeight = 289;
constexpr int kBannerHeight = 40;
constexpr int kButtonTop = 43;
constexpr int kButtonHeight = 24;
constexpr QRect kListsRect(2, 70, 490, 217);
constexpr QPoint kHeadPos(kClientWidth - pictures::kHeadWidth, kClientHeight - pictures::kHeadHeight);
constexpr QRect kEye1Rect(40, 36, 13, 13);
constexpr QRect kEye2Rect(60, 37, 13, 13);

const QString kTitle = QStringLiteral("Sorvanto");

} // namespace

MainWindow::MainWindow(Settings& settings, CheckedSettings& checked, QWidget* parent)
    : QWidget(parent), m_settings(settings), m_checked(checked) {
  setObjectName(QStringLiteral("frmMain"));
  setWindowTitle(kTitle);
  // A fixed border: the window has one size and cannot be maximised.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  setFixedSize(kClientWidth, kClientHeight);
  setWindowIcon(pictures::ProgramIcon());
  TrayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };

  for (int state = 0; state <= static_cast<int>(LogState::Deleted); ++state) {
    imlBraskStatus.append(
        pictures::TwoDensities([state](qreal scale) { return pictures::Status(static_cast<LogState>(state), scale); }));
  }
  CreateBanner();
  CreateButtons();
  CreateLists();
  CreateHead();
  CreateTrayIcon();

  m_watch = std::make_unique<WatchCycle>(*this, m_checked);
  connect(m_watch.get(), &WatchCycle::CaptionChanged, this, &QWidget::setWindowTitle);
  m_watch->ReadTotals();

  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect desk = screen->availableGeometry();
    move(desk.center() - QPoint(kClientWidth / 2, kClientHeight / 2));
  }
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
  Image2->setGeometry(0, 0, kClientWidth, kBannerHeight);
  Image2->setPixmap(QPixmap::fromImage(pictures::Banner(kClientWidth, kBannerHeight, qApp->devicePixelRatio())));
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
  int x = 4;
  for (QToolButton* button : {bOptions, bTray, bClear, bAbout}) {
    const int width = qMax(button->sizeHint().width(), 72);
    button->setGeometry(x, kButtonTop, width, kButtonHeight);
    x += width + 4;
  }
  connect(bOptions, &QToolButton::clicked, this, &MainWindow::bOptionsClick);
  connect(bTray, &QToolButton::clicked, this, &MainWindow::btnToSysTrayClick);
  connect(bClear, &QToolButton::clicked, this, &MainWindow::bClearClick);
  connect(bAbout, &QToolButton::clicked, this, &MainWindow::bAboutClick);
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
  lstLog = NewList("lstLog", {QStringLiteral("State"), QStringLiteral("Message")}, {90, 375});
  lstDeleted = NewList("lstDeleted", {QStringLiteral("Song")}, {465});
  lstUnknown = NewList("lstUnknown", {QStringLiteral("Song")}, {465});
  struct Sheet {
    const char* name;
    QTreeWidget* list;
    QString caption;
  };
  // Each list fills its tab sheet.
  for (const Sheet& sheet :
       {Sheet{"tbsComplete", lstLog, QStringLiteral("Log")}, Sheet{"tbsDeleted", lstDeleted, QStringLiteral("Deleted")},
        Sheet{"tbsUnknown", lstUnknown, QStringLiteral("Unknown")}}) {
    auto* page = new QWidget;
    page->setObjectName(QLatin1String(sheet.name));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(sheet.list);
    pgcMain->addTab(page, sheet.caption);
  }
  pgcMain->setCurrentIndex(0);
  lstLog->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(lstLog, &QTreeWidget::customContextMenuRequested, this, &MainWindow::LogContextMenu);
}

void MainWindow::CreateHead() {
  // The head is drawn on a transparent ground, over the window's own background.
  Image1 = new QLabel(this);
  Image1->setObjectName(QStringLiteral("Image1"));
  Image1->setGeometry(QRect(kHeadPos, QSize(pictures::kHeadWidth, pictures::kHeadHeight)));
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
  if (!m_watch->StartupDone()) ReadSettings();
  m_watch->Startup();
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
  // The view follows the newest line unless the user has scrolled away from it.
  // Every appended line makes the list lay out all its lines again, so the
  // scroll (which forces that layout) happens once per pass of the event loop,
  // not once per line.
  if (!m_followPending) {
    const QScrollBar* bar = lstLog->verticalScrollBar();
    if (bar->value() >= bar->maximum()) {
      m_followPending = true;
      QTimer::singleShot(0, this, [this] {
        m_followPending = false;
        lstLog->scrollToBottom();
      });
    }
  }
  auto* item = new QTreeWidgetItem;
  const int index = static_cast<int>(state);
  if (index >= 0 && index < imlBraskStatus.size()) {
    item->setIcon(0, imlBraskStatus[index]);
  }
  item->setText(0, LogStateText(state));
  item->setText(1, message);
  // A line of a pass remembers the pass: its run is known once the pass wrote one.
  if (m_watch && m_watch->TickRunning()) item->setData(0, Qt::UserRole, QVariant::fromValue(m_watch->CurrentPass()));
  lstLog->addTopLevelItem(item);
}

void MainWindow::AddDeleted(const QString& text) { lstDeleted->addTopLevelItem(new QTreeWidgetItem({text})); }

void MainWindow::AddUnknown(const QString& text) { lstUnknown->addTopLevelItem(new QTreeWidgetItem({text})); }

void MainWindow::SetEyes(bool eye1On, bool eye2On, EyeColor color) {
  const LedColor ledColor = color == EyeColor::Green ? LedColor::Green : LedColor::Red;
  EYE1->SetLEDColor(ledColor);
  EYE2->SetLEDColor(ledColor);
  EYE1->SetLEDOn(eye1On);
  EYE2->SetLEDOn(eye2On);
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

void MainWindow::LogContextMenu(const QPoint& pos) {
  const QTreeWidgetItem* item = lstLog->itemAt(pos);
  const QVariant pass = item ? item->data(0, Qt::UserRole) : QVariant();
  const std::string run = pass.isValid() ? m_watch->RunOfPass(pass.value<std::uint64_t>()) : std::string();
  QMenu menu(this);
  QAction* undo = menu.addAction(run.empty() ? QStringLiteral("Undo")
                                             : QStringLiteral("Undo run %1").arg(QString::fromStdString(run)));
  undo->setObjectName(QStringLiteral("actUndoRun"));
  undo->setEnabled(!run.empty());
  if (menu.exec(lstLog->viewport()->mapToGlobal(pos)) == undo) m_watch->UndoRun(run);
}

void MainWindow::bOptionsClick() {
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
  lstLog->clear();
  lstUnknown->clear();
  lstDeleted->clear();
}
