/*
 * Builds the three-tab options dialog over a Settings store and a CheckedSettings record, both
 * held by reference and owned by the caller. Each showing copies the store into the controls. Ok
 * copies the controls into a scratch Settings, runs the shared checks through
 * CheckedSettings::From, changes the autostart entry if needed and saves; only then does it
 * overwrite the store and the checked record. Cancel, Escape and every other reject reload the
 * store from its file. On the file-naming tab, the edit signals of the two template fields keep a
 * preset combo and an example line in step.
 */
#include "gui/OptionsDialog.h"

#include "engine/SongRecord.h"
#include "gui/Autostart.h"
#include "settings/CheckedSettings.h"
#include "settings/Settings.h"
#include "watch/TargetName.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTabWidget>
#include <QVBoxLayout>

#include <iterator>

namespace {

// Each control gets an object name equal to its member name, and its parent takes ownership
// through Qt's parent tree, so nothing here deletes it.
QLineEdit* NewEdit(const char* name, QWidget* parent) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(QLatin1String(name));
  return edit;
}

QCheckBox* NewCheck(const char* name, const QString& caption, QWidget* parent) {
  auto* check = new QCheckBox(caption, parent);
  check->setObjectName(QLatin1String(name));
  return check;
}

// The library presets: the name shown, LibraryLayout and FileNaming.
struct LayoutPreset {
  const char* Name;
  const char* Layout;
  const char* Naming;
};
// The combo's entries are added in this order, so a combo index is an index here. An empty Layout
// keeps the incoming folders. ShowLayoutPreset needs both strings to match exactly, so changing
// either field by one character shows "Custom".
constexpr LayoutPreset kLayoutPresets[] = {
    {"Keep the incoming folders", "", "%ARTIST% - %TITLE%"},
    {"Artist/Album/NN - Title", "%ALBUMARTIST%/%ALBUM%", "%TRACK% - %TITLE%"},
    {"Artist - Album (Year)/NN - Title", "%ALBUMARTIST% - %ALBUM% (%YEAR%)", "%TRACK% - %TITLE%"},
};

// The entries of "When a song arrives twice", in the order shown.
constexpr DuplicatePolicy kDuplicateEntries[] = {DuplicatePolicy::KeepBoth, DuplicatePolicy::KeepBetter,
                                                 DuplicatePolicy::Ask};

// The song the naming preview shows.
SongRecord PreviewSong() {
  // Fixed values, so the example line only changes when a template changes; Track 1 and Year 1959
  // fill %TRACK% and %YEAR%.
  SongRecord song;
  song.Artist = QStringLiteral("Miles Davis");
  song.AlbumArtist = QStringLiteral("Miles Davis");
  song.Title = QStringLiteral("So What");
  song.Album = QStringLiteral("Kind of Blue");
  song.Track = 1;
  song.Year = 1959;
  song.GenreName = QStringLiteral("Jazz");
  song.Kind = SongKind::Mp3;
  return song;
}

// The folder a picker opens at: the field's folder, or the nearest one above it
// that exists, or the home folder.
QString NearestExistingFolder(const QString& text) {
  // A blank field gives an empty start, which DefaultBrowseFolder turns into the home folder.
  if (text.trimmed().isEmpty()) return QString();
  // Relative text resolves against the process's current folder; cleanPath removes "." and ".."
  // segments and a trailing "/".
  QString folder = QDir::cleanPath(QDir(QDir::fromNativeSeparators(text)).absolutePath());
  // Walks up one level at a time: for "/music/new/x" where only "/music" exists, it stops at
  // "/music".
  while (!QFileInfo(folder).isDir()) {
    const QString above = QFileInfo(folder).path();
    // At the root, path() gives the root back unchanged; if even that is no folder, the walk gives
    // up with an empty start rather than looping.
    if (above == folder) return QString();
    folder = above;
  }
  return WithTrailingSlash(folder);
}

QString DefaultBrowseFolder(QWidget* parent, const QString& title, const QString& start) {
  // Without a folder to preselect the browser opens at the top of the user's own files.
  return QFileDialog::getExistingDirectory(parent, title, start.isEmpty() ? QDir::homePath() : start,
                                           QFileDialog::ShowDirsOnly);
}

} // namespace

