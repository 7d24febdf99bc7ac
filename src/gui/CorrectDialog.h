#pragma once

#include "watch/Correction.h"

#include <QDialog>
#include <QString>

#include <filesystem>
#include <optional>

class Host;
class QLineEdit;
class QPushButton;
class QSpinBox;
class WatchCycle;
struct CheckedSettings;

// "Correct…": the artist, title, album and track of a filed file, filled in
// with the names it has now; Ok gives it the names typed (CorrectFiledFile).
class CorrectDialog : public QDialog {
public:
  // current: the names the file has now; nullopt when it cannot be read (the
  // fields stay empty and Ok is off).
  CorrectDialog(const std::filesystem::path& file, const std::optional<CorrectedNames>& current,
                QWidget* parent = nullptr);

  CorrectedNames Names() const;

  QLineEdit* edtArtist = nullptr;
  QLineEdit* edtTitle = nullptr;
  QLineEdit* edtAlbum = nullptr;
  QSpinBox* spnTrack = nullptr;
  QPushButton* OKButton = nullptr;

private:
  void UpdateOk();

  bool m_readable = false;
};

// Whether a path a log line or list entry names can be corrected: a file
// (not a folder) inside the processed folder.
bool CanCorrect(const QString& path, const CheckedSettings& settings);

// Opens the dialog for the file and, on Ok, makes the correction as a run of
// the journal the watch keeps (none in a dry run or with the journal off).
// The new path, or nullopt when it was cancelled or failed (the failure is
// logged through host and shown).
std::optional<std::filesystem::path> CorrectWithDialog(QWidget* parent, const std::filesystem::path& file,
                                                       const CheckedSettings& settings, Host& host,
                                                       const WatchCycle& watch);
