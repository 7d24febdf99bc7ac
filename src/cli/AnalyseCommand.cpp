#include "cli/Commands.h"
#include "cli/ConsoleHost.h"

#include "engine/SongAnalyser.h"
#include "engine/SongRecord.h"
#include "journal/Journal.h"
#include "platform/FileHelpers.h"
#include "platform/PathText.h"
#include "readers/MpegAudio.h"
#include "settings/CheckedSettings.h"
#include "settings/Settings.h"
#include "watch/ErrorLog.h"
#include "watch/FileDisposition.h"
#include "watch/Host.h"
#include "watch/PassJournal.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// sorvanto analyse [--fix] [--set NAME=VALUE]... FILE...: the song record of each
// file as the watch would make it, one JSON object per line.

namespace fs = std::filesystem;

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

const QString kAnalyseHelp = QStringLiteral(
    "Usage: sorvanto analyse [--fix] [--set NAME=VALUE]... FILE...\n"
    "\n"
    "Analyses each FILE the way the watch does before filing it (stream facts, tags,\n"
    "names recognised from the tags or from the file and folder names, the damaged\n"
    "share of MP3, Ogg, Opus, FLAC and MP4 files) and prints its song record as one\n"
    "JSON object per line, in the order the files were given. The stored settings are used (see 'sorvanto\n"
    "settings': Check4Errors, ForceFilenameRecogn, FixID3Data,\n"
    "IgnoreArtistBuildFromTitle, UnknownArtist and CustUnknown apply here), and the\n"
    "clean-up lists RemoveList.txt and ToFixNames.txt from the settings folder, else\n"
    "from the program's folder. Files are never moved or renamed.\n"
    "\n"
    "  --fix             write the recognised names into the tags where they differ,\n"
    "                    exactly as the watch would (MP3: the ID3v2 tag, with a\n"
    "                    comment giving the damaged share; Ogg Vorbis and Opus: the\n"
    "                    comment header; FLAC: the comment block; MP4: the ilst\n"
    "                    items; WMA files are never written); without --fix no file\n"
    "                    is written. A symbolic link is analysed but not written.\n"
    "                    Like a pass of the watch, the run is written into the\n"
    "                    journal of changes, each tag save before it is made with\n"
    "                    the old tag kept ('sorvanto history' lists it as a run by\n"
    "                    \"analyse\", 'sorvanto undo' takes it back); a tag that\n"
    "                    cannot be written down is not saved. While a watch is in\n"
    "                    the middle of a pass, the first save waits for its end.\n"
    "  --set NAME=VALUE  use this setting for this run only (not stored), checked\n"
    "                    as the options dialog checks it; may be repeated\n"
    "  --                every argument after it is a file name\n"
    "  -h, --help        this text\n"
    "\n"
    "Keys of each record:\n"
    "  Title         the song title, from the tags or recognised from the names\n"
    "  Artist        the artist, likewise; UnknownArtist when none is recognised\n"
    "  Album         the album, from the tags or the name of the file's folder\n"
    "  FilePath      the file's absolute path; empty when it could not be opened\n"
    "  Comment       the comment of the tags; \"[notag]\" for an MP3 file without\n"
    "                ID3v1 tag\n"
    "  FormatText    MP3: the stream format, such as \"MPEG 1.0 layer III\" (or\n"
    "                the TFLT text of the ID3v2 tag); \"Opus\" for an Opus stream\n"
    "  ChannelMode   the channel mode as text: \"Stereo\", \"Joint-Stereo\",\n"
    "                \"Dual-Channel\" or \"Single-Channel\" for MP3, \"Mono\", \"Stereo\"\n"
    "                or \"Unknown\" for Ogg Vorbis, Opus and WMA\n"
    "  GenreName     the genre text of the tags (MP3: ID3v2 TCON without numbers)\n"
    "  Track         the track number; 0 when there is none\n"
    "  Year          the year from the tags (MP3, Ogg, Opus, FLAC); 0 when none\n"
    "  SampleRate    the sample rate in Hz (Opus: the input rate its header\n"
    "                gives); 0 when unknown\n"
    "  BitRate       the stream's average bit rate in kbit/s; 0 when unknown\n"
    "  Vbr           true when the bit rate varies from frame to frame\n"
    "  GenreCode     the ID3v1 genre number of an MP3 file; 255 when it has no\n"
    "                ID3v1 tag\n"
    "  ErrorPercent  the share of damaged data of an MP3 or FLAC file (of an Ogg or\n"
    "                Opus file: of its audio pages) in percent, measured when\n"
    "                Check4Errors is on; 0 when none was found or nothing was\n"
    "                measured, -0.01 when every frame carried a correct CRC\n"
    "  ErrorText     empty, or why the file could not be opened or its tag not saved\n"
    "  FileSize      the file's size in bytes\n"
    "  Kind          the kind of file by its extension: \"mp3\", \"ogg\", \"wma\",\n"
    "                \"flac\", \"opus\", \"m4a\", \"oga\" or \"other\"\n"
    "  Duration      the play time in seconds (whole seconds for MP3, 0 for WMA)\n"
    "  Disc          the disc number the folder or file name gives (\"CD2\",\n"
    "                \"2-01\"); 0 when there is none\n"
    "  NotAudio      empty, or why the content is no audio of the file's kind (such\n"
    "                a file is set aside untouched)\n"
    "  Incomplete    empty, or why the file is cut short, with the figures (set\n"
    "                aside untouched)\n"
    "  ArtistFrom    where Artist came from: \"tag\", \"file name\", \"folder\",\n"
    "                \"library\" (a name the library already holds settled the\n"
    "                reading) or \"none\"\n"
    "  TitleFrom     where Title came from, likewise\n"
    "  TrackFrom     where Track came from, likewise\n"
    "  AlbumFrom     where Album came from, likewise\n"
    "\n"
    "Exit status: 0 when every file was analysed without an error, 1 when a file\n"
    "could not be read, is no audio file of its kind (NotAudio), or has an\n"
    "ErrorText, 2 when the\n"
    "command or a setting is wrong. Messages go to standard error; standard output\n"
    "carries only the records.\n");

