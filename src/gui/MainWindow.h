#pragma once

#include "watch/Host.h"

#include <QElapsedTimer>
#include <QIcon>
#include <QList>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

class QAction;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QSplitter;
class QSystemTrayIcon;
class QTabWidget;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class QTimer;
class QUrl;
class LogModel;
class LogView;
class Settings;
struct CheckedSettings;
class LedWidget;
class AboutDialog;
class DesktopNotifier;
class HistoryWindow;
class DuplicateDialog;
class OptionsDialog;
class WatchCycle;

// The main window: banner, four flat buttons, the log and the two result lists,
// and the head whose LED eyes show the state of the watch. It opens at its old
// size, may be resized and maximised, and comes back at the size and place it
// was closed at; the log and the lists take the room it gains. It owns the watch and
// is its Host: every log line, list entry, eye change and question of the watch
// arrives here. The settings store is read and checked as the window first
// shows; the watch is given the checked form, which "Ok" in the options renews.
class MainWindow : public QWidget, public Host {
  Q_OBJECT
public:
  MainWindow(Settings& settings, CheckedSettings& checked, QWidget* parent = nullptr);
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  WatchCycle& Watch() { return *m_watch; }
  // Started with the desktop session (sorvanto --tray): the watch starts as at
  // the first showing, and the window waits behind its notification-area icon,
  // or minimised where the desktop has no notification area.
  void StartInTray();
  // The two dialogs the buttons open; created after this window.
  void SetDialogs(OptionsDialog* options, AboutDialog* aboutBox);

  // Host.
  void WriteLog(LogState state, const QString& message) override;
  void AddDeleted(const QString& text) override;
  void AddUnknown(const QString& text) override;
  void SetEyes(bool eye1On, bool eye2On, EyeColor color) override;
  void ProcessEvents() override;
  ReadErrorAnswer AnswerReadError(const QString& fileName) override;
  void ShowMessage(const QString& text) override;
  void ShowError(const QString& text) override;
  void ReportDryRun(const DryRunFile& file) override;
  bool ConfirmUndo(const QString& question) override;
  // A DuplicateDialog over the window; the eyes show the watch halted while it
  // waits, the options stay shut (their "Ok" would change the settings under
  // the pass), and closing the window answers "Keep both".
  DuplicateAnswer AskDuplicate(const DuplicateQuestion& question) override;
  void PassDone(const PassSummary& summary) override;

  // Whether the desktop has a notification area now (asked at every press of
  // "Tray"; a seam for the tests). Where it has none, "Tray" minimises the window
  // instead of hiding it, so that it can always be brought back.
  std::function<bool()> TrayAvailable;
  // Opens a folder for "Show file" and "Open folder" (QDesktopServices; a seam
  // for the tests).
  std::function<void(const QUrl&)> OpenUrl;

  // The log's lines as the view has them, and its view (queued lines reach the
  // view in batches; LogModel::Flush hands them over at once).
  LogModel& LogLines() { return *m_log; }
  // The notice at the end of a pass (DesktopNotifier.h).
  DesktopNotifier& Notifier() { return *m_notifier; }

  // The History window ("History" button), opened at run when one is named.
  void ShowHistory(const std::string& run = {});

public slots:
  void bOptionsClick();
  void Image1DblClick();
  void btnToSysTrayClick();
  void TrayIcon1DblClick();
  void bAboutClick();
  void bClearClick();
  // The log's context menu: "Undo run ..." for the run that wrote the line,
  // "Copy" of the selected lines, and, where the line names a file or folder
  // there is, "Show file" or "Open folder" and "Copy path".
  void LogContextMenu(const QPoint& pos);
  // The selected lines of the log to the clipboard, whole, one a line, as
  // "State<TAB>Message".
  void CopyLogLines();
  // The context menu of the "Deleted" and "Unknown" lists: "Open folder" and
  // "Copy path" of the entry's file.
  void ListContextMenu(QTreeWidget* list, const QPoint& pos);
  // "Correct…" for a filed file a line or entry names (CorrectDialog); nullptr
  // when the path names none.
  QAction* AddCorrectAction(QMenu& menu, const QString& path);

signals:
  // The window was closed (after the totals were written): the program ends.
  void Closed();

protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void CreateBanner();
  void CreateButtons();
  void CreateLists();
  void CreateHead();
  void CreateTrayIcon();
  QToolButton* NewFlatButton(const char* name, const QString& caption, const QIcon& icon);
  QTreeWidget* NewList(const char* name, const QStringList& columns, const QList<int>& widths);
  void FormShow();
  // The log lines of the newest runs of the journal, before the start-up lines.
  void ShowEarlierRuns();
  void FormClose();
  // Places the banner, the lists and the head for the window's size.
  void LayOut();
  // The window's size, place and log split, kept in the [Window] group of the
  // settings file.
  void RestoreWindowState();
  void SaveWindowState() const;
  // The details pane shows the current line of the log whole.
  void ShowCurrentLogLine();
  void AddToList(QTreeWidget* list, const QString& text);

  // The stored settings, read, checked and converted for the watch.
  void ReadSettings();

  Settings& m_settings;
  CheckedSettings& m_checked;
  std::unique_ptr<WatchCycle> m_watch;
  OptionsDialog* m_options = nullptr;
  AboutDialog* m_aboutBox = nullptr;
  // The question about a song that arrived twice, while it is open.
  DuplicateDialog* m_duplicateQuestion = nullptr;

  QLabel* Image2 = nullptr;
  QToolButton* bOptions = nullptr;
  QToolButton* bTray = nullptr;
  QToolButton* bClear = nullptr;
  QToolButton* bAbout = nullptr;
  QToolButton* bHistory = nullptr;
  HistoryWindow* m_history = nullptr; // made at its first showing
  QTabWidget* pgcMain = nullptr;
  LogModel* m_log = nullptr;
  LogView* lstLog = nullptr;
  QPlainTextEdit* txtLogLine = nullptr;
  QSplitter* splLog = nullptr;
  QTreeWidget* lstDeleted = nullptr;
  QTreeWidget* lstUnknown = nullptr;
  QLabel* Image1 = nullptr;
  LedWidget* EYE1 = nullptr;
  LedWidget* EYE2 = nullptr;
  QSystemTrayIcon* TrayIcon1 = nullptr;
  DesktopNotifier* m_notifier = nullptr;
  // The tray icon's menu: Show, Pause (Go on while halted), Options, Quit.
  QMenu* mnuTray = nullptr;
  QAction* actTrayPause = nullptr;
  // Lit eyes stay lit at least this long.
  static constexpr qint64 kEyesMinLitMs = 400;
  QElapsedTimer m_eyesLit;
  // The eyes are drawn at most once in this many milliseconds while they blink.
  static constexpr qint64 kEyesFrameMs = 40;
  QElapsedTimer m_eyesFrame;
  QTimer* m_eyesFrameTimer = nullptr;
  QTimer* m_eyesDark = nullptr;
  EyeColor m_darkColor = EyeColor::Red;
  bool m_shownHalted = false;
  // The five state pictures, indexed by the log state.
  QList<QIcon> imlBraskStatus;
  // The log view was at its end as the batch being added came.
  bool m_followEnd = true;
  // The banner is drawn for this width.
  int m_bannerWidth = 0;
  // The newest "Unknown" entry, waiting for the log line that tells where its
  // file went ("... (0)MOVED").
  QTreeWidgetItem* m_unknownAwaitingPath = nullptr;
};
