#pragma once

#include "settings/Settings.h"

#include <QString>
#include <QStringList>

#include <filesystem>
#include <optional>

// A whole-number quality limit: the value the files are judged against, and the
// text it was typed as, which the log quotes ("BitRate too low (80<96)!").
struct QualityLimit {
  qint32 Value = 0;
  QString Text;

  bool operator==(const QualityLimit&) const = default;
};

// The nineteen settings as the watch and the analysis use them: read, checked
// the way the options dialog's "Ok" checks them, and converted once, when a run
// starts or "Ok" is pressed, so that nothing converts a text while files are
// being judged. Settings stays the text form, for the dialog and the store.
// Default-constructed, both folders are empty: a watch given it does nothing.
struct CheckedSettings {
  // With their trailing "/".
  std::filesystem::path CheckDir;
  std::filesystem::path ProcessedDir;
  QualityLimit MinFrequence{44100, QStringLiteral("44100")}; // Hz
  QualityLimit MinKBps{96, QStringLiteral("96")};            // kbit/s
  // MaxErrorsPercentage in hundredths of a percent.
  qint32 ErrorThreshold = 200;
  QString FileNaming;
  // Empty: a good file keeps the sub-folder it arrived in.
  QString LibraryLayout;
  // With a LibraryLayout, the minutes an album missing a track or a disc waits
  // for the rest after its folder's last change; 0: filed at once.
  qint32 AlbumWaitMinutes = 10;
  // A song the library holds already: keep both, keep the better, or ask.
  DuplicatePolicy Duplicates = DuplicatePolicy::KeepBoth;
  QString CustUnknown;
  QString UnknownArtist;
  bool DontDelete = true;
  bool Check4Errors = true;
  bool ForceFilenameRecogn = false;
  bool MoveRestFiles = false;
  bool IgnoreArtistBuildFromTitle = false;
  bool FixID3Data = false;
  bool CreateUndoFile = false;
  bool Notifications = true;

  bool operator==(const CheckedSettings&) const = default;

  // Checks the texts with ValidateForOk (which gives both folders their
  // trailing "/") and converts them. On a refusal: std::nullopt, and the
  // message the dialog and `sorvanto settings` show for the same texts.
  static std::optional<CheckedSettings> From(Settings& settings, QString* refusal);
};

// Applies NAME=VALUE items to the texts, in order, as Settings::SetValue takes
// them: the message for the first that is not of that form, names no setting or
// gives a switch anything but 1 or 0; nothing when every one applied. The
// values themselves are checked afterwards, with the rest (CheckedSettings::From).
std::optional<QString> ApplyOverrides(Settings& settings, const QStringList& items);

// What a watch or an analysis starts with: the stored settings, the run's
// overrides on top, checked and converted. Creates no folder. On failure,
// std::nullopt and the message.
std::optional<CheckedSettings> ReadCheckedSettings(const QStringList& overrides, QString* error);