void PrintAnalyseError(const QString& text) { PrintErr(QStringLiteral("sorvanto analyse: ") + text); }

// The absolute form of a file name, without the "." steps that a relative name
// such as "./song.mp3" brings along. ".." is kept: dropping it lexically would
// give another file when the folder before it is a symbolic link.
fs::path AbsoluteFileName(const fs::path& given) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(given, ec);
  if (ec) return given;
  fs::path clean;
  for (const fs::path& part : absolute)
    if (part != ".") clean /= part;
  return clean;
}

// The error share is a number of hundredths held in a float; the JSON number is
// the shortest decimal that gives that float back (0.01, not 0.009999999776).
double ErrorPercentNumber(float value) {
  char buffer[32];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
  double number = static_cast<double>(value);
  if (written.ec == std::errc()) std::from_chars(buffer, written.ptr, number);
  return number;
}

// Writes song records as JSON lines. One object serves every record: all its
// keys are set anew each time, and changing the values of keys already there
// costs half of building the object afresh (a run over thousands of small files
// spends a fair share of its time here).
class RecordWriter {
public:
  QByteArray Line(const SongRecord& song) {
    Set(u"Title", song.Title);
    Set(u"Artist", song.Artist);
    Set(u"Album", song.Album);
    Set(u"FilePath", PathToText(song.FilePath));
    Set(u"Comment", song.Comment);
    Set(u"FormatText", song.FormatText);
    Set(u"ChannelMode", song.ChannelMode);
    Set(u"GenreName", song.GenreName);
    Set(u"Track", static_cast<int>(song.Track));
    Set(u"Year", static_cast<int>(song.Year));
    Set(u"SampleRate", static_cast<int>(song.SampleRate));
    Set(u"BitRate", static_cast<int>(song.BitRate));
    Set(u"GenreCode", static_cast<int>(song.GenreCode));
    Set(u"ErrorPercent", ErrorPercentNumber(song.ErrorPercent));
    Set(u"ErrorText", song.ErrorText);
    Set(u"FileSize", static_cast<qint64>(song.FileSize));
    Set(u"Kind", SongKindName(song.Kind));
    Set(u"Duration", song.Duration);
    Set(u"Disc", static_cast<int>(song.Disc));
    Set(u"Vbr", song.Vbr);
    Set(u"NotAudio", song.NotAudio);
    Set(u"Incomplete", song.Incomplete);
    Set(u"ArtistFrom", NameSourceName(song.From.Artist));
    Set(u"TitleFrom", NameSourceName(song.From.Title));
    Set(u"TrackFrom", NameSourceName(song.From.Track));
    Set(u"AlbumFrom", NameSourceName(song.From.Album));
    return QJsonDocument(m_record).toJson(QJsonDocument::Compact) + '\n';
  }

private:
  void Set(QStringView key, const QJsonValue& value) { m_record[key] = value; }

  QJsonObject m_record;
};

