/*
 * Builds the dialog that edits a filed song's artist, title, album and track, and carries out the
 * correction once it is accepted. The constructor fills the fields from the names read from the
 * file, each edit re-checks Ok through UpdateOk, and Names hands back the trimmed fields.
 * CanCorrect decides from the path and the settings alone whether a file lies under the processed
 * folder. CorrectWithDialog ties these together: it shows the dialog, opens a journal when
 * journaling is on, and passes the typed names to CorrectFiledFile, showing its error through
 * host.
 */
#include "gui/CorrectDialog.h"

#include "journal/Journal.h"
#include "platform/PathText.h"
#include "settings/CheckedSettings.h"
#include "watch/ErrorLog.h"
#include "watch/Host.h"
#include "watch/PassJournal.h"
#include "watch/WatchCycle.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <memory>
#include <system_error>

namespace fs = std::filesystem;

CorrectDialog::CorrectDialog(const fs::path& file, const std::optional<CorrectedNames>& current, QWidget* parent)
    : QDialog(parent) {
  setObjectName(QStringLiteral("frmCorrect"));
  setWindowTitle(QStringLiteral("Correct"));
  auto* layout = new QVBoxLayout(this);
  auto* name = new QLabel(PathToText(file.filename()), this);
  name->setObjectName(QStringLiteral("lblFile"));
  name->setToolTip(PathToText(file));
  layout->addWidget(name);
  auto* form = new QFormLayout();
  // field is taken by reference, so the member pointer is the one set; every keystroke in any of
  // the three edits runs UpdateOk again.
  const auto edit = [this, form](QLineEdit*& field, const char* objectName, const QString& label) {
    field = new QLineEdit(this);
    field->setObjectName(QString::fromLatin1(objectName));
    form->addRow(label, field);
    connect(field, &QLineEdit::textChanged, this, [this] { UpdateOk(); });
  };
  edit(edtArtist, "edtArtist", QStringLiteral("&Artist:"));
  edit(edtTitle, "edtTitle", QStringLiteral("&Title:"));
  edit(edtAlbum, "edtAlbum", QStringLiteral("A&lbum:"));
  spnTrack = new QSpinBox(this);
  spnTrack->setObjectName(QStringLiteral("spnTrack"));
  spnTrack->setRange(0, 999);
  // The special value text stands in for the minimum, so a track of 0 reads "none"; the range 0 to
  // 999 fits the 16-bit Track that Names casts to.
  spnTrack->setSpecialValueText(QStringLiteral("none"));
  form->addRow(QStringLiteral("T&rack:"), spnTrack);
  layout->addLayout(form);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  OKButton = buttons->button(QDialogButtonBox::Ok);
  OKButton->setObjectName(QStringLiteral("OKButton"));
  buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("CancelButton"));
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
  // With nullopt nothing is filled in and the fields start empty.
  if (current) {
    edtArtist->setText(current->Artist);
    edtTitle->setText(current->Title);
    edtAlbum->setText(current->Album);
    spnTrack->setValue(current->Track);
  }
  // The setText calls above already ran UpdateOk while m_readable was still false, so Ok only
  // comes on with the call below; an unreadable file keeps Ok off whatever is typed.
  m_readable = current.has_value();
  UpdateOk();
  // A fixed width of 420 and the height the layout asks for.
  resize(420, sizeHint().height());
}

CorrectedNames CorrectDialog::Names() const {
  // Each text is trimmed, so "  Abba " is stored as "Abba".
  return CorrectedNames{edtArtist->text().trimmed(), edtTitle->text().trimmed(), edtAlbum->text().trimmed(),
                        static_cast<std::uint16_t>(spnTrack->value())};
}

// Text of only spaces counts as empty, so such an artist or title keeps Ok off.
void CorrectDialog::UpdateOk() {
  // A filed song keeps an artist and a title.
  OKButton->setEnabled(m_readable && !edtArtist->text().trimmed().isEmpty() && !edtTitle->text().trimmed().isEmpty());
}

bool CanCorrect(const QString& path, const CheckedSettings& settings) {
  // An empty path or no processed folder in the settings: nothing can be corrected.
  if (path.isEmpty() || settings.ProcessedDir.empty()) return false;
  const QFileInfo info(path);
  // Folders and paths that do not exist are refused here.
  if (!info.isFile()) return false;
  std::error_code ec;
  // weakly_canonical resolves the part of each path that exists, so links and ".." steps do not
  // change the comparison below.
  const fs::path root = fs::weakly_canonical(settings.ProcessedDir, ec);
  const fs::path folder = fs::weakly_canonical(TextToPath(info.absolutePath()), ec);
  // A root ending in a separator has an empty filename, so its parent is used: "/music/processed/"
  // becomes "/music/processed". A folder "/music/processed/Abba" then gives "Abba" (true),
  // "/music/other" gives "../other" (false), and the root itself gives "." (true).
  const fs::path relative = folder.lexically_relative(root.has_filename() ? root : root.parent_path());
  // lexically_relative returns an empty path when the two cannot be related, which also refuses
  // the file.
  return !relative.empty() && *relative.begin() != "..";
}

std::optional<fs::path> CorrectWithDialog(QWidget* parent, const fs::path& file, const CheckedSettings& settings,
                                          Host& host, const WatchCycle& watch) {
  // CurrentNames gives the names the file has now; nullopt leaves the dialog with Ok disabled.
  CorrectDialog dialog(file, CurrentNames(file, settings), parent);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  // The same folder is used for the journal object and for CorrectFiledFile, falling back to the
  // default one when the watch names none.
  const fs::path folder = watch.JournalFolder.empty() ? Journal::DefaultFolder() : watch.JournalFolder;
  std::unique_ptr<Journal> kept;
  // A journal is opened only with journaling on, outside a dry run, and when SORVANTO_NO_JOURNAL
  // is not 1; an unset or non-numeric variable reads as 0. Otherwise kept stays null.
  if (watch.Journaling && !watch.DryRun && qEnvironmentVariableIntValue("SORVANTO_NO_JOURNAL") != 1)
    kept = std::make_unique<Journal>(folder);
  ErrorLog errors(host);
  // errors is declared first, so it is destroyed after journal, which is handed it.
  PassJournal journal(host, errors, std::move(kept), watch.ProgramVersion);
  const CorrectionResult result = CorrectFiledFile(file, dialog.Names(), settings, host, journal, folder);
  // A non-empty Error marks a failure: it is shown and no new path is returned.
  if (!result.Error.isEmpty()) {
    host.ShowError(QStringLiteral("Cannot correct %1: %2").arg(PathToText(file), result.Error));
    return std::nullopt;
  }
  return result.NewPath;
}