// Tabs and buttons are created first and the controls are filled last, because ShowSettings writes
// into every control and the template fields' handlers update the preview label.
OptionsDialog::OptionsDialog(Settings& settings, CheckedSettings& checked, QWidget* parent)
    : QDialog(parent), m_settings(settings), m_checked(checked) {
  setObjectName(QStringLiteral("frmOptions"));
  setWindowTitle(QStringLiteral("Options"));
  // A fixed dialog border without title-bar buttons: the dialog closes through
  // its own buttons (or Escape, which counts as "Cancel").
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  // A QDialog set modal blocks input to the application's other windows while it is open.
  setModal(true);
  // Browse reaches the picker only through this member, so assigning another function replaces the
  // folder picker for both browse buttons.
  BrowseFolder = [this](const QString& title, const QString& start) { return DefaultBrowseFolder(this, title, start); };

  pgcOptions = new QTabWidget(this);
  pgcOptions->setObjectName(QStringLiteral("pgcOptions"));
  pgcOptions->addTab(CreateMainTab(), QStringLiteral("Main"));
  pgcOptions->addTab(CreateQualityTab(), QStringLiteral("Quality"));
  pgcOptions->addTab(CreateFileNamingTab(), QStringLiteral("File-Naming"));

  bOK = new QPushButton(QStringLiteral("Ok"), this);
  bOK->setObjectName(QStringLiteral("bOK"));
  // As the default button, Ok is pressed by Enter in a line edit; the browse buttons turn
  // autoDefault off so they never take that role.
  bOK->setDefault(true);
  bCancel = new QPushButton(QStringLiteral("Cancel"), this);
  bCancel->setObjectName(QStringLiteral("bCancel"));
  connect(bOK, &QPushButton::clicked, this, &OptionsDialog::bOKClick);
  connect(bCancel, &QPushButton::clicked, this, &OptionsDialog::bCancelClick);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(bOK);
  buttons->addWidget(bCancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(pgcOptions);
  layout->addLayout(buttons);
  // SetFixedSize pins the dialog to its layout's size hint, so the user cannot resize it and the
  // widest control sets its width.
  layout->setSizeConstraint(QLayout::SetFixedSize);

  // Fills the controls once now; showEvent fills them again each time the dialog appears.
  ShowSettings();
}

QWidget* OptionsDialog::CreateMainTab() {
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("tbsMain"));
  auto* grid = new QGridLayout(page);

  edCheckPath = NewEdit("edCheckPath", page);
  // Because the dialog's size is fixed, this minimum width also sets the width of the main tab.
  edCheckPath->setMinimumWidth(300);
  edProcessedPath = NewEdit("edProcessedPath", page);
  bBrowseIncomingDir = new QPushButton(QStringLiteral("..."), page);
  bBrowseIncomingDir->setObjectName(QStringLiteral("bBrowseIncomingDir"));
  bBrowseProcessedDir = new QPushButton(QStringLiteral("..."), page);
  bBrowseProcessedDir->setObjectName(QStringLiteral("bBrowseProcessedDir"));
  for (QPushButton* small : {bBrowseIncomingDir, bBrowseProcessedDir}) {
    // Each "..." button is exactly its text width plus 16 pixels, so it does not stretch with the
    // grid.
    small->setFixedWidth(small->fontMetrics().horizontalAdvance(QStringLiteral("...")) + 16);
    small->setAutoDefault(false);
  }
  connect(bBrowseIncomingDir, &QPushButton::clicked, this, &OptionsDialog::bBrowseIncomingDirClick);
  connect(bBrowseProcessedDir, &QPushButton::clicked, this, &OptionsDialog::bBrowseProcessedDirClick);

  edUnknownArtist = NewEdit("edUnknownArtist", page);
  txtCustUnknown = NewEdit("txtCustUnknown", page);
  edCheckPath->setToolTip(QStringLiteral("The folder Sorvanto watches: music dropped here is filed."));
  edProcessedPath->setToolTip(QStringLiteral("The library: good files are renamed and moved here."));
  edUnknownArtist->setToolTip(QStringLiteral("The artist written for a song whose artist cannot be found."));
  txtCustUnknown->setToolTip(
      QStringLiteral("Artist names that count as unknown too, separated by commas "
                     "(such as \"Unknown, Various, Track\")."));

  // The items must stay in the order of kDuplicateEntries: ShowSettings and ReadControls convert
  // between combo index and policy by position alone.
  cmbDuplicates = new QComboBox(page);
  cmbDuplicates->setObjectName(QStringLiteral("cmbDuplicates"));
  cmbDuplicates->addItem(QStringLiteral("Keep both"));
  cmbDuplicates->addItem(QStringLiteral("Keep the better copy"));
  cmbDuplicates->addItem(QStringLiteral("Ask me"));
  cmbDuplicates->setToolTip(
      QStringLiteral("A song arrives that the library holds already.\n"
                     "Keep both: the library's file keeps its name; the new one is filed as \"(Double ID)\".\n"
                     "Keep the better copy: the copy judged better stays; the other goes.\n"
                     "Ask me: the window asks which copy stays; without the window, both are kept."));

  chkFixID3Data = NewCheck("chkFixID3Data", QStringLiteral("fix id3v1/2 data"), page);
  chkFixID3Data->setToolTip(QStringLiteral(
      "Writes the artist, title, album and track found into the file's tags; every other field is kept."));
  chkMoveRestFiles = NewCheck("chkMoveRestFiles", QStringLiteral("Move all rest files, too"), page);
  chkMoveRestFiles->setToolTip(
      QStringLiteral("Move all files left in the folder so the folder in the incoming directory can be deleted"));
  chkIgnoreArtistBuildFromTitle =
      NewCheck("chkIgnoreArtistBuildFromTitle", QStringLiteral("Ignore Artist Build from Title"), page);
  chkIgnoreArtistBuildFromTitle->setToolTip(
      QStringLiteral("Does not split a title tag such as \"Artist - Title\" into artist and title."));
  chkCreateUndoFile = NewCheck("chkCreateUndoFile", QStringLiteral("Create Undo-File"), page);
  chkCreateUndoFile->setToolTip(
      QStringLiteral("Creates an undofile to recover the filenames (not ID3!!) of the files."));
  chkForceFilenameRecogn = NewCheck("chkForceFilenameRecogn",
                                    QStringLiteral("Force Filename Recognition instead of reading ID3v1/ID3v2"), page);
  chkForceFilenameRecogn->setToolTip(
      QStringLiteral("Reads artist, title, album and track from the file and folder names, never from the tags."));
  chkNotifications = NewCheck("chkNotifications", QStringLiteral("Notify at the end of each pass"), page);
  chkNotifications->setToolTip(
      QStringLiteral("Shows a desktop notification after each pass that filed or set aside anything, with "
                     "\"Undo\" and \"Show\"."));
  chkAutostart = NewCheck("chkAutostart", QStringLiteral("Start with the desktop session"), page);
  // The tooltip shows the autostart entry's file path with the platform's separators.
  chkAutostart->setToolTip(QStringLiteral("Starts Sorvanto in the notification area when you log in (%1)")
                               .arg(QDir::toNativeSeparators(autostart::EntryPath())));

  // The grid has three columns. Folder fields take columns 0 and 1 with their browse button in
  // column 2. Labelled fields put the label in column 0 and the field across columns 1 and 2.
  // Check boxes span all three.
  int row = 0;
  grid->addWidget(new QLabel(QStringLiteral("Incoming Directory:"), page), row++, 0, 1, 3);
  grid->addWidget(edCheckPath, row, 0, 1, 2);
  grid->addWidget(bBrowseIncomingDir, row++, 2);
  grid->addWidget(new QLabel(QStringLiteral("Processed Directory:"), page), row++, 0, 1, 3);
  grid->addWidget(edProcessedPath, row, 0, 1, 2);
  grid->addWidget(bBrowseProcessedDir, row++, 2);
  grid->addWidget(new QLabel(QStringLiteral("When Artist is unknown, set:"), page), row, 0);
  grid->addWidget(edUnknownArtist, row++, 1, 1, 2);
  grid->addWidget(new QLabel(QStringLiteral("Also to recognize as Unknown"), page), row, 0);
  grid->addWidget(txtCustUnknown, row++, 1, 1, 2);
  grid->addWidget(new QLabel(QStringLiteral("When a song arrives twice:"), page), row, 0);
  grid->addWidget(cmbDuplicates, row++, 1, 1, 2);
  for (QCheckBox* check : {chkFixID3Data, chkMoveRestFiles, chkIgnoreArtistBuildFromTitle, chkCreateUndoFile,
                           chkForceFilenameRecogn, chkNotifications, chkAutostart}) {
    grid->addWidget(check, row++, 0, 1, 3);
  }
  // The stretching row below the last check box pushes every row to the top of the tab.
  grid->setRowStretch(row, 1);
  // Keyboard order as the fields are seen: each folder field, then its button.
  QWidget* order[] = {
      edCheckPath,       bBrowseIncomingDir,     edProcessedPath,  bBrowseProcessedDir, edUnknownArtist,
      txtCustUnknown,    cmbDuplicates,          chkFixID3Data,    chkMoveRestFiles,    chkIgnoreArtistBuildFromTitle,
      chkCreateUndoFile, chkForceFilenameRecogn, chkNotifications, chkAutostart};
  // Links each neighbouring pair, so Tab moves through the array from the first entry to the last.
  for (std::size_t i = 1; i < std::size(order); ++i) {
    QWidget::setTabOrder(order[i - 1], order[i]);
  }
  return page;
}

