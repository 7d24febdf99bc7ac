#include "journal/Journal.h"

#include "bytes/FileIo.h"
#include "bytes/TempFile.h"

#include <QCryptographicHash>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <set>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Records are read backwards from the end in runs of this size when only the
// last ones are wanted.
constexpr std::size_t kTailChunk = 64 * 1024;

constexpr std::string_view kEndPrefix = "{\"op\":\"end\"";
constexpr std::string_view kRunPrefix = "{\"op\":\"run\"";

QString ErrnoText(const char* what, const fs::path& path, int err) {
  return QStringLiteral("%1 \"%2\": %3")
      .arg(QLatin1String(what), QString::fromLocal8Bit(path.c_str()), QString::fromLocal8Bit(std::strerror(err)));
}

void SyncFolder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

bool MakeFolders(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  return fs::is_directory(folder, ec);
}

// "20250612-153012": the local time a run begins, to the second.
std::string TimeId() {
  const std::time_t now = std::time(nullptr);
  struct tm local {};
  ::localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  return text;
}

// A run ID is its second, and "-2", "-3", ... for further runs begun in the
// same second. IDs only grow, in the order of the journal, even when the clock
// goes back.
// A run ID as its second and its number within that second (1 without "-n").
std::pair<std::string, int> RunIdParts(const std::string& id) {
  const std::size_t dash = id.find('-', 9);
  return {id.substr(0, dash), dash == std::string::npos ? 1 : std::atoi(id.c_str() + dash + 1)};
}

// The later of two run IDs, by second and then by number: as text "-10" would
// come before "-9".
std::string LaterRunId(const std::string& a, const std::string& b) { return RunIdParts(a) < RunIdParts(b) ? b : a; }

std::string NextRunId(const std::string& last) {
  std::string base = TimeId();
  if (last.empty()) return base;
  const auto [lastBase, lastSuffix] = RunIdParts(last);
  if (base > lastBase) return base;
  return lastBase + '-' + std::to_string(std::max(lastSuffix, 1) + 1);
}

bool IsHashName(std::string_view name) {
  return name.size() == 64 &&
         std::all_of(name.begin(), name.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Where the last line that starts with prefix begins, read backwards from the
// end in chunks (each byte once, nothing kept but one chunk); nullopt when no
// line does.
std::optional<off_t> LastLineStartingWith(int fd, std::string_view prefix) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  const off_t size = st.st_size;
  std::string buffer;
  for (off_t end = size; end > 0;) {
    // Lines starting in [start, end) are looked at; the buffer holds the byte
    // before start (to see whether a line begins there) and the prefix's
    // length past end.
    const off_t start = std::max<off_t>(0, end - static_cast<off_t>(kTailChunk));
    const off_t from = start > 0 ? start - 1 : 0;
    const off_t to = std::min<off_t>(size, end + static_cast<off_t>(prefix.size()));
    buffer.resize(static_cast<std::size_t>(to - from));
    if (::pread(fd, buffer.data(), buffer.size(), from) != static_cast<ssize_t>(buffer.size())) return std::nullopt;
    for (std::size_t at = buffer.rfind(prefix, static_cast<std::size_t>(end - 1 - from)); at != std::string::npos;
         at = at == 0 ? std::string::npos : buffer.rfind(prefix, at - 1)) {
      const off_t position = from + static_cast<off_t>(at);
      if (position < start) break;
      if (position == 0 || buffer[at - 1] == '\n') return position;
    }
    end = start;
  }
  return std::nullopt;
}

// The bytes of the file from position to its end (or to the end of the line
// there, with oneLine).
std::optional<std::string> ReadFrom(int fd, off_t position, bool oneLine) {
  std::string text;
  char chunk[4096];
  for (;;) {
    const ssize_t got = ::pread(fd, chunk, sizeof chunk, position);
    if (got < 0) return std::nullopt;
    if (got == 0) return text;
    const std::string_view part(chunk, static_cast<std::size_t>(got));
    if (oneLine) {
      const std::size_t lf = part.find('\n');
      text.append(part.substr(0, lf));
      if (lf != std::string_view::npos) return text;
    } else {
      text.append(part);
    }
    position += got;
  }
}

} // namespace

Journal::Journal(fs::path folder) : m_folder(std::move(folder)) {}

Journal::~Journal() { Close(); }

