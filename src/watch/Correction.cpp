/*
 * Corrects a song that is already filed by hand, and remembers the correction. CurrentNames reads
 * a filed file as the watch reads it, to show its present names. CorrectFiledFile checks the file
 * and the names, then analyses the file again and puts the given names in. It repairs the tags and
 * moves the file to the name the settings build, all in one journal pass named "correct". It then
 * follows the journal's moves back to the name the file arrived with and stores the names under
 * that name through CorrectionsFile. CorrectionsFile keeps a tab-separated file cached and reloads
 * it when its modification time changes.
 */
#include "watch/Correction.h"

#include "engine/SongAnalyser.h"
#include "journal/Journal.h"
#include "platform/FileHelpers.h"
#include "platform/PathText.h"
#include "settings/CheckedSettings.h"
#include "watch/FileDisposition.h"
#include "watch/Host.h"
#include "watch/PassJournal.h"
#include "watch/TargetName.h"

#include <QFile>
#include <QSaveFile>

#include <sys/stat.h>

#include <exception>
#include <system_error>
#include <unordered_map>

namespace fs = std::filesystem;

namespace {

bool IsRegularFile(const fs::path& file) {
  struct stat st {};
  // lstat does not follow links, so a symbolic link, even one to a file, is refused.
  return ::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Whether target lies below the processed folder, both resolved.
bool InsideFolder(const fs::path& target, const fs::path& folder) {
  std::error_code ec;
  const fs::path root = fs::weakly_canonical(folder, ec).lexically_normal();
  const fs::path parent = fs::weakly_canonical(target.parent_path(), ec).lexically_normal();
  // A root with a trailing separator has no filename, so its parent drops the separator: "/P/"
  // compares as "/P". For target /P/Rock/a.mp3 the relative path is "Rock" (inside); for /X/a.mp3
  // it is "../X" (outside); for /P/a.mp3 it is ".", which counts as inside.
  const fs::path relative = parent.lexically_relative(root.has_filename() ? root : root.parent_path());
  return !relative.empty() && *relative.begin() != "..";
}

// The name the file came into the incoming folder with: the journal's moves
// followed back from the file's place, the file's own name when none leads
// there.
std::string NameItCameWith(const fs::path& file, const fs::path& journalFolder) {
  // Keyed by the place a file was moved to, valued with the name it had before its first recorded
  // move.
  std::unordered_map<std::string, std::string> cameAs; // a place → the name first moved there
  Journal(journalFolder).Read([&cameAs](JournalRecord&& record, std::size_t) {
    if (record.Kind != JournalRecord::Op::Begin || record.Action != JournalAction::Move) return;
    const auto before = cameAs.find(record.Path.native());
    // Records are read in journal order, so a move out of a place that was itself a destination
    // inherits that place's first name: in/x.mp3 → P/A.mp3 → P/B.mp3 maps P/B.mp3 to "x.mp3".
    const std::string first = before != cameAs.end() ? before->second : record.Path.filename().native();
    cameAs[record.To.native()] = first;
  });
  const auto found = cameAs.find(file.native());
  // The lookup uses the place before this correction's move, so the move record just written,
  // keyed by the new place, does not change the answer.
  return found != cameAs.end() ? found->second : file.filename().native();
}

// The new name as FileGood makes it: the extension as found, no leading dots,
// cut to fit; a template that gives nothing usable keeps the old name.
std::string NameFrom(const QString& targetName, const std::string& oldName) {
  const std::string extension(ExtensionOf(oldName));
  std::string name;
  if (!targetName.isEmpty() && targetName != QLatin1String(".") && targetName != QLatin1String(".."))
    name = WithoutLeadingDots(FitName(WithoutLeadingDots(TextToPath(targetName).native()), extension));
  // A name that is empty or only the extension falls back to the old name unchanged.
  if (name.empty() || name == extension) name = oldName;
  return name;
}

QString Escaped(const QString& text) {
  QString out;
  for (const QChar c : text) {
    if (c == u'\\') {
      // Backslash is doubled first, so an escaped tab "\t" can be told apart from a literal
      // backslash followed by 't'.
      out += QStringLiteral("\\\\");
    } else if (c == u'\t') {
      out += QStringLiteral("\\t");
    } else if (c == u'\n') {
      out += QStringLiteral("\\n");
    } else {
      out += c;
    }
  }
  return out;
}

QString Unescaped(const QString& text) {
  QString out;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == u'\\' && i + 1 < text.size()) {
      const QChar next = text[++i];
      // Any other escaped character stands for itself ("\\\\" gives one backslash); a lone
      // backslash at the end is kept as it is.
      out += next == u't' ? QChar(u'\t') : next == u'n' ? QChar(u'\n') : next;
    } else {
      out += text[i];
    }
  }
  return out;
}

} // namespace