QWidget* OptionsDialog::CreateQualityTab() {
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("tbsQuality"));
  chkDontDelete =
      NewCheck("chkDontDelete",
               QStringLiteral("Move files instead of moving to recycle bin (when detected as bad quality)"), page);
  chkDontDelete->setToolTip(
      QStringLiteral("A file judged bad goes into a \"Deleted\" folder of the library "
                     "instead of the trash."));

  auto* group = new QGroupBox(QStringLiteral(" Quality Specifications "), page);
  group->setObjectName(QStringLiteral("grpQuality"));
  edMinFrequence = NewEdit("edMinFrequence", group);
  edMinKBps = NewEdit("edMinKBps", group);
  edMaxErrorsPercentage = NewEdit("edMaxErrorsPercentage", group);
  // Five characters allow values such as "12.34" or "100.5".
  edMaxErrorsPercentage->setMaxLength(5);
  for (QLineEdit* number : {edMinFrequence, edMinKBps, edMaxErrorsPercentage}) {
    // Room for seven digits plus 10 pixels; the same width is used for the album wait field.
    number->setFixedWidth(number->fontMetrics().horizontalAdvance(QStringLiteral("0000000")) + 10);
  }
  // Letters are refused as they are typed; what is typed whole is checked at Ok.
  const QRegularExpression whole(QStringLiteral("[0-9]{0,9}"));
  // Whole-number fields take digits only, at most nine, so 999999999 is the largest value that can
  // be typed. An empty field still passes the validator and is judged at Ok.
  edMinFrequence->setValidator(new QRegularExpressionValidator(whole, edMinFrequence));
  edMinKBps->setValidator(new QRegularExpressionValidator(whole, edMinKBps));
  // Up to three digits, then optionally a point or comma and up to two decimals, such as "2",
  // "2.5" or "1,25".
  edMaxErrorsPercentage->setValidator(
      new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,3}([.,][0-9]{0,2})?")), group));
  edMinFrequence->setToolTip(
      QStringLiteral("The lowest sample rate a good file has, in Hz (44100 is CD quality). Opus files are "
                     "judged by the rate they were made from."));
  edMinKBps->setToolTip(
      QStringLiteral("The lowest average bit rate a good file has, in kbit/s (a variable "
                     "bit rate counts by its average; lossless files always pass)."));
  edMaxErrorsPercentage->setToolTip(QStringLiteral(
      "The largest share of damaged audio a good file may have, in percent of its frames (Ogg: pages)."));
  chkCheck4Errors = NewCheck("chkCheck4Errors", QStringLiteral("Quality Check"), group);
  chkCheck4Errors->setToolTip(QStringLiteral(
      "Judges each file by the limits above; off, only files that are no audio or cut short are set aside."));

  // "at least: [44100] Hz [96] KBps" and "not more than [2] % Errors".
  auto* grid = new QGridLayout(group);
  grid->addWidget(new QLabel(QStringLiteral("at least:"), group), 0, 0);
  grid->addWidget(edMinFrequence, 0, 1);
  grid->addWidget(new QLabel(QStringLiteral("Hz"), group), 0, 2);
  grid->addWidget(edMinKBps, 0, 3);
  grid->addWidget(new QLabel(QStringLiteral("kbit/s"), group), 0, 4);
  grid->addWidget(new QLabel(QStringLiteral("not more than"), group), 1, 0);
  grid->addWidget(edMaxErrorsPercentage, 1, 1);
  grid->addWidget(new QLabel(QStringLiteral("% Errors (share of damaged frames)"), group), 1, 2, 1, 3);
  grid->addWidget(chkCheck4Errors, 2, 0, 1, 5);
  // Column 5 is empty and takes the spare width, so the fixed-width fields stay at the left.
  grid->setColumnStretch(5, 1);

  auto* layout = new QVBoxLayout(page);
  layout->addWidget(chkDontDelete);
  layout->addWidget(group);
  layout->addStretch(1);
  return page;
}