fs::path Journal::DefaultFolder() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state && state[0] == '/') return fs::path(state) / "Kelmor/Sorvanto";
  const char* home = std::getenv("HOME");
  return fs::path(home && home[0] == '/' ? home : "/") / ".local/state/Kelmor/Sorvanto";
}

std::optional<QString> Journal::Open() {
  if (m_fd >= 0) return std::nullopt;
  if (!MakeFolders(TagFolder())) return ErrnoText("Cannot create the folder", TagFolder(), errno ? errno : EIO);
  // The stored tags known to be there are known no more once another process
  // changed the folder (pruning removes the ones no record needs).
  struct stat tags {};
  if (::stat(TagFolder().c_str(), &tags) != 0 || tags.st_mtim.tv_sec != m_tagFolderTime.tv_sec ||
      tags.st_mtim.tv_nsec != m_tagFolderTime.tv_nsec)
    m_durableHashes.clear();
  const fs::path path = FilePath();
  for (;;) {
    const bool existed = fs::exists(fs::symlink_status(path));
    const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return ErrnoText("Cannot open the journal", path, errno);
    while (::flock(fd, LOCK_EX) != 0) {
      if (errno != EINTR) {
        const int err = errno;
        ::close(fd);
        return ErrnoText("Cannot lock the journal", path, err);
      }
    }
    // Pruning replaces the file while we waited for the lock: the lock then
    // holds the old one, and the new one is opened instead.
    struct stat held {};
    struct stat named {};
    if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
        held.st_dev == named.st_dev) {
      m_fd = fd;
      m_folderSynced = existed;
      break;
    }
    ::close(fd);
  }

  // A record is written with one write(), so only a crash of the whole system
  // (or a full disk) leaves a line without its end. It is no record, and the
  // next one must not be glued to it.
  struct stat st {};
  m_size = ::fstat(m_fd, &st) == 0 ? st.st_size : 0;
  if (m_size > 0) {
    char last = 0;
    if (::pread(m_fd, &last, 1, st.st_size - 1) == 1 && last != '\n') {
      off_t end = st.st_size;
      off_t cut = 0;
      std::string chunk;
      while (end > 0 && cut == 0) {
        const off_t start = std::max<off_t>(0, end - static_cast<off_t>(kTailChunk));
        chunk.resize(static_cast<std::size_t>(end - start));
        if (::pread(m_fd, chunk.data(), chunk.size(), start) != static_cast<ssize_t>(chunk.size())) break;
        const std::size_t lf = chunk.rfind('\n');
        if (lf != std::string::npos) cut = start + static_cast<off_t>(lf) + 1;
        end = start;
      }
      if (::ftruncate(m_fd, cut) != 0) {
        const int err = errno;
        Close();
        return ErrnoText("Cannot repair the end of the journal", path, err);
      }
      m_size = cut;
    }
  }
  return std::nullopt;
}

void Journal::Close() {
  if (m_fd < 0) return;
  (void)Sync();
  struct stat tags {};
  if (::stat(TagFolder().c_str(), &tags) == 0) m_tagFolderTime = tags.st_mtim;
  ::close(m_fd); // gives up the lock
  m_fd = -1;
  m_deferred.clear(); // not written (the disk is full): the start-up check finds them again
}

std::string Journal::BeginRun(const std::string& by, const std::string& version) {
  m_by = by;
  m_version = version;
  m_run.clear();
  m_runWritten = false;
  m_next = 1;
  m_open.clear();
  return m_run;
}

