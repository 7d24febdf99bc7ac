#pragma once

#include <QString>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <string>

class QFileSystemWatcher;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class QTreeWidget;
class QUrl;
struct JournalActionState;

// The journal's runs, newest first, each with what it did (songs filed, of
// them unknown, set aside, rest files, tags) and whether it is undone; the
// selected run's changes below them. The journal is read as a stream at every
// refresh: every run is summed up, only the selected run is kept whole, so a
// journal of a year opens as quickly as the counts can be made. The search
// field keeps the runs one of whose changes names a file whose path holds the
// text (case ignored).
class HistoryWindow : public QWidget {
  Q_OBJECT
public:
  explicit HistoryWindow(std::filesystem::path journalFolder, QWidget* parent = nullptr);

  // Takes a run back (the main window's undo: it asks first and logs the
  // outcome); the window refreshes afterwards.
  std::function<void(const std::string& run)> UndoRun;
  // Takes back one file of a run, the file the run left at path ("Undo this file").
  std::function<void(const std::string& run, const std::filesystem::path& path)> UndoFile;
  // Opens a folder for "Open folder" (QDesktopServices; a seam for the tests).
  std::function<void(const QUrl&)> OpenUrl;

  // Selects run (when the journal holds it) and shows its changes.
  void ShowRun(const std::string& run);
  std::string SelectedRun() const { return m_selectedRun; }

public slots:
  // Reads the journal again; while the window is hidden it waits for the next
  // showing.
  void Refresh();
  void UndoSelectedRun();
  void UndoSelectedFile();
  void OpenSelectedFolder();

protected:
  void showEvent(QShowEvent* event) override;

private:
  void CreateSearch();
  void CreateLists();
  void CreateButtons();
  void RunSelected();
  void UpdateButtons();
  void AddChange(const JournalActionState& action);
  // The journal file watched again (a prune renames a new one over it).
  void WatchJournal();

  std::filesystem::path m_folder;
  std::string m_selectedRun;
  bool m_filling = false; // the lists are being filled: their selection is not the user's

  QLineEdit* txtSearch = nullptr;
  QTreeWidget* lstRuns = nullptr;
  QTreeWidget* lstChanges = nullptr;
  QLabel* lblStatus = nullptr;
  QPushButton* bUndoRun = nullptr;
  QPushButton* bUndoFile = nullptr;
  QPushButton* bOpenFolder = nullptr;
  QFileSystemWatcher* m_watcher = nullptr;
  QTimer* m_changed = nullptr; // gathers the journal's appends of a pass into one refresh
};