QWidget* OptionsDialog::CreateFileNamingTab() {
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("tbsFileNaming"));
  edFileNaming = NewEdit("edFileNaming", page);
  edFileNaming->setToolTip(
      QStringLiteral("The name a good file gets, from the variables below; the extension "
                     "is kept."));
  lblNamingPreview = new QLabel(page);
  lblNamingPreview->setObjectName(QStringLiteral("lblNamingPreview"));
  // The example can be selected and copied but not edited.
  lblNamingPreview->setTextInteractionFlags(Qt::TextSelectableByMouse);
  lblNamingPreview->setToolTip(QStringLiteral("Where a sample song would be filed with these templates."));
  mmoVariables = new QPlainTextEdit(page);
  mmoVariables->setObjectName(QStringLiteral("mmoVariables"));
  mmoVariables->setReadOnly(true);
  mmoVariables->setPlainText(
      QStringLiteral("Possible variables:\n\n%TITLE%\n%TRACK%\n%ARTIST%\n%ALBUM%\n"
                     "%ALBUMARTIST%\n%YEAR%\n%DISC%\n%GENRE%"));
  edLibraryLayout = NewEdit("edLibraryLayout", page);
  edLibraryLayout->setPlaceholderText(QStringLiteral("Keep the incoming folders"));
  edLibraryLayout->setToolTip(
      QStringLiteral("The folders below the processed folder, \"/\" between them, in which the file is named: "
                     "\"%ALBUMARTIST%/%ALBUM%\". An empty %ALBUM% gives \"Unknown Album\", an empty %ARTIST% "
                     "or %ALBUMARTIST% \"Unknown Artist\"; in the file name an empty variable is left out with "
                     "its separator. Empty: each file keeps the folder it arrived in."));
  cmbLayoutPreset = new QComboBox(page);
  cmbLayoutPreset->setObjectName(QStringLiteral("cmbLayoutPreset"));
  // With placeholder text set, an index of -1 shows "Custom" instead of a blank combo.
  cmbLayoutPreset->setPlaceholderText(QStringLiteral("Custom"));
  cmbLayoutPreset->setToolTip(QStringLiteral("Fills the folders and the file name with a common library layout."));
  for (const LayoutPreset& preset : kLayoutPresets) cmbLayoutPreset->addItem(QString::fromUtf8(preset.Name));
  // activated fires only when the user picks an entry, not on setCurrentIndex, so ShowLayoutPreset
  // selecting an entry never writes the templates back.
  connect(cmbLayoutPreset, &QComboBox::activated, this, [this](int index) {
    // Rejects -1 and any index past the preset table before indexing it.
    if (index < 0 || index >= static_cast<int>(std::size(kLayoutPresets))) return;
    // setText emits textChanged, which updates the preview, but not textEdited, so the chosen
    // entry stays selected.
    edLibraryLayout->setText(QString::fromUtf8(kLayoutPresets[index].Layout));
    edFileNaming->setText(QString::fromUtf8(kLayoutPresets[index].Naming));
  });
  // textEdited fires only on typing, so the combo switches to the matching preset or to "Custom"
  // as the user types. Programmatic fills do not fire it, which is why ShowSettings calls
  // ShowLayoutPreset itself.
  connect(edLibraryLayout, &QLineEdit::textEdited, this, [this] { ShowLayoutPreset(); });
  connect(edFileNaming, &QLineEdit::textEdited, this, [this] { ShowLayoutPreset(); });
  // textChanged fires on every change, typed or set, so the example follows presets and loaded
  // settings too.
  connect(edLibraryLayout, &QLineEdit::textChanged, this, [this] { ShowNamingPreview(); });
  connect(edFileNaming, &QLineEdit::textChanged, this, [this] { ShowNamingPreview(); });
  auto* folders = new QHBoxLayout;
  folders->addWidget(new QLabel(QStringLiteral("Folders:"), page));
  folders->addWidget(edLibraryLayout, 1);
  folders->addWidget(cmbLayoutPreset);
  edAlbumWaitMinutes = NewEdit("edAlbumWaitMinutes", page);
  edAlbumWaitMinutes->setMaxLength(5);
  // Digits only, up to five, so at most 99999 minutes; an empty field passes while typing.
  edAlbumWaitMinutes->setValidator(
      new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,5}")), edAlbumWaitMinutes));
  edAlbumWaitMinutes->setFixedWidth(edAlbumWaitMinutes->fontMetrics().horizontalAdvance(QStringLiteral("0000000")) +
                                    10);
  edAlbumWaitMinutes->setToolTip(
      QStringLiteral("With folders set: a folder whose songs say a part of the album is missing (a track number "
                     "left out, \"3/12\" with fewer songs, a disc missing) waits for the rest this many minutes "
                     "after its last change, then is filed as it is. 0: file at once."));
  auto* wait = new QHBoxLayout;
  wait->addWidget(new QLabel(QStringLiteral("Wait for the rest of an album:"), page));
  wait->addWidget(edAlbumWaitMinutes);
  wait->addWidget(new QLabel(QStringLiteral("minutes"), page));
  wait->addStretch(1);
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(edFileNaming);
  layout->addLayout(folders);
  layout->addWidget(lblNamingPreview);
  layout->addLayout(wait);
  layout->addWidget(mmoVariables, 1);
  return page;
}