std::optional<CorrectedNames> CurrentNames(const fs::path& file, const CheckedSettings& settings) {
  if (!IsRegularFile(file)) return std::nullopt;
  SongAnalyser engine;
  SongRecord song;
  try {
    // Read only (no tag writes), so looking at the names never changes the file.
    engine.AnalyseFile(file, song, AnalyseOptionsOf(settings, false));
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // An empty FilePath with error text is how the analyser reports a file it could not read.
  if (song.FilePath.empty() && !song.ErrorText.isEmpty()) return std::nullopt;
  // A filed file lies outside the incoming folder: the folder it lies in is
  // no album of its own (the album the watch recognised is in the tags).
  const QString album = song.From.Album == NameSource::Folder ? QString() : song.Album;
  return CorrectedNames{song.Artist, song.Title, album, song.Track};
}

CorrectionResult CorrectFiledFile(const fs::path& file, const CorrectedNames& names, const CheckedSettings& settings,
                                  Host& host, PassJournal& journal, const fs::path& journalFolder) {
  CorrectionResult result;
  // Sets the error, logs it through the Host, and returns the result with an empty NewPath.
  const auto fail = [&](const QString& why) {
    result.Error = why;
    host.WriteLog(LogState::Error, QStringLiteral("Cannot correct %1: %2").arg(PathToText(file), why));
    return result;
  };
  if (!IsRegularFile(file)) return fail(QStringLiteral("it is not a file there."));
  if (!InsideFolder(file, settings.ProcessedDir)) return fail(QStringLiteral("it lies outside the processed folder."));
  if (names.Artist.trimmed().isEmpty() || names.Title.trimmed().isEmpty())
    return fail(QStringLiteral("a song needs an artist and a title."));

  // Read as the watch reads it; the tags stay loaded for the repair.
  SongAnalyser engine;
  SongRecord song;
  try {
    engine.AnalyseFile(file, song, AnalyseOptionsOf(settings, false));
  } catch (const std::exception& e) {
    return fail(QString::fromLocal8Bit(e.what()));
  }
  if (song.FilePath.empty() && !song.ErrorText.isEmpty()) return fail(song.ErrorText);
  const QString oldArtist = song.Artist;
  song.Artist = names.Artist.trimmed();
  song.Title = names.Title.trimmed();
  song.Album = names.Album.trimmed();
  song.Track = names.Track;
  // An album artist that was only the old artist follows the new one.
  if (!song.Compilation && !song.AlbumArtist.isEmpty() &&
      PrimaryArtist(song.AlbumArtist).compare(PrimaryArtist(oldArtist), Qt::CaseInsensitive) == 0)
    song.AlbumArtist = PrimaryArtist(song.Artist);

  const std::string oldName = file.filename().native();
  fs::path target;
  // With a layout the file is refiled from the processed root into the folder the new names give;
  // without one it keeps its folder and only its name changes.
  if (!settings.LibraryLayout.isEmpty()) {
    target = WithTrailingSeparator(settings.ProcessedDir) / BuildLibraryFolder(song, settings.LibraryLayout) /
             NameFrom(BuildLibraryName(song, settings.FileNaming), oldName);
  } else {
    target = file.parent_path() / NameFrom(BuildTargetName(song, settings.FileNaming), oldName);
  }
  target = target.lexically_normal();
  if (!InsideFolder(target, settings.ProcessedDir))
    return fail(QStringLiteral("the new name lies outside the processed folder."));
  std::error_code ec;
  // A target equal to the file (the name is unchanged) is allowed; symlink_status makes even a
  // dangling link count as taken.
  if (target != file && fs::exists(fs::symlink_status(target, ec)))
    return fail(QStringLiteral("\"%1\" is there already.").arg(PathToText(target)));

  // One run of its own, as `analyse --fix` is.
  journal.WatchTagSaves(engine);
  // The pass must begin before any recorded change, and every return after this point calls
  // PassEnd first, so the pass is always closed.
  journal.RecoverCutShort();
  journal.PassBegin("correct");
  bool tagsChange = false;
  for (const TagChange& change : engine.PlanRepairTags(song))
    tagsChange = tagsChange || !change.Name.startsWith(QLatin1String("COMM"));
  if (tagsChange) {
    journal.ExpectTagSave();
    song.ErrorText.clear();
    engine.RepairTags(song);
    if (journal.On()) (void)journal.RecordTagOutcome(file, song.ErrorText);
    if (!song.ErrorText.isEmpty()) {
      journal.PassEnd();
      return fail(song.ErrorText);
    }
  }
  if (target != file) {
    // The folder is made through the journal, so undoing the pass can remove it again.
    if (const auto error = journal.MakeFolderRecorded(target.parent_path())) {
      journal.PassEnd();
      return fail(*error);
    }
    JournalRecord what;
    what.Action = JournalAction::Move;
    what.Unknown = song.Artist == settings.UnknownArtist;
    if (const auto error = journal.MoveRecorded(std::move(what), file, target)) {
      journal.PassEnd();
      return fail(*error);
    }
  }
  journal.PassEnd();
  result.NewPath = target;
  host.WriteLog(LogState::Ok, QStringLiteral("Corrected by hand: %1 -> %2").arg(PathToText(file), PathToText(target)));

  CorrectionsFile remembered(journalFolder / CorrectionsFile::kFileName);
  // Failing to remember is only logged: the result still has an empty Error, because the file is
  // already corrected.
  if (const auto error = remembered.Remember(NameItCameWith(file, journalFolder), names))
    host.WriteLog(LogState::Error, QStringLiteral("The correction is made but cannot be remembered: %1").arg(*error));
  return result;
}

void CorrectionsFile::LoadIfChanged() {
  std::error_code ec;
  const auto time = fs::last_write_time(m_file, ec);
  if (ec) {
    m_names.clear();
    m_loadedTime.reset();
    return;
  }
  // The time is stored before reading, so a file that cannot be opened leaves the cache empty
  // until its time changes.
  if (m_loadedTime && *m_loadedTime == time) return;
  m_loadedTime = time;
  m_names.clear();
  QFile in(QFile::decodeName(m_file.c_str()));
  if (!in.open(QIODevice::ReadOnly)) return;
  const QByteArray all = in.readAll();
  for (const QByteArray& line : all.split('\n')) {
    const QList<QByteArray> fields = line.split('\t');
    // Lines without exactly five fields are skipped, including the empty piece after the final
    // newline; a later line for the same name replaces an earlier one.
    if (fields.size() != 5) continue;
    CorrectedNames names{Unescaped(QString::fromUtf8(fields[1])), Unescaped(QString::fromUtf8(fields[2])),
                         Unescaped(QString::fromUtf8(fields[3])), static_cast<std::uint16_t>(fields[4].toUInt())};
    // The name as bytes, escaped as the other fields are.
    const QString name = Unescaped(QString::fromLatin1(fields[0]));
    m_names[name.toLatin1().toStdString()] = names;
  }
}

std::optional<CorrectedNames> CorrectionsFile::Find(const std::string& fileName) {
  // A CorrectionsFile built with no path holds no corrections and never touches the disk.
  if (m_file.empty()) return std::nullopt;
  LoadIfChanged();
  const auto found = m_names.find(fileName);
  if (found == m_names.end()) return std::nullopt;
  return found->second;
}

std::optional<QString> CorrectionsFile::Remember(const std::string& fileName, const CorrectedNames& names) {
  // Reloaded first, so entries another process wrote since the last load are kept in the rewrite.
  LoadIfChanged();
  m_names[fileName] = names;
  std::error_code ec;
  fs::create_directories(m_file.parent_path(), ec);
  QSaveFile out(QFile::decodeName(m_file.c_str()));
  // A folder that could not be created shows up here as an open error.
  if (!out.open(QIODevice::WriteOnly)) return out.errorString();
  for (const auto& [name, value] : m_names) {
    // The map is ordered by name, so the lines are written sorted; the name is written as raw
    // bytes and the other fields as UTF-8.
    QByteArray line = Escaped(QString::fromLatin1(QByteArray::fromStdString(name))).toLatin1();
    for (const QString* text : {&value.Artist, &value.Title, &value.Album}) line += '\t' + Escaped(*text).toUtf8();
    line += '\t' + QByteArray::number(value.Track) + '\n';
    out.write(line);
  }
  if (!out.commit()) return out.errorString();
  // Recording our own write's time keeps the next Find from reading the file back needlessly.
  m_loadedTime = fs::last_write_time(m_file, ec);
  return std::nullopt;
}