std::string Journal::LastRunId() const {
  const int fd = ::open(FilePath().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  const std::optional<off_t> at = LastLineStartingWith(fd, kRunPrefix);
  const std::optional<std::string> line = at ? ReadFrom(fd, *at, true) : std::nullopt;
  ::close(fd);
  if (!at) return {};
  const auto record = line ? JournalRecord::Parse(*line) : std::nullopt;
  if (record) return record->Run;
  // The last run line is damaged: the newest run is looked for among every
  // record, so that no run ID is given twice.
  std::string last;
  for (const JournalRecord& r : Read().Records)
    if (r.Kind == JournalRecord::Op::Run) last = LaterRunId(last, r.Run);
  return last;
}

std::optional<std::uint32_t> Journal::Begin(JournalRecord record, QString* error) {
  if (m_fd < 0) {
    if (error) *error = QStringLiteral("the journal is not open");
    return std::nullopt;
  }
  if (!m_runWritten) {
    // The last run ID is read from the journal itself: another Sorvanto may
    // have written a run since this one last did.
    const std::string last = LaterRunId(m_lastRun, LastRunId());
    m_run = NextRunId(last);
    JournalRecord run;
    run.Kind = JournalRecord::Op::Run;
    run.Run = m_run;
    run.Time = JournalTimeNow();
    run.By = m_by.empty() ? std::string("watch") : m_by;
    run.Version = m_version;
    if (const auto failed = AppendText(run.Render())) {
      if (error) *error = *failed;
      return std::nullopt;
    }
    m_lastRun = m_run;
    m_runWritten = true;
  }
  record.Kind = JournalRecord::Op::Begin;
  record.Run = m_run;
  record.N = m_next;
  record.Time = JournalTimeNow();
  if (const auto failed = AppendText(record.Render())) {
    if (error) *error = *failed;
    return std::nullopt;
  }
  m_open.insert(m_next);
  return m_next++;
}

JournalRecord Journal::Ending(JournalRecord::Op kind, std::uint32_t n) {
  JournalRecord record;
  record.Kind = kind;
  record.Run = m_run;
  record.N = n;
  record.Time = JournalTimeNow();
  m_open.erase(n);
  return record;
}

bool Journal::Done(std::uint32_t n, const FileIdentity& after, const fs::path& where, const fs::path& trashInfo) {
  JournalRecord record = Ending(JournalRecord::Op::Done, n);
  record.After = after;
  record.Where = where;
  record.TrashInfo = trashInfo;
  return Defer(record.Render());
}

bool Journal::DoneUnchanged(std::uint32_t n) {
  JournalRecord record = Ending(JournalRecord::Op::Done, n);
  record.AfterAsBefore = true;
  return Defer(record.Render());
}

bool Journal::Failed(std::uint32_t n, const QString& error) {
  JournalRecord record = Ending(JournalRecord::Op::Failed, n);
  record.Error = error;
  return Defer(record.Render());
}

bool Journal::Append(const JournalRecord& record, QString* error) {
  JournalRecord stamped = record;
  if (stamped.Time.empty()) stamped.Time = JournalTimeNow();
  const auto failed = AppendText(stamped.Render());
  if (failed && error) *error = *failed;
  return !failed;
}

void Journal::AppendLater(const JournalRecord& record) {
  JournalRecord stamped = record;
  if (stamped.Time.empty()) stamped.Time = JournalTimeNow();
  (void)Defer(stamped.Render());
}

void Journal::EndRun() {
  if (m_runWritten && m_open.empty()) {
    JournalRecord end;
    end.Kind = JournalRecord::Op::End;
    end.Run = m_run;
    end.Time = JournalTimeNow();
    (void)AppendText(end.Render());
  }
  m_run.clear();
  m_runWritten = false;
  m_next = 1;
  m_open.clear();
}

bool Journal::Defer(const std::string& line) {
  if (m_fd < 0) return false;
  // A result waits for the next record written before an action (or for the
  // sync): one write for both. Lost to a kill, it is found again on the disk
  // by the start-up check, as for an action cut short.
  m_deferred += line;
  return true;
}

std::optional<QString> Journal::AppendText(const std::string& line) {
  if (m_fd < 0) return QStringLiteral("the journal is not open");
  const std::size_t deferred = m_deferred.size();
  m_deferred += line;
  if (const int err = bytes::WriteAll(m_fd, m_deferred).Error; err != 0) {
    // A record cut short by a full disk is taken back, so that the journal
    // still ends with a whole line. (Its size is ours to know: the lock keeps
    // every other writer out.)
    (void)::ftruncate(m_fd, m_size);
    m_deferred.resize(deferred);
    return ErrnoText("Cannot write the journal", FilePath(), err);
  }
  m_size += static_cast<off_t>(m_deferred.size());
  m_deferred.clear();
  return std::nullopt;
}

std::string Journal::HashOf(std::span<const std::uint8_t> bytes) {
  const QByteArray digest = QCryptographicHash::hash(
      QByteArrayView(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())),
      QCryptographicHash::Sha256);
  return digest.toHex().toStdString();
}

