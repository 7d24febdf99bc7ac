/*
 * Keeps the nineteen settings as texts in an INI file in the user's config folder, and converts
 * and checks those texts. ReadSettings fills each field from the file or from its built-in
 * default. When the file holds none of the names, every field takes its default. SaveSettings
 * writes every setting back through Value, and SetValue is the name-based writer that the
 * overrides use. The Convert functions each turn one text into a number or a policy. ValidateForOk
 * runs them after the folder checks and returns the first refusal's message.
 */
#include "settings/Settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QLocale>
#include <QSettings>
#include <QStandardPaths>

#include <cmath>

namespace fs = std::filesystem;

// Returned both when the two folders are equal and when the processed folder lies inside the
// incoming one; "\r" separates its lines.
const QString kSameDirectoriesMessage = QStringLiteral(
    "Input and Output directory are the same!\rThis is not possible and will result in a loop!\rPlease change!");

namespace {

QString MusicFolder() {
  QString music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
  // Without a writable music location, the defaults fall under ~/Music.
  if (music.isEmpty()) music = QDir::homePath() + QStringLiteral("/Music");
  return music;
}

QString DefaultCheckDir() { return MusicFolder() + QStringLiteral("/Incoming"); }
QString DefaultProcessedDir() { return MusicFolder() + QStringLiteral("/Processed"); }

const QString kDefaultMinFrequence = QStringLiteral("44100");
const QString kDefaultMinKBps = QStringLiteral("96");
// Two percent; ConvertErrorThreshold turns this text into 200 hundredths.
const QString kDefaultMaxErrors = QStringLiteral("2");
const QString kDefaultFileNaming = QStringLiteral("%ARTIST% - %TITLE%");
const QString kDefaultUnknown = QStringLiteral("Unknown");
const QString kDefaultAlbumWait = QStringLiteral("10");
// The same word DuplicatesText gives for DuplicatePolicy::KeepBoth.
const QString kDefaultDuplicates = QStringLiteral("keep");

// Every read and write opens the file anew; no store is kept between calls.
QSettings OpenStore() { return QSettings(SettingsFilePath(), QSettings::IniFormat); }

// Values stored as text are always strings; anything else read back (a list, from
// a hand-edited file) counts as missing.
QString StoredText(const QSettings& store, const QString& name) {
  const QVariant v = store.value(name);
  return v.typeId() == QMetaType::QString ? v.toString() : QString();
}

} // namespace

QString SettingsFilePath() {
  QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  if (config.isEmpty()) config = QDir::homePath() + QStringLiteral("/.config");
  return config + QStringLiteral("/Kelmor/Sorvanto.conf");
}

fs::path SettingsFolder() {
  // QFile::encodeName gives the name in the local 8-bit file-name encoding, and the fs::path is
  // built from those raw bytes.
  const QByteArray folder = QFile::encodeName(QFileInfo(SettingsFilePath()).absolutePath());
  return fs::path(std::string(folder.constData(), static_cast<std::size_t>(folder.size())));
}