struct Invocation {
  bool fix = false;
  QStringList overrides;
  std::vector<fs::path> files;
};

// Reads the arguments; on a usage error prints it and gives the exit code.
std::optional<int> ParseArguments(const std::vector<std::string>& args, Invocation& run) {
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (optionsEnded || arg.size() < 2 || arg.front() != '-') {
      // File names stay the bytes they were given in.
      run.files.emplace_back(arg);
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "-h" || arg == "--help") {
      PrintOut(kAnalyseHelp);
      return kExitOk;
    } else if (arg == "--fix") {
      run.fix = true;
    } else if (arg == "--set" && i + 1 < args.size()) {
      run.overrides << QString::fromLocal8Bit(args[++i]);
    } else if (arg.starts_with("--set=")) {
      run.overrides << QString::fromLocal8Bit(arg.substr(6));
    } else {
      const QString what = arg == "--set" ? QStringLiteral("--set needs NAME=VALUE")
                                          : QStringLiteral("unknown option \"%1\"").arg(QString::fromLocal8Bit(arg));
      PrintErr(QStringLiteral("sorvanto analyse: ") + what + QStringLiteral("\n\n") + kAnalyseHelp);
      return kExitUsage;
    }
  }
  if (run.files.empty()) {
    PrintErr(QStringLiteral("sorvanto analyse: no file given\n\n") + kAnalyseHelp);
    return kExitUsage;
  }
  return std::nullopt;
}

// Why a name cannot be analysed, or nothing when it is a regular file. Anything
// else is refused before the readers see it: a FIFO would block them, and a
// folder or device is no song.
std::optional<QString> UnanalysableReason(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return QString::fromLocal8Bit(std::strerror(errno));
  if (S_ISDIR(st.st_mode)) return QString::fromLocal8Bit(std::strerror(EISDIR));
  if (!S_ISREG(st.st_mode)) return QStringLiteral("Not a regular file");
  return std::nullopt;
}