// Compares both fields against each preset and keeps the last exact match. Example:
// "%ALBUMARTIST%/%ALBUM%" with "%TRACK% - %TITLE%" selects entry 1. An empty folders field with
// "%ARTIST% - %TITLE%" selects entry 0. With no match, -1 leaves the combo on its placeholder.
void OptionsDialog::ShowLayoutPreset() {
  int found = -1;
  for (int i = 0; i < static_cast<int>(std::size(kLayoutPresets)); ++i) {
    if (edLibraryLayout->text() == QString::fromUtf8(kLayoutPresets[i].Layout) &&
        edFileNaming->text() == QString::fromUtf8(kLayoutPresets[i].Naming))
      found = i;
  }
  cmbLayoutPreset->setCurrentIndex(found);
}

// Rebuilds the example from the sample song and the two templates as they stand, whether typed or
// set.
void OptionsDialog::ShowNamingPreview() {
  const SongRecord song = PreviewSong();
  const QString layout = edLibraryLayout->text();
  QString shown;
  // A blank folders field keeps the incoming folder, so the example names it with a placeholder
  // and builds the name with BuildTargetName. Otherwise the folder comes from BuildLibraryFolder
  // and the name from BuildLibraryName.
  if (layout.trimmed().isEmpty()) {
    shown = QStringLiteral("<incoming folder>/") + BuildTargetName(song, edFileNaming->text());
  } else {
    const std::filesystem::path folder = BuildLibraryFolder(song, layout);
    // generic_string gives "/" separators on every platform, so the example always reads the same
    // way.
    shown = QString::fromStdString(folder.generic_string());
    // A joining "/" is added only when a folder was built and does not already end in one.
    if (!shown.isEmpty() && !shown.endsWith(QLatin1Char('/'))) shown += QLatin1Char('/');
    shown += BuildLibraryName(song, edFileNaming->text());
  }
  // The sample song's kind is Mp3, so the example ends in ".mp3".
  lblNamingPreview->setText(QStringLiteral("Example: ") + shown + QStringLiteral(".mp3"));
}