// The settings folder always comes first. The program's folder and its sibling share/sorvanto
// follow only when a QCoreApplication exists, because applicationDirPath needs one. For example, a
// program in /usr/bin adds /usr/bin and /usr/share/sorvanto.
std::vector<fs::path> CleanupListFolders() {
  std::vector<fs::path> folders = {SettingsFolder()};
  const QString dir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
  if (!dir.isEmpty()) {
    const QByteArray bytes = QFile::encodeName(dir);
    const fs::path program(std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    folders.push_back(program);
    folders.push_back(program.parent_path() / "share" / "sorvanto");
  }
  return folders;
}

QString ReadSettingsString(const QString& name) {
  const QSettings store = OpenStore();
  return StoredText(store, name);
}

void WriteSettingsString(const QString& name, const QString& value) {
  QSettings store = OpenStore();
  store.setValue(name, value);
  // sync writes the value out at once, so a read that follows through a fresh store sees it.
  store.sync();
}

QString WithTrailingSlash(const QString& dir) {
  // An empty folder stays empty rather than becoming "/", the file-system root.
  if (dir.isEmpty() || dir.endsWith(QLatin1Char('/'))) return dir;
  return dir + QLatin1Char('/');
}

Settings::Settings()
    : CheckDir(WithTrailingSlash(DefaultCheckDir())),
      ProcessedDir(WithTrailingSlash(DefaultProcessedDir())),
      MinFrequence(kDefaultMinFrequence),
      MinKBps(kDefaultMinKBps),
      MaxErrorsPercentage(kDefaultMaxErrors),
      FileNaming(kDefaultFileNaming),
      AlbumWaitMinutes(kDefaultAlbumWait),
      Duplicates(kDefaultDuplicates),
      CustUnknown(kDefaultUnknown),
      UnknownArtist(kDefaultUnknown) {}

// The nineteen names that ReadSettings tests for presence; SaveSettings has its own list, with
// UnknownArtist placed earlier.
const QStringList& Settings::Names() {
  static const QStringList names = {QStringLiteral("CheckDir"),
                                    QStringLiteral("ProcessedDir"),
                                    QStringLiteral("MinFrequence"),
                                    QStringLiteral("MinKBps"),
                                    QStringLiteral("MaxErrorsPercentage"),
                                    QStringLiteral("FileNaming"),
                                    QStringLiteral("LibraryLayout"),
                                    QStringLiteral("AlbumWaitMinutes"),
                                    QStringLiteral("Duplicates"),
                                    QStringLiteral("CustUnknown"),
                                    QStringLiteral("DontDelete"),
                                    QStringLiteral("Check4Errors"),
                                    QStringLiteral("ForceFilenameRecogn"),
                                    QStringLiteral("MoveRestFiles"),
                                    QStringLiteral("IgnoreArtistBuildFromTitle"),
                                    QStringLiteral("FixID3Data"),
                                    QStringLiteral("CreateUndoFile"),
                                    QStringLiteral("Notifications"),
                                    QStringLiteral("UnknownArtist")};
  return names;
}

void Settings::LoadSettings() {
  ReadSettings();
  std::error_code ec;
  // toStdString gives UTF-8 bytes for the path.
  fs::create_directories(fs::path(ProcessedDir.toStdString()), ec); // a failure is not reported
}

void Settings::ReadSettings() {
  const QSettings store = OpenStore();
  // "Present" means the file holds at least one of the nineteen settings. The two
  // running totals alone do not count: they are written at every close, and
  // counting them would turn the quality check off after a first run in which
  // the user never opened the options.
  bool present = false;
  // A file holding only other keys, such as the running totals, leaves present false, and every
  // field then keeps its default.
  for (const QString& name : Names()) present = present || store.contains(name);

  *this = Settings();
  if (present) {
    // An empty stored text counts as missing and takes the default.
    auto text = [&store](const QString& name, const QString& fallback) {
      const QString value = StoredText(store, name);
      return value.isEmpty() ? fallback : value;
    };
    // Only the exact text "1" turns a switch on. A missing key or any other text turns it off
    // whenever the file counts as present.
    auto flag = [&store](const QString& name) { return StoredText(store, name) == QStringLiteral("1"); };
    CheckDir = text(QStringLiteral("CheckDir"), DefaultCheckDir());
    ProcessedDir = text(QStringLiteral("ProcessedDir"), DefaultProcessedDir());
    MinFrequence = text(QStringLiteral("MinFrequence"), kDefaultMinFrequence);
    MinKBps = text(QStringLiteral("MinKBps"), kDefaultMinKBps);
    MaxErrorsPercentage = text(QStringLiteral("MaxErrorsPercentage"), kDefaultMaxErrors);
    FileNaming = text(QStringLiteral("FileNaming"), kDefaultFileNaming);
    // No fallback here: an empty LibraryLayout is a valid value.
    LibraryLayout = StoredText(store, QStringLiteral("LibraryLayout"));
    AlbumWaitMinutes = text(QStringLiteral("AlbumWaitMinutes"), kDefaultAlbumWait);
    Duplicates = text(QStringLiteral("Duplicates"), kDefaultDuplicates);
    CustUnknown = text(QStringLiteral("CustUnknown"), kDefaultUnknown);
    DontDelete = flag(QStringLiteral("DontDelete"));
    Check4Errors = flag(QStringLiteral("Check4Errors"));
    ForceFilenameRecogn = flag(QStringLiteral("ForceFilenameRecogn"));
    MoveRestFiles = flag(QStringLiteral("MoveRestFiles"));
    IgnoreArtistBuildFromTitle = flag(QStringLiteral("IgnoreArtistBuildFromTitle"));
    FixID3Data = flag(QStringLiteral("FixID3Data"));
    CreateUndoFile = flag(QStringLiteral("CreateUndoFile"));
    // Only an exact "0" turns notifications off, so a missing key leaves them on.
    Notifications = StoredText(store, QStringLiteral("Notifications")) != QStringLiteral("0");
    UnknownArtist = text(QStringLiteral("UnknownArtist"), kDefaultUnknown);
  }
  // Runs whether or not the file was present, since stored folders may lack the trailing "/".
  CheckDir = WithTrailingSlash(CheckDir);
  ProcessedDir = WithTrailingSlash(ProcessedDir);
}

std::optional<QString> Settings::SaveSettings() {
  QString error;
  // A refusal here returns before the store is opened, so nothing at all is written.
  if (!ConvertErrorThreshold(MaxErrorsPercentage, &error)) return error;

  QSettings store = OpenStore();
  const QStringList writeOrder = {QStringLiteral("CheckDir"),
                                  QStringLiteral("ProcessedDir"),
                                  QStringLiteral("MinFrequence"),
                                  QStringLiteral("MinKBps"),
                                  QStringLiteral("MaxErrorsPercentage"),
                                  QStringLiteral("UnknownArtist"),
                                  QStringLiteral("FileNaming"),
                                  QStringLiteral("LibraryLayout"),
                                  QStringLiteral("AlbumWaitMinutes"),
                                  QStringLiteral("Duplicates"),
                                  QStringLiteral("CustUnknown"),
                                  QStringLiteral("DontDelete"),
                                  QStringLiteral("Check4Errors"),
                                  QStringLiteral("ForceFilenameRecogn"),
                                  QStringLiteral("MoveRestFiles"),
                                  QStringLiteral("IgnoreArtistBuildFromTitle"),
                                  QStringLiteral("FixID3Data"),
                                  QStringLiteral("CreateUndoFile"),
                                  QStringLiteral("Notifications")};
  // Every name in writeOrder has a branch in Value, so the dereference always finds a value.
  for (const QString& name : writeOrder) store.setValue(name, *Value(name));
  store.sync();
  // The status after sync reports a file that could not be written.
  if (store.status() != QSettings::NoError)
    return QStringLiteral("Cannot write the settings file \"%1\".").arg(SettingsFilePath());
  return std::nullopt;
}

// Switches come back as "1" or "0". An unknown name gives std::nullopt, which SaveSettings never
// passes.
std::optional<QString> Settings::Value(const QString& name) const {
  auto flag = [](bool on) { return on ? QStringLiteral("1") : QStringLiteral("0"); };
  if (name == QLatin1String("CheckDir")) return CheckDir;
  if (name == QLatin1String("ProcessedDir")) return ProcessedDir;
  if (name == QLatin1String("MinFrequence")) return MinFrequence;
  if (name == QLatin1String("MinKBps")) return MinKBps;
  if (name == QLatin1String("MaxErrorsPercentage")) return MaxErrorsPercentage;
  if (name == QLatin1String("FileNaming")) return FileNaming;
  if (name == QLatin1String("LibraryLayout")) return LibraryLayout;
  if (name == QLatin1String("AlbumWaitMinutes")) return AlbumWaitMinutes;
  if (name == QLatin1String("Duplicates")) return Duplicates;
  if (name == QLatin1String("CustUnknown")) return CustUnknown;
  if (name == QLatin1String("UnknownArtist")) return UnknownArtist;
  if (name == QLatin1String("DontDelete")) return flag(DontDelete);
  if (name == QLatin1String("Check4Errors")) return flag(Check4Errors);
  if (name == QLatin1String("ForceFilenameRecogn")) return flag(ForceFilenameRecogn);
  if (name == QLatin1String("MoveRestFiles")) return flag(MoveRestFiles);
  if (name == QLatin1String("IgnoreArtistBuildFromTitle")) return flag(IgnoreArtistBuildFromTitle);
  if (name == QLatin1String("FixID3Data")) return flag(FixID3Data);
  if (name == QLatin1String("CreateUndoFile")) return flag(CreateUndoFile);
  if (name == QLatin1String("Notifications")) return flag(Notifications);
  return std::nullopt;
}

// Text settings take any value unchecked; ValidateForOk judges them later. Switches take exactly
// "1" or "0", so "true" and " 1" are refused. An unknown name or a refused value changes nothing.
std::optional<QString> Settings::SetValue(const QString& name, const QString& value) {
  QString* text = nullptr;
  bool* flag = nullptr;
  if (name == QLatin1String("CheckDir"))
    text = &CheckDir;
  else if (name == QLatin1String("ProcessedDir"))
    text = &ProcessedDir;
  else if (name == QLatin1String("MinFrequence"))
    text = &MinFrequence;
  else if (name == QLatin1String("MinKBps"))
    text = &MinKBps;
  else if (name == QLatin1String("MaxErrorsPercentage"))
    text = &MaxErrorsPercentage;
  else if (name == QLatin1String("FileNaming"))
    text = &FileNaming;
  else if (name == QLatin1String("LibraryLayout"))
    text = &LibraryLayout;
  else if (name == QLatin1String("AlbumWaitMinutes"))
    text = &AlbumWaitMinutes;
  else if (name == QLatin1String("Duplicates"))
    text = &Duplicates;
  else if (name == QLatin1String("CustUnknown"))
    text = &CustUnknown;
  else if (name == QLatin1String("UnknownArtist"))
    text = &UnknownArtist;
  else if (name == QLatin1String("DontDelete"))
    flag = &DontDelete;
  else if (name == QLatin1String("Check4Errors"))
    flag = &Check4Errors;
  else if (name == QLatin1String("ForceFilenameRecogn"))
    flag = &ForceFilenameRecogn;
  else if (name == QLatin1String("MoveRestFiles"))
    flag = &MoveRestFiles;
  else if (name == QLatin1String("IgnoreArtistBuildFromTitle"))
    flag = &IgnoreArtistBuildFromTitle;
  else if (name == QLatin1String("FixID3Data"))
    flag = &FixID3Data;
  else if (name == QLatin1String("CreateUndoFile"))
    flag = &CreateUndoFile;
  else if (name == QLatin1String("Notifications"))
    flag = &Notifications;
  else
    return QStringLiteral("unknown setting \"%1\"").arg(name);

  if (text) {
    *text = value;
    return std::nullopt;
  }
  if (value == QLatin1String("1") || value == QLatin1String("0")) {
    *flag = value == QLatin1String("1");
    return std::nullopt;
  }
  return QStringLiteral("%1 takes 1 (on) or 0 (off), not \"%2\"").arg(name, value);
}

// The default QLocale decides the decimal separator, and group separators are refused. Example:
// "2.5" gives 250 and "-1" gives -100. Any magnitude above 999.99 percent is refused. The message
// quotes the untrimmed text.
std::optional<qint32> ConvertErrorThreshold(const QString& text, QString* error) {
  QLocale locale;
  locale.setNumberOptions(locale.numberOptions() | QLocale::RejectGroupSeparator);
  bool ok = false;
  const double value = locale.toDouble(text.trimmed(), &ok);
  if (ok && std::isfinite(value)) {
    const double hundredths = std::round(value * 100.0); // halves away from zero
    // 99999 hundredths is 999.99 percent.
    if (std::fabs(hundredths) <= 99999.0) return static_cast<qint32>(hundredths);
  }
  if (error) *error = QStringLiteral("'%1' is not a valid floating point value").arg(text);
  return std::nullopt;
}

// Accepts only an optional leading sign followed by decimal digits. "+" alone, "1.0", "0x10" and
// "1 000" all leave digits at 0 and are refused before toInt runs.
std::optional<qint32> ConvertWholeNumber(const QString& text, QString* error) {
  const QString number = text.trimmed();
  qsizetype digits = 0;
  for (qsizetype i = 0; i < number.size(); ++i) {
    const QChar c = number[i];
    if (i == 0 && (c == QLatin1Char('+') || c == QLatin1Char('-'))) continue;
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
      digits = 0;
      break;
    }
    ++digits;
  }
  if (digits > 0) {
    bool ok = false;
    const qint32 value = number.toInt(&ok); // range-checked: beyond 32 bits fails
    if (ok) return value;
  }
  if (error) *error = QStringLiteral("'%1' is not a valid integer value").arg(text);
  return std::nullopt;
}

