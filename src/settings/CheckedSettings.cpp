/*
 * Turns the text settings into a CheckedSettings in two steps. ReadCheckedSettings reads the
 * stored texts and lays the run's NAME=VALUE overrides on top with ApplyOverrides, then hands the
 * result to CheckedSettings::From. From either refuses the texts with ValidateForOk's message or
 * converts every number once. The first failure in this chain ends it with std::nullopt and that
 * message.
 */
#include "settings/CheckedSettings.h"

#include "platform/PathText.h"
#include "settings/Settings.h"

// Settings comes in by non-const reference because ValidateForOk rewrites both folders with a
// trailing "/". The caller's texts therefore change even when they are refused.
std::optional<CheckedSettings> CheckedSettings::From(Settings& settings, QString* refusal) {
  if (const auto message = ValidateForOk(settings)) {
    if (refusal) *refusal = *message;
    return std::nullopt;
  }
  // ValidateForOk has converted every number once already; these cannot fail.
  CheckedSettings checked;
  checked.CheckDir = TextToPath(settings.CheckDir);
  checked.ProcessedDir = TextToPath(settings.ProcessedDir);
  // Each quality limit keeps the untouched text beside its number, so the log quotes what was
  // typed: "0096" gives Value 96 and Text "0096".
  checked.MinFrequence = {*ConvertWholeNumber(settings.MinFrequence, nullptr), settings.MinFrequence};
  checked.MinKBps = {*ConvertWholeNumber(settings.MinKBps, nullptr), settings.MinKBps};
  checked.ErrorThreshold = *ConvertErrorThreshold(settings.MaxErrorsPercentage, nullptr);
  checked.FileNaming = settings.FileNaming;
  checked.LibraryLayout = settings.LibraryLayout;
  checked.AlbumWaitMinutes = *ConvertAlbumWait(settings.AlbumWaitMinutes, nullptr);
  checked.Duplicates = *ConvertDuplicates(settings.Duplicates, nullptr);
  checked.CustUnknown = settings.CustUnknown;
  checked.UnknownArtist = settings.UnknownArtist;
  checked.DontDelete = settings.DontDelete;
  checked.Check4Errors = settings.Check4Errors;
  checked.ForceFilenameRecogn = settings.ForceFilenameRecogn;
  checked.MoveRestFiles = settings.MoveRestFiles;
  checked.IgnoreArtistBuildFromTitle = settings.IgnoreArtistBuildFromTitle;
  checked.FixID3Data = settings.FixID3Data;
  checked.CreateUndoFile = settings.CreateUndoFile;
  checked.Notifications = settings.Notifications;
  return checked;
}

std::optional<QString> ApplyOverrides(Settings& settings, const QStringList& items) {
  for (const QString& item : items) {
    // A missing "=" (indexOf gives -1) and an empty name ("=5" gives 0) are both refused; "A="
    // sets A to an empty text.
    const qsizetype eq = item.indexOf(QLatin1Char('='));
    if (eq <= 0) return QStringLiteral("expected NAME=VALUE, got \"%1\"").arg(item);
    if (auto error = settings.SetValue(item.left(eq), item.mid(eq + 1))) return error;
  }
  return std::nullopt;
}

std::optional<CheckedSettings> ReadCheckedSettings(const QStringList& overrides, QString* error) {
  Settings settings;
  // ReadSettings rather than LoadSettings, so starting a run creates no folder.
  settings.ReadSettings();
  if (auto message = ApplyOverrides(settings, overrides)) {
    if (error) *error = *message;
    return std::nullopt;
  }
  return CheckedSettings::From(settings, error);
}
