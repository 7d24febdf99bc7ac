#pragma once

#include "watch/Host.h"

#include <QIcon>
#include <QList>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QSystemTrayIcon;
class QTabWidget;
class QToolButton;
class QTreeWidget;
class Settings;
struct CheckedSettings;
class LedWidget;
class AboutDialog;
class OptionsDialog;
class WatchCycle;

// The main window: banner, four flat buttons, the log and the two result lists,
// and the head whose LED eyes show the state of the watch. It owns the watch and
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

  // Whether the desktop has a notification area now (asked at every press of
  // "Tray"; a seam for the tests). Where it has none, "Tray" minimises the window
  // instead of hiding it, so that it can always be brought back.
  std::function<bool()> TrayAvailable;

public slots:
  void bOptionsClick();
  void Image1DblClick();
  void btnToSysTrayClick();
  void TrayIcon1DblClick();
  void bAboutClick();
  void bClearClick();
  // The log's context menu: "Undo run ..." for the run that wrote the line.
  void LogContextMenu(const QPoint& pos);

signals:
  // The window was closed (after the totals were written): the program ends.
  void Closed();

protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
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
  void FormClose();

  // The stored settings, read, checked and converted for the watch.
  void ReadSettings();

  Settings& m_settings;
  CheckedSettings& m_checked;
  std::unique_ptr<WatchCycle> m_watch;
  OptionsDialog* m_options = nullptr;
  AboutDialog* m_aboutBox = nullptr;

  QLabel* Image2 = nullptr;
  QToolButton* bOptions = nullptr;
  QToolButton* bTray = nullptr;
  QToolButton* bClear = nullptr;
  QToolButton* bAbout = nullptr;
  QTabWidget* pgcMain = nullptr;
  QTreeWidget* lstLog = nullptr;
  QTreeWidget* lstDeleted = nullptr;
  QTreeWidget* lstUnknown = nullptr;
  QLabel* Image1 = nullptr;
  LedWidget* EYE1 = nullptr;
  LedWidget* EYE2 = nullptr;
  QSystemTrayIcon* TrayIcon1 = nullptr;
  // The five state pictures, indexed by the log state.
  QList<QIcon> imlBraskStatus;
  // A scroll to the newest log line is waiting for the event loop.
  bool m_followPending = false;
};