namespace {

// A folder as a canonical path, as far as it exists (the rest appended lexically).
fs::path CanonicalFolder(const QString& dir) {
  std::error_code ec;
  const QByteArray bytes = QFile::encodeName(dir);
  // Errors are collected in ec and not checked; the path still goes through lexically_normal,
  // which removes any "." and ".." left in the part that does not exist.
  fs::path p = fs::weakly_canonical(
      fs::absolute(fs::path(std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()))), ec), ec);
  return p.lexically_normal();
}

// Compares whole path elements in order and accepts when every element of outer matches the same
// position in inner, so equal paths count as inside. Example: /m/in/done/ is inside /m/in/, but
// /m/income/ is not, because "income" differs from "in" as an element. The comparison is
// case-sensitive.
bool IsInside(const fs::path& inner, const fs::path& outer) {
  auto o = outer.begin();
  auto i = inner.begin();
  for (; o != outer.end(); ++o, ++i) {
    // i still advances with o, so the element of inner at that position is skipped as well.
    if (o->empty()) continue; // the trailing "/" of a folder path
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

} // namespace

// First the whole-number check, whose message is kept on failure, then the range 0 to
// kLongestAlbumWait inclusive. The range message quotes the trimmed text.
std::optional<qint32> ConvertAlbumWait(const QString& text, QString* error) {
  const std::optional<qint32> minutes = ConvertWholeNumber(text, error);
  if (!minutes) return std::nullopt;
  if (*minutes < 0 || *minutes > kLongestAlbumWait) {
    if (error)
      *error = QStringLiteral("AlbumWaitMinutes takes a whole number of minutes from 0 to %1, not \"%2\"")
                   .arg(kLongestAlbumWait)
                   .arg(text.trimmed());
    return std::nullopt;
  }
  return minutes;
}

std::optional<DuplicatePolicy> ConvertDuplicates(const QString& text, QString* error) {
  const QString word = text.trimmed();
  // Trimmed and case-insensitive, so " Better " gives DuplicatePolicy::KeepBetter.
  for (const DuplicatePolicy policy : {DuplicatePolicy::KeepBoth, DuplicatePolicy::KeepBetter, DuplicatePolicy::Ask})
    if (word.compare(DuplicatesText(policy), Qt::CaseInsensitive) == 0) return policy;
  if (error) *error = QStringLiteral("Duplicates takes keep, better or ask, not \"%1\"").arg(word);
  return std::nullopt;
}

QString DuplicatesText(DuplicatePolicy policy) {
  switch (policy) {
  case DuplicatePolicy::KeepBetter: return QStringLiteral("better");
  case DuplicatePolicy::Ask: return QStringLiteral("ask");
  case DuplicatePolicy::KeepBoth: break;
  }
  // Reached for DuplicatePolicy::KeepBoth and for any value outside the three cases.
  return QStringLiteral("keep");
}

// The slashes come first so that "/a" and "/a/" compare equal. The equality test ignores case. The
// inside test runs only when both folders are set, and it refuses only a processed folder within
// the incoming one, not the reverse. The conversions then run in order, and the first refusal's
// message is returned.
std::optional<QString> ValidateForOk(Settings& settings) {
  settings.CheckDir = WithTrailingSlash(settings.CheckDir);
  settings.ProcessedDir = WithTrailingSlash(settings.ProcessedDir);
  if (settings.CheckDir.compare(settings.ProcessedDir, Qt::CaseInsensitive) == 0) return kSameDirectoriesMessage;
  if (!settings.CheckDir.isEmpty() && !settings.ProcessedDir.isEmpty()) {
    // A processed folder inside the incoming one would be walked again and again.
    if (IsInside(CanonicalFolder(settings.ProcessedDir), CanonicalFolder(settings.CheckDir)))
      return kSameDirectoriesMessage;
  }
  // The same checks refuse bad stored texts when a run starts
  // (CheckedSettings::From): the minimums are numbers from there on.
  QString error;
  if (!ConvertWholeNumber(settings.MinFrequence, &error)) return error;
  if (!ConvertWholeNumber(settings.MinKBps, &error)) return error;
  if (!ConvertErrorThreshold(settings.MaxErrorsPercentage, &error)) return error;
  if (!ConvertAlbumWait(settings.AlbumWaitMinutes, &error)) return error;
  if (!ConvertDuplicates(settings.Duplicates, &error)) return error;
  return std::nullopt;
}