std::optional<std::string> Journal::StoreTag(std::span<const std::uint8_t> bytes, QString* error) {
  const std::string hash = HashOf(bytes);
  // Many files share their old tag (no tag at all, above all): each is stored
  // and synced once.
  if (m_pendingHashes.count(hash) != 0 || m_durableHashes.count(hash) != 0) return hash;
  const fs::path path = TagFolder() / hash;
  auto fail = [&](const char* what, const fs::path& where, int err) -> std::optional<std::string> {
    if (error) *error = ErrnoText(what, where, err);
    return std::nullopt;
  };
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0 && errno == EEXIST) {
    // Stored before; it is used again only when it still holds what its name
    // says (a crash may have cut it short before it reached the disk).
    if (LoadTag(hash)) {
      fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
      if (fd >= 0) m_pendingTags.push_back(fd);
      m_pendingHashes.insert(hash);
      return hash;
    }
    TempFile temp = CreateTempFileBeside(path);
    if (temp.fd < 0) return fail("Cannot store the old tag in", TagFolder(), errno);
    if (bytes::WriteAll(temp.fd, text).Error != 0 || ::rename(temp.path.c_str(), path.c_str()) != 0) {
      const int err = errno;
      ::close(temp.fd);
      ::unlink(temp.path.c_str());
      return fail("Cannot store the old tag in", TagFolder(), err);
    }
    fd = temp.fd;
  } else if (fd < 0) {
    return fail("Cannot store the old tag in", TagFolder(), errno);
  } else if (const int err = bytes::WriteAll(fd, text).Error; err != 0) {
    ::close(fd);
    ::unlink(path.c_str());
    return fail("Cannot store the old tag in", TagFolder(), err);
  }
  // On its way to the disk now; Sync waits for it.
  (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  m_pendingTags.push_back(fd);
  m_pendingHashes.insert(hash);
  m_tagFolderDirty = true;
  return hash;
}

std::optional<QString> Journal::Sync() {
  std::optional<QString> error;
  if (!m_deferred.empty()) error = AppendText(std::string());
  for (const int fd : m_pendingTags) {
    if (::fdatasync(fd) != 0 && !error) error = ErrnoText("Cannot store the old tag in", TagFolder(), errno);
    ::close(fd);
  }
  m_pendingTags.clear();
  if (!error) m_durableHashes.insert(m_pendingHashes.begin(), m_pendingHashes.end());
  m_pendingHashes.clear();
  if (m_tagFolderDirty) {
    SyncFolder(TagFolder());
    m_tagFolderDirty = false;
  }
  if (m_fd >= 0) {
    if (::fdatasync(m_fd) != 0 && !error) error = ErrnoText("Cannot write the journal", FilePath(), errno);
    if (!m_folderSynced) {
      // The journal was made now, perhaps with its folders: their entries too.
      SyncFolder(m_folder);
      SyncFolder(m_folder.parent_path());
      SyncFolder(m_folder.parent_path().parent_path());
      m_folderSynced = true;
    }
  }
  return error;
}

