#pragma once

#include <QDialog>
#include <QString>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class Settings;
struct CheckedSettings;

// The options dialog over the settings store. The dialog shows the texts
// whenever it opens, and only "Ok" (after the shared checks) writes the edited
// values back and gives the watch their checked form, so the watch never sees
// half-edited values. "Cancel", and every other way of closing the dialog, reloads the store
// from the settings file.
class OptionsDialog : public QDialog {
  Q_OBJECT
public:
  OptionsDialog(Settings& settings, CheckedSettings& checked, QWidget* parent = nullptr);

  // Reloads the store from the settings file and shows it in the controls.
  void LoadSettings();
  // The store's values into the controls, and the controls into a record.
  void ShowSettings();
  void ReadControls(Settings& settings) const;

  // The folder browser: gets the title and the folder to preselect (empty for
  // none), returns the chosen folder or an empty text when cancelled. A seam for
  // the tests; by default QFileDialog.
  std::function<QString(const QString& title, const QString& start)> BrowseFolder;

public slots:
  void bOKClick();
  void bCancelClick();
  void bBrowseIncomingDirClick();
  void bBrowseProcessedDirClick();

protected:
  void showEvent(QShowEvent* event) override;
  void reject() override;

private:
  QWidget* CreateMainTab();
  QWidget* CreateQualityTab();
  QWidget* CreateFileNamingTab();
  void Browse(QLineEdit* field, const QString& title);
  // The preset whose two templates the fields hold, or none ("Custom").
  void ShowLayoutPreset();
  // The sample song's place under the two templates, below them.
  void ShowNamingPreview();
  void Tell(const QString& message);

  Settings& m_settings;
  CheckedSettings& m_checked;

  QTabWidget* pgcOptions = nullptr;
  QLineEdit* edCheckPath = nullptr;
  QLineEdit* edProcessedPath = nullptr;
  QPushButton* bBrowseIncomingDir = nullptr;
  QPushButton* bBrowseProcessedDir = nullptr;
  QLineEdit* edUnknownArtist = nullptr;
  QLineEdit* txtCustUnknown = nullptr;
  QCheckBox* chkFixID3Data = nullptr;
  QCheckBox* chkMoveRestFiles = nullptr;
  QCheckBox* chkNotifications = nullptr;
  QCheckBox* chkIgnoreArtistBuildFromTitle = nullptr;
  QCheckBox* chkCreateUndoFile = nullptr;
  QCheckBox* chkForceFilenameRecogn = nullptr;
  // Duplicates: keep both, keep the better copy, ask.
  QComboBox* cmbDuplicates = nullptr;
  // Not a setting: the presence of the desktop session's autostart entry.
  QCheckBox* chkAutostart = nullptr;
  QCheckBox* chkDontDelete = nullptr;
  QLineEdit* edMinFrequence = nullptr;
  QLineEdit* edMinKBps = nullptr;
  QLineEdit* edMaxErrorsPercentage = nullptr;
  QCheckBox* chkCheck4Errors = nullptr;
  QLineEdit* edFileNaming = nullptr;
  // The folders of the library below the processed folder, and the presets
  // that fill it and the file naming together.
  QLineEdit* edLibraryLayout = nullptr;
  QComboBox* cmbLayoutPreset = nullptr;
  QLabel* lblNamingPreview = nullptr;
  // How long an album missing a track or a disc waits for the rest (minutes).
  QLineEdit* edAlbumWaitMinutes = nullptr;
  QPlainTextEdit* mmoVariables = nullptr;
  QPushButton* bOK = nullptr;
  QPushButton* bCancel = nullptr;
};