void OptionsDialog::ShowSettings() {
  edCheckPath->setText(m_settings.CheckDir);
  edProcessedPath->setText(m_settings.ProcessedDir);
  edMinFrequence->setText(m_settings.MinFrequence);
  edMinKBps->setText(m_settings.MinKBps);
  edMaxErrorsPercentage->setText(m_settings.MaxErrorsPercentage);
  edFileNaming->setText(m_settings.FileNaming);
  edLibraryLayout->setText(m_settings.LibraryLayout);
  // setText on the templates fired textChanged but not textEdited, so the preset combo is matched
  // here by hand.
  ShowLayoutPreset();
  edAlbumWaitMinutes->setText(m_settings.AlbumWaitMinutes);
  txtCustUnknown->setText(m_settings.CustUnknown);
  // A stored word that is none of the three shows the default.
  const DuplicatePolicy duplicates =
      ConvertDuplicates(m_settings.Duplicates, nullptr).value_or(DuplicatePolicy::KeepBoth);
  // Selects the combo entry whose position holds the stored policy.
  for (int i = 0; i < static_cast<int>(std::size(kDuplicateEntries)); ++i)
    if (kDuplicateEntries[i] == duplicates) cmbDuplicates->setCurrentIndex(i);
  edUnknownArtist->setText(m_settings.UnknownArtist);
  chkDontDelete->setChecked(m_settings.DontDelete);
  chkCheck4Errors->setChecked(m_settings.Check4Errors);
  chkForceFilenameRecogn->setChecked(m_settings.ForceFilenameRecogn);
  chkMoveRestFiles->setChecked(m_settings.MoveRestFiles);
  chkIgnoreArtistBuildFromTitle->setChecked(m_settings.IgnoreArtistBuildFromTitle);
  chkFixID3Data->setChecked(m_settings.FixID3Data);
  chkCreateUndoFile->setChecked(m_settings.CreateUndoFile);
  chkNotifications->setChecked(m_settings.Notifications);
  // Read from the desktop session each time the controls are filled, not from the store.
  chkAutostart->setChecked(autostart::IsEnabled());
}

