#pragma once

#include <QString>

#include <filesystem>
#include <optional>
#include <vector>

// The nineteen settings of the watch, held as the dialog's controls hold them and
// as they are stored: the texts exactly as typed, the switches as booleans. The
// watch and the analysis never read this form; they are given the settings
// checked and converted once (settings/CheckedSettings.h). The window's options
// dialog edits a copy and hands it back through ValidateForOk and SaveSettings.
class Settings {
public:
  // Text values, named as stored.
  QString CheckDir;
  QString ProcessedDir;
  QString MinFrequence;
  QString MinKBps;
  QString MaxErrorsPercentage;
  QString FileNaming;
  // The folders below the processed folder in which FileNaming names a good
  // file, "/" between them ("%ALBUMARTIST%/%ALBUM%"); empty (the default): a
  // file keeps the sub-folder it arrived in.
  QString LibraryLayout;
  // With a LibraryLayout, how long (whole minutes) a folder whose songs say the
  // album is not whole yet (a track or disc missing) waits for the rest, counted
  // from its last change; "0" files it at once. Default "10".
  QString AlbumWaitMinutes;
  // What happens when a song arrives that the library holds already: "keep"
  // (the default: both are kept, the newcomer under a "(Double IDn)" twin of
  // the name), "better" (the better copy is kept) or "ask" (the window asks).
  QString Duplicates;
  QString CustUnknown;
  QString UnknownArtist;
  // Switches, stored as "1" and "0".
  bool DontDelete = true;
  bool Check4Errors = true;
  bool ForceFilenameRecogn = false;
  bool MoveRestFiles = false;
  bool IgnoreArtistBuildFromTitle = false;
  bool FixID3Data = false;
  bool CreateUndoFile = false;
  // A desktop notification at the end of each pass that changed anything (the
  // window only). On unless stored as "0": files written before it existed
  // keep it on.
  bool Notifications = true;

  // Every value at its first-run default.
  Settings();

  // Fills every value from the settings file. First run (no file, or a file
  // holding none of the nineteen settings): the defaults, with DontDelete and
  // Check4Errors on. Otherwise an empty or missing text takes its default and a
  // switch is on only when stored as exactly "1" (Notifications, newer than the
  // rest: off only when stored as "0"). Both directories get their
  // trailing "/", and the processed directory is created (silently).
  void LoadSettings();
  // The same without creating the processed directory: for commands that only
  // read the settings and have no use for the folder.
  void ReadSettings();

  // Writes the nineteen values. When the percentage does not convert, nothing is
  // written and the conversion error is returned.
  std::optional<QString> SaveSettings();

  // The value named as stored ("CheckDir", "MinKBps", ...): the text, or "1"/"0"
  // for a switch. Unknown names give std::nullopt.
  std::optional<QString> Value(const QString& name) const;
  // Sets a value by its stored name. A switch takes "1" or "0" only. Returns an
  // error text for an unknown name or a bad switch value.
  std::optional<QString> SetValue(const QString& name, const QString& value);

  // The nineteen names in the order in which they are read.
  static const QStringList& Names();
};

// The settings file: <config>/Kelmor/Sorvanto.conf, <config> being
// XDG_CONFIG_HOME or ~/.config.
QString SettingsFilePath();
// The folder that holds it (also the place of the user's clean-up lists).
std::filesystem::path SettingsFolder();
// Where the clean-up lists are looked for, in order: the settings folder, the
// program's folder, and <prefix>/share/sorvanto beside an installed program.
// The program's folders are known only once a QCoreApplication exists.
std::vector<std::filesystem::path> CleanupListFolders();

// Reads a single string value of the settings file ("" when absent), and writes
// one, creating the file when missing. The two running totals use these.
QString ReadSettingsString(const QString& name);
void WriteSettingsString(const QString& name, const QString& value);

// The message shown when the two directories are the same, or the processed
// directory lies inside the incoming one. Lines are separated by carriage returns.
extern const QString kSameDirectoriesMessage;

// MaxErrorsPercentage text in the user's number format → hundredths of a percent,
// rounded half away from zero; fails (with the conversion error message) for a
// text that is not a decimal number or whose result needs more than five digits.
std::optional<qint32> ConvertErrorThreshold(const QString& text, QString* error);

// A whole-number setting (MinFrequence, MinKBps) → its value: an optional sign
// and decimal digits, spaces around them allowed, within 32 bits. Fails with the
// standard conversion message ("'abc' is not a valid integer value") otherwise.
std::optional<qint32> ConvertWholeNumber(const QString& text, QString* error);

// AlbumWaitMinutes → its minutes: a whole number (as ConvertWholeNumber takes
// it) from 0 to kLongestAlbumWait (a week); fails with a message naming the
// setting otherwise.
inline constexpr qint32 kLongestAlbumWait = 7 * 24 * 60;
std::optional<qint32> ConvertAlbumWait(const QString& text, QString* error);

// What the watch does with a song the library holds already.
enum class DuplicatePolicy {
  KeepBoth,   // "keep": both stay, the newcomer under a free "(Double IDn)" name
  KeepBetter, // "better": the better copy stays, the other goes
  Ask,        // "ask": the window asks; headless, both stay
};
// Duplicates → its policy: "keep", "better" or "ask" (letter case and spaces
// around ignored); fails with a message naming the setting otherwise.
std::optional<DuplicatePolicy> ConvertDuplicates(const QString& text, QString* error);
// The stored word of a policy ("keep", "better", "ask").
QString DuplicatesText(DuplicatePolicy policy);

// The checks of "Ok", shared by the dialog and the command line: gives each
// non-empty directory its trailing "/", then refuses equal directories (letter
// case ignored) and a processed directory inside the incoming one (compared as
// canonical paths), a minimum sample rate or bit rate that is not a whole
// number, a percentage that does not convert, an album wait that is not
// a whole number of minutes from 0 to a week, and a Duplicates value that is
// not one of its three words. Returns the message
// to show, or std::nullopt when the values may be saved.
std::optional<QString> ValidateForOk(Settings& settings);

// Appends "/" to a non-empty directory text that lacks it.
QString WithTrailingSlash(const QString& dir);