bool IsSymbolicLink(const fs::path& file) {
  struct stat st {};
  return ::lstat(file.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// What the journal of `analyse --fix` has to tell goes to standard error, as
// every message of this command does: standard output carries only records.
// The rest of a window's duties has no part in an analysis.
class AnalyseHost : public Host {
public:
  void WriteLog(LogState, const QString& message) override { PrintAnalyseError(message); }
  void AddDeleted(const QString&) override {}
  void AddUnknown(const QString&) override {}
  void SetEyes(bool, bool, EyeColor) override {}
  void ProcessEvents() override {}
  ReadErrorAnswer AnswerReadError(const QString&) override { return ReadErrorAnswer::Ignore; }
  void ShowMessage(const QString& text) override { PrintAnalyseError(text); }
  void ShowError(const QString& text) override { PrintAnalyseError(text); }
  void ReportDryRun(const DryRunFile&) override {}
  bool ConfirmUndo(const QString&) override { return false; }
};

// A read-only Ogg Vorbis file comes out of its tag save writable by its owner
// (the new file is written beside it and renamed over it). That change of mode
// is written down before the save as the watch writes down the one it makes
// before each analysis, so that an undo gives the old mode back after the old
// tag. When it cannot be written down the file stays read-only and unsaved.
void RecordModeBeforeOggSaves(SongAnalyser& engine, PassJournal& journal) {
  engine.BeforeTagSave = [&journal,
                          recordTag = std::move(engine.BeforeTagSave)](const SongAnalyser::TagSaveNote& note) {
    struct stat st {};
    if (std::strcmp(note.Format, "ogg") == 0 && ::lstat(note.File.c_str(), &st) == 0 && (st.st_mode & S_IWUSR) == 0) {
      journal.ClearAttributesRecorded(note.File);
      if (::lstat(note.File.c_str(), &st) != 0 || (st.st_mode & S_IWUSR) == 0) return false;
    }
    return recordTag(note);
  };
}

bool WriteLine(const QByteArray& line) {
  const auto size = static_cast<std::size_t>(line.size());
  return std::fwrite(line.constData(), 1, size, stdout) == size && std::fflush(stdout) == 0;
}

} // namespace

int RunAnalyseCommand(const std::vector<std::string>& args) {
  Invocation run;
  if (const auto exitCode = ParseArguments(args, run)) return *exitCode;
  // The stored settings with this run's overrides, checked as "Ok" checks them,
  // as the watch starts with them. Reading them creates no folder: this command
  // files nothing.
  QString refusal;
  const std::optional<CheckedSettings> checked = ReadCheckedSettings(run.overrides, &refusal);
  if (!checked) {
    PrintAnalyseError(refusal);
    return kExitUsage;
  }
  const CheckedSettings& settings = *checked;

  SongAnalyser engine;
  if (!engine.LoadCleanupLists(CleanupListFolders()))
    PrintAnalyseError(QString::fromUtf16(SongAnalyser::RemoveListNotFoundMessage) +
                      QStringLiteral(" (names are cleaned without it)"));
  engine.Library.Load(Journal::DefaultFolder() / KnownNames::kFileName);

  // The window would ask Cancel, Retry or Ignore; here the question goes to
  // standard error, away from the records, and the answer is Ignore.
  bool readError = false;
  engine.ConnectUserInterface(
      [&readError](const fs::path& fileName) {
        readError = true;
        PrintAnalyseError(QStringLiteral("Error openning file: %1 (not readable as MPEG audio; answered Ignore)")
                              .arg(PathToText(fileName)));
        return MpegAudio::kIgnore;
      },
      // No window and no timer: there are no events to let run.
      nullptr);

  // With --fix the command is one run of the journal of changes, by "analyse",
  // written as a pass of the watch writes its own: every tag save recorded and
  // its old tag stored and synced before it is made, the run ended when the
  // files are done. The journal is locked from the first save to the end, so
  // the records of a watch's pass never fall between those of this run: a save
  // waits for a pass in progress. SORVANTO_NO_JOURNAL=1 turns it off as it does
  // for the watch.
  AnalyseHost host;
  ErrorLog journalErrors(host);
  std::unique_ptr<Journal> kept;
  if (run.fix && qEnvironmentVariableIntValue("SORVANTO_NO_JOURNAL") != 1) kept = std::make_unique<Journal>();
  PassJournal journal(host, journalErrors, std::move(kept), GetFileVersionText("/proc/self/exe"));
  if (journal.On()) {
    journal.WatchTagSaves(engine);
    RecordModeBeforeOggSaves(engine, journal);
    // Actions a kill cut short come first: the end of this run would hide them
    // from the next start of the watch.
    journal.RecoverCutShort();
    journal.PassBegin("analyse");
  }

  bool failed = false;
  RecordWriter records;
  for (const fs::path& given : run.files) {
    const fs::path file = AbsoluteFileName(given);
    SongRecord song;
    if (const auto reason = UnanalysableReason(file)) {
      // Still one record per name given, as the engine gives for a file it
      // cannot open: the kind and the reason, nothing else.
      song.Kind = SongKindOf(file);
      song.ErrorText = QStringLiteral("Cannot open file \"%1\". %2").arg(PathToText(file), *reason);
      PrintAnalyseError(song.ErrorText);
      failed = true;
    } else {
      // The crash-safe save replaces a file by renaming a new one over it, which
      // would put a plain file in the place of a link: links are only read.
      const bool link = run.fix && IsSymbolicLink(file);
      if (link) {
        PrintAnalyseError(QStringLiteral("%1 is a symbolic link; its tags are not written (give the file it points to)")
                              .arg(PathToText(file)));
        failed = true;
      }
      readError = false;
      journal.ExpectTagSave();
      try {
        engine.AnalyseFile(file, song, AnalyseOptionsOf(settings, run.fix && !link));
      } catch (const std::exception& e) {
        // The record as far as the analysis got, with the reason it stopped.
        if (song.ErrorText.isEmpty()) song.ErrorText = QString::fromLocal8Bit(e.what());
        PrintAnalyseError(PathToText(file) + QStringLiteral(": ") + QString::fromLocal8Bit(e.what()));
      } catch (...) {
        if (song.ErrorText.isEmpty()) song.ErrorText = QStringLiteral("Unknown error");
        PrintAnalyseError(PathToText(file) + QStringLiteral(": unknown error"));
      }
      // Outside a batch the save's result is written down here.
      if (journal.On()) (void)journal.RecordTagOutcome(file, song.ErrorText);
      if (!song.NotAudio.isEmpty())
        PrintAnalyseError(PathToText(file) + QStringLiteral(": not an audio file: ") + song.NotAudio);
      if (readError || !song.ErrorText.isEmpty() || !song.NotAudio.isEmpty()) failed = true;
    }
    if (!WriteLine(records.Line(song))) {
      PrintAnalyseError(QStringLiteral("cannot write to standard output"));
      journal.PassEnd();
      return kExitFailed;
    }
  }
  journal.PassEnd();
  return failed ? kExitFailed : kExitOk;
}