// Fills only the given record, so bOKClick can check a copy before the store changes. Duplicates
// is left as it was when no combo entry is selected. The autostart box is not read here; bOKClick
// handles it.
void OptionsDialog::ReadControls(Settings& settings) const {
  settings.CheckDir = edCheckPath->text();
  settings.ProcessedDir = edProcessedPath->text();
  settings.MinFrequence = edMinFrequence->text();
  settings.MinKBps = edMinKBps->text();
  settings.MaxErrorsPercentage = edMaxErrorsPercentage->text();
  settings.FileNaming = edFileNaming->text();
  settings.LibraryLayout = edLibraryLayout->text();
  settings.AlbumWaitMinutes = edAlbumWaitMinutes->text();
  settings.CustUnknown = txtCustUnknown->text();
  const int duplicates = cmbDuplicates->currentIndex();
  if (duplicates >= 0 && duplicates < static_cast<int>(std::size(kDuplicateEntries)))
    settings.Duplicates = DuplicatesText(kDuplicateEntries[duplicates]);
  settings.UnknownArtist = edUnknownArtist->text();
  settings.DontDelete = chkDontDelete->isChecked();
  settings.Check4Errors = chkCheck4Errors->isChecked();
  settings.ForceFilenameRecogn = chkForceFilenameRecogn->isChecked();
  settings.MoveRestFiles = chkMoveRestFiles->isChecked();
  settings.IgnoreArtistBuildFromTitle = chkIgnoreArtistBuildFromTitle->isChecked();
  settings.FixID3Data = chkFixID3Data->isChecked();
  settings.CreateUndoFile = chkCreateUndoFile->isChecked();
  settings.Notifications = chkNotifications->isChecked();
}

void OptionsDialog::LoadSettings() {
  // The store is reloaded before the controls are filled, so they show the file's values.
  m_settings.LoadSettings();
  ShowSettings();
}

// A dialog that is reused after Ok or Cancel starts from the current store, not from the last
// edits.
void OptionsDialog::showEvent(QShowEvent* event) {
  ShowSettings();
  QDialog::showEvent(event);
}