void Journal::StartWriteback() {
  if (m_fd < 0) return;
  if (!m_deferred.empty()) (void)AppendText(std::string());
  (void)::sync_file_range(m_fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

// Reads the journal's lines one at a time: each is a record or a damaged line.
// Within a run, actions begin in the order of their numbers, and a run begins
// once: a line that breaks this is no record of this journal.
class Journal::LineReader {
public:
  LineReader(Contents& contents, std::size_t firstLine, const Journal::PlacedSink& sink)
      : m_contents(contents), m_line(firstLine), m_sink(sink) {}

  // offset: where the line begins in the file.
  void Line(std::string_view content, std::uint64_t offset = 0) {
    QString why;
    auto record = JournalRecord::Parse(content, &why);
    if (record && record->Kind == JournalRecord::Op::Run) {
      const auto [at, fresh] = m_runLine.emplace(record->Run, m_line);
      if (!fresh)
        why =
            QStringLiteral("run %1 began before, on line %2").arg(QString::fromStdString(record->Run)).arg(at->second);
    } else if (record && record->Kind == JournalRecord::Op::Begin) {
      std::uint32_t& last = m_lastBegun[record->Run];
      if (record->N <= last) {
        why = QStringLiteral("action %1 of run %2 comes after its action %3")
                  .arg(record->N)
                  .arg(QString::fromStdString(record->Run))
                  .arg(last);
      } else {
        last = record->N;
      }
    }
    if (!record || !why.isEmpty()) {
      m_contents.DamagedLines.push_back({m_line, why});
    } else {
      ++m_contents.RecordCount;
      if (m_sink) {
        m_sink(std::move(*record), m_line, offset);
      } else {
        m_contents.Records.push_back(std::move(*record));
        m_contents.RecordLines.push_back(m_line);
      }
    }
    ++m_line;
  }

  // unfinished: text follows the last line end (a line not finished).
  void Finish(const QString& path, bool unfinished) {
    m_contents.UnfinishedLastLine = unfinished;
    QStringList damage;
    const auto& damaged = m_contents.DamagedLines;
    if (damaged.size() == 1) {
      damage << QStringLiteral("%1: line %2 is damaged (%3); it is skipped, the lines after it are read")
                    .arg(path)
                    .arg(damaged.front().Line)
                    .arg(damaged.front().Why);
    } else if (!damaged.empty()) {
      damage << QStringLiteral("%1: %2 lines are damaged and skipped, the first of them line %3 (%4)")
                    .arg(path)
                    .arg(damaged.size())
                    .arg(damaged.front().Line)
                    .arg(damaged.front().Why);
    }
    if (unfinished)
      damage << QStringLiteral("%1: the last line (%2) is unfinished: cut short by a crash, or being written now")
                    .arg(path)
                    .arg(m_line);
    m_contents.Damage = damage.join(QStringLiteral("; "));
  }

private:
  Contents& m_contents;
  std::size_t m_line;
  const Journal::PlacedSink& m_sink;
  std::map<std::string, std::uint32_t> m_lastBegun;
  std::map<std::string, std::size_t> m_runLine;
};

Journal::Contents Journal::Parse(const std::string& text, std::size_t firstLine) const {
  Contents contents;
  const PlacedSink none;
  LineReader reader(contents, firstLine, none);
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t lf = text.find('\n', pos);
    if (lf == std::string::npos) break;
    reader.Line(std::string_view(text).substr(pos, lf - pos));
    pos = lf + 1;
  }
  reader.Finish(QString::fromLocal8Bit(FilePath().c_str()), pos < text.size());
  return contents;
}

Journal::Contents Journal::Read() const { return Read(nullptr); }

Journal::Contents Journal::Read(const RecordSink& sink) const {
  const int fd = ::open(FilePath().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    Contents contents;
    contents.Missing = errno == ENOENT;
    if (!contents.Missing) contents.Damage = ErrnoText("Cannot read the journal", FilePath(), errno);
    return contents;
  }
  PlacedSink placed;
  if (sink)
    placed = [&sink](JournalRecord&& record, std::size_t line, std::uint64_t) { sink(std::move(record), line); };
  Contents contents = Read(fd, placed);
  ::close(fd);
  return contents;
}

Journal::Contents Journal::Read(int fd, const PlacedSink& sink) const {
  Contents contents;
  // A chunk at a time: what is kept is what the sink keeps, never the
  // journal's text.
  LineReader reader(contents, 1, sink);
  std::string buffer; // the start of a line the chunk ended inside
  std::vector<char> chunk(1 << 20);
  std::uint64_t offset = 0; // where the next line begins
  for (;;) {
    const ssize_t got = ::read(fd, chunk.data(), chunk.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      Contents unread;
      unread.Damage = ErrnoText("Cannot read the journal", FilePath(), errno);
      return unread;
    }
    if (got == 0) break;
    std::string_view part(chunk.data(), static_cast<std::size_t>(got));
    for (std::size_t lf = part.find('\n'); lf != std::string_view::npos; lf = part.find('\n')) {
      std::uint64_t length = lf + 1;
      if (buffer.empty()) {
        reader.Line(part.substr(0, lf), offset);
      } else {
        length += buffer.size();
        buffer.append(part.substr(0, lf));
        reader.Line(buffer, offset);
        buffer.clear();
      }
      offset += length;
      part.remove_prefix(lf + 1);
    }
    buffer.append(part);
  }
  reader.Finish(QString::fromLocal8Bit(FilePath().c_str()), !buffer.empty());
  return contents;
}

Journal::Contents Journal::ReadSinceLastEnd() const {
  const int fd = ::open(FilePath().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    Contents none;
    none.Missing = errno == ENOENT;
    return none;
  }
  const std::optional<off_t> at = LastLineStartingWith(fd, kEndPrefix);
  std::optional<std::string> tail = ReadFrom(fd, at.value_or(0), false);
  const int err = errno;
  ::close(fd);
  if (!tail) {
    Contents unread;
    unread.Damage = ErrnoText("Cannot read the journal", FilePath(), err);
    return unread;
  }
  if (at) tail->erase(0, std::min(tail->size(), tail->find('\n') + 1)); // the "end" record itself
  return Parse(*tail, 0);
}

std::optional<std::vector<std::uint8_t>> Journal::LoadTag(const std::string& hash) const {
  if (!IsHashName(hash)) return std::nullopt;
  const int fd = ::open((TagFolder() / hash).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  std::string text;
  const bool read = bytes::ReadWholeFile(fd, text).Error == 0;
  ::close(fd);
  if (!read) return std::nullopt;
  std::vector<std::uint8_t> bytes(text.begin(), text.end());
  if (HashOf(bytes) != hash) return std::nullopt;
  return bytes;
}

std::optional<QString> Journal::Prune(const std::string& cutoff, PruneResult& result) {
  result = {};
  const fs::path path = FilePath();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt; // nothing to prune
    return ErrnoText("Cannot open the journal", path, errno);
  }
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      const int err = errno;
      ::close(fd);
      return ErrnoText("Cannot lock the journal", path, err);
    }
  }
  std::string text;
  if (const int err = bytes::ReadWholeFile(fd, text).Error; err != 0) {
    ::close(fd);
    return ErrnoText("Cannot read the journal", path, err);
  }
  const Contents contents = Parse(text, 1);
  const bool tornEnd = contents.UnfinishedLastLine;

  std::set<std::string> dropped;
  std::set<std::string> kept;
  for (const JournalRecord& record : contents.Records) {
    if (record.Kind != JournalRecord::Op::Run) continue;
    if (record.Time < cutoff) {
      dropped.insert(record.Run);
    } else {
      kept.insert(record.Run);
    }
  }
  // The lines are copied as they are, byte for byte: the records of the runs
  // kept and every damaged line; an unfinished last line is no line.
  std::string keptText;
  std::set<std::string> wanted;
  std::size_t pos = 0;
  std::size_t next = 0; // the next record
  for (std::size_t line = 1; pos < text.size(); ++line) {
    const std::size_t lf = text.find('\n', pos);
    if (lf == std::string::npos) break;
    if (next < contents.Records.size() && contents.RecordLines[next] == line) {
      const JournalRecord& record = contents.Records[next++];
      if (dropped.count(record.Run) == 0) {
        keptText.append(text, pos, lf + 1 - pos);
        if (record.Kind == JournalRecord::Op::Begin && record.Action == JournalAction::Tag)
          wanted.insert(record.OldHash);
      }
    } else {
      keptText.append(text, pos, lf + 1 - pos);
      ++result.DamagedKept;
    }
    pos = lf + 1;
  }
  result.RunsDropped = dropped.size();
  result.RunsKept = kept.size();

  if (!dropped.empty() || tornEnd) {
    TempFile temp = CreateTempFileBeside(path);
    if (temp.fd < 0) {
      const int err = errno;
      ::close(fd);
      return ErrnoText("Cannot write the journal", path, err);
    }
    bool ok = bytes::WriteAll(temp.fd, keptText).Error == 0 && ::fchmod(temp.fd, 0600) == 0 && ::fsync(temp.fd) == 0;
    ok = ::close(temp.fd) == 0 && ok;
    if (ok) ok = ::rename(temp.path.c_str(), path.c_str()) == 0;
    const int err = errno;
    if (!ok) {
      ::unlink(temp.path.c_str());
      ::close(fd);
      return ErrnoText("Cannot write the journal", path, err);
    }
    SyncFolder(m_folder);
  }

  // Stored tags that no kept record names any more, and the temporary files of
  // stores cut short.
  if (DIR* dir = ::opendir(TagFolder().c_str())) {
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) names.emplace_back(entry->d_name);
    ::closedir(dir);
    for (const std::string& name : names) {
      const bool orphan = IsHashName(name) && wanted.count(name) == 0;
      if ((orphan || IsTempFileName(name)) && ::unlink((TagFolder() / name).c_str()) == 0 && orphan)
        ++result.TagsRemoved;
    }
  }
  ::close(fd);
  return std::nullopt;
}