void OptionsDialog::bOKClick() {
  // Works on a copy, so a refused check, a failed autostart change or a failed save leaves
  // m_settings and m_checked untouched.
  Settings edited = m_settings;
  ReadControls(edited);
  QString refusal;
  // On refusal, checked is empty and refusal holds the message; the edited directory texts are
  // written back to the fields either way.
  const std::optional<CheckedSettings> checked = CheckedSettings::From(edited, &refusal);
  // The directory fields keep the trailing "/" the check gave them, accepted or not.
  edCheckPath->setText(edited.CheckDir);
  edProcessedPath->setText(edited.ProcessedDir);
  if (!checked) {
    // A number refused is named, and its field shown with its text selected.
    const struct {
      QLineEdit* Field;
      const char* Name;
      bool Whole;
    } numbers[] = {{edMinFrequence, "the lowest sample rate (Hz)", true},
                   {edMinKBps, "the lowest bit rate (kbit/s)", true},
                   {edMaxErrorsPercentage, "the largest share of errors (%)", false}};
    for (const auto& number : numbers) {
      QString error;
      // Each number is checked again on its own with the same converter. The field whose own error
      // text equals the overall refusal is taken as the refused one.
      const bool good = number.Whole ? ConvertWholeNumber(number.Field->text(), &error).has_value()
                                     : ConvertErrorThreshold(number.Field->text(), &error).has_value();
      if (good || error != refusal) continue;
      // Index 1 is the Quality tab, the second one added in the constructor.
      pgcOptions->setCurrentIndex(1);
      number.Field->setFocus();
      number.Field->selectAll();
      // A carriage return starts a new line of the message; Tell turns it into a line feed.
      refusal += QStringLiteral("\rin the field for ") + QLatin1String(number.Name);
      // Only the first matching field is selected and named.
      break;
    }
    // Shown whether or not a field matched; the dialog stays open for another try.
    Tell(refusal);
    return;
  }
  // The autostart entry is the desktop's file, not a setting; it changes with
  // the settings, on "Ok" alone.
  if (chkAutostart->isChecked() != autostart::IsEnabled()) {
    // SetEnabled returns a message only on failure; the settings are then not saved, and the
    // dialog stays open.
    if (const std::optional<QString> failure = autostart::SetEnabled(chkAutostart->isChecked())) {
      Tell(*failure);
      return;
    }
  }
  // The save comes after the autostart change, so a failed save leaves the entry as just set while
  // the store stays unchanged.
  if (const std::optional<QString> failure = edited.SaveSettings()) {
    Tell(*failure);
    return;
  }
  // The store and the checked record change together, and only after a successful save; accept
  // then closes the dialog as accepted.
  m_settings = edited;
  m_checked = *checked;
  accept();
}

void OptionsDialog::bCancelClick() { reject(); }

// Every close other than accept ends here: Cancel, Escape and close requests. Reloading the store
// from the file and refilling the controls drops any change in memory that was never saved.
void OptionsDialog::reject() {
  LoadSettings();
  QDialog::reject();
}

void OptionsDialog::bBrowseIncomingDirClick() { Browse(edCheckPath, QStringLiteral("Please select input directory")); }

void OptionsDialog::bBrowseProcessedDirClick() {
  Browse(edProcessedPath, QStringLiteral("Please select output directory"));
}

// A cancelled picker returns an empty text and leaves the field as it was; a chosen folder is
// stored with "/" separators.
void OptionsDialog::Browse(QLineEdit* field, const QString& title) {
  // The picker starts at the nearest existing folder of the field's text, or at the home folder
  // when there is none.
  const QString chosen = BrowseFolder(title, NearestExistingFolder(field->text()));
  if (!chosen.isEmpty()) {
    field->setText(WithTrailingSlash(QDir::fromNativeSeparators(chosen)));
  }
}

void OptionsDialog::Tell(const QString& message) {
  // The shared messages separate their lines with carriage returns.
  QString text = message;
  text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  // A plain box with no icon and one Ok button; exec blocks until it is dismissed.
  QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Sorvanto"), text, QMessageBox::Ok, this);
  box.exec();
}
