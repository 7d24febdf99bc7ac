// The freedesktop.org trash: a file goes to the trash of its own file system,
// "files/" holding it under a free name and "info/<name>.trashinfo" recording
// where it came from and when. Nothing here ever deletes a file: when no trash can
// take it by a plain rename, it stays where it is and the caller hears why.

#include "platform/FileHelpers.h"

#include "bytes/FileIo.h"

#include <QByteArray>
#include <QDateTime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

QString ErrnoText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

// Creates one folder level with mode 0700 unless it exists as a real folder.
bool MakeFolder(const fs::path& folder) {
  if (::mkdir(folder.c_str(), 0700) == 0) return true;
  if (errno != EEXIST) return false;
  struct stat st {};
  return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MakeFolders(const fs::path& folder) {
  fs::path partial;
  for (const fs::path& part : folder) {
    partial /= part;
    if (part == "/" || part.empty()) continue;
    if (!MakeFolder(partial)) return false;
  }
  return true;
}

// The home trash: $XDG_DATA_HOME/Trash, or ~/.local/share/Trash; empty when
// neither variable gives an absolute path.
fs::path HomeTrash() {
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  if (dataHome && dataHome[0] == '/') return fs::path(dataHome) / "Trash";
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return fs::path(home) / ".local/share/Trash";
  return {};
}

// The top folder of the mount that holds path: the highest ancestor on the same device.
fs::path MountTop(const fs::path& path, dev_t device) {
  fs::path top = path;
  for (;;) {
    const fs::path parent = top.parent_path();
    if (parent == top || parent.empty()) return top;
    struct stat st {};
    if (::stat(parent.c_str(), &st) != 0 || st.st_dev != device) return top;
    top = parent;
  }
}

// The trash of another mount: $top/.Trash/$uid when the administrator made
// $top/.Trash a sticky folder (not a link), else $top/.Trash-$uid, ours alone.
fs::path MountTrash(const fs::path& top) {
  const std::string uid = std::to_string(::getuid());
  struct stat st {};
  const fs::path shared = top / ".Trash";
  if (::lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) {
    const fs::path mine = shared / uid;
    if (MakeFolder(mine)) return mine;
  }
  const fs::path own = top / (".Trash-" + uid);
  if (!MakeFolder(own)) return {};
  if (::lstat(own.c_str(), &st) != 0 || st.st_uid != ::getuid()) return {};
  return own;
}

// Percent-encodes a path for the Path= line (RFC 2396 escaping of the trash layout).
std::string EncodePath(const std::string& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || std::strchr("/-_.~!*'()", c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Puts the file into the trash folder trash; pathInInfo is what Path= records.
// trashedAs and trashInfo, when given, receive where the file and its record went.
std::optional<QString> MoveIntoTrash(const fs::path& file, const fs::path& trash, const std::string& pathInInfo,
                                     fs::path* trashedAs, fs::path* trashInfo) {
  const fs::path files = trash / "files";
  const fs::path info = trash / "info";
  if (!MakeFolder(trash) || !MakeFolder(files) || !MakeFolder(info)) return ErrnoText(errno);

  const std::string base = file.filename().native();
  const std::string stem = file.stem().native();
  const std::string ext = file.extension().native();
  const std::string date = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddThh:mm:ss")).toStdString();
  const std::string record = "[Trash Info]\nPath=" + EncodePath(pathInInfo) + "\nDeletionDate=" + date + "\n";

  for (int n = 1; n < 10000; ++n) {
    const std::string name =
        n == 1 ? base : (stem.empty() ? base + "." + std::to_string(n) : stem + "." + std::to_string(n) + ext);
    const fs::path infoFile = info / (name + ".trashinfo");
    // The info file is created first and exclusively: it reserves the name.
    const int fd = ::open(infoFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return ErrnoText(errno);
    }
    const int writeErr = bytes::WriteAll(fd, record).Error;
    ::close(fd);
    if (writeErr != 0) {
      ::unlink(infoFile.c_str());
      return ErrnoText(writeErr);
    }
    const fs::path target = files / name;
    if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
      if (trashedAs) *trashedAs = target;
      if (trashInfo) *trashInfo = infoFile;
      return std::nullopt;
    }
    const int err = errno;
    ::unlink(infoFile.c_str());
    if (err == EEXIST) continue;
    return ErrnoText(err);
  }
  return QStringLiteral("no free name in the trash");
}

} // namespace

std::optional<QString> DeleteToRecycleBin(const fs::path& path) { return DeleteToRecycleBin(path, nullptr, nullptr); }

std::optional<QString> DeleteToRecycleBin(const fs::path& path, fs::path* trashedAs, fs::path* trashInfo) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  if (ec) return QString::fromStdString(ec.message());
  struct stat fileStat {};
  if (::lstat(absolute.c_str(), &fileStat) != 0) return ErrnoText(errno);
  // The device of the folder that holds the entry decides (the entry may be a link).
  struct stat folderStat {};
  const fs::path folder = absolute.parent_path();
  if (::stat(folder.c_str(), &folderStat) != 0) return ErrnoText(errno);

  const fs::path home = HomeTrash();
  if (!home.empty() && MakeFolders(home)) {
    struct stat homeStat {};
    if (::stat(home.c_str(), &homeStat) == 0 && homeStat.st_dev == folderStat.st_dev)
      return MoveIntoTrash(absolute, home, absolute.native(), trashedAs, trashInfo);
  }

  const fs::path top = MountTop(folder, folderStat.st_dev);
  const fs::path trash = MountTrash(top);
  if (trash.empty())
    return QStringLiteral("no trash on the file system of \"%1\"").arg(QString::fromLocal8Bit(folder.c_str()));
  // Inside a mount's own trash, paths are recorded relative to its top.
  const std::string relative = absolute.lexically_relative(top).native();
  return MoveIntoTrash(absolute, trash, relative.empty() ? absolute.native() : relative, trashedAs, trashInfo);
}

namespace {

// The trash a file of folder goes to and the Path= it records there, as
// DeleteToRecycleBin chooses them, but only looked for: nothing is made.
std::pair<fs::path, std::string> FindTrash(const fs::path& file) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(file, ec);
  struct stat folderStat {};
  if (ec || ::stat(absolute.parent_path().c_str(), &folderStat) != 0) return {};
  const fs::path home = HomeTrash();
  struct stat st {};
  if (!home.empty() && ::stat(home.c_str(), &st) == 0 && st.st_dev == folderStat.st_dev)
    return {home, absolute.native()};
  const fs::path top = MountTop(absolute.parent_path(), folderStat.st_dev);
  const std::string relative = absolute.lexically_relative(top).native();
  const std::string inInfo = relative.empty() ? absolute.native() : relative;
  const fs::path shared = top / ".Trash" / std::to_string(::getuid());
  if (::lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {shared, inInfo};
  const fs::path own = top / (".Trash-" + std::to_string(::getuid()));
  if (::lstat(own.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {own, inInfo};
  return {};
}

bool IsFolder(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A trash that may hold a file once at original, and the top its relative
// Path= lines start from (empty for the home trash, whose lines are absolute).
struct TrashPlace {
  fs::path Trash;
  fs::path Top;
};

// Every trash a file once at original may have gone to, when it exists. The
// folder the file came from may be gone since (a pass removes the folders it
// emptied), so the mount is the one of its nearest folder still there: the
// file was on that file system unless the folder gone was itself a mount.
std::vector<TrashPlace> TrashesFor(const fs::path& original) {
  std::vector<TrashPlace> places;
  std::error_code ec;
  const fs::path absolute = fs::absolute(original, ec);
  if (ec) return places;
  const fs::path home = HomeTrash();
  if (!home.empty() && IsFolder(home)) places.push_back({home, {}});
  fs::path folder = absolute.parent_path();
  struct stat folderStat {};
  while (::stat(folder.c_str(), &folderStat) != 0 || !S_ISDIR(folderStat.st_mode)) {
    const fs::path parent = folder.parent_path();
    if (parent == folder || parent.empty()) return places;
    folder = parent;
  }
  const fs::path top = MountTop(folder, folderStat.st_dev);
  const std::string uid = std::to_string(::getuid());
  for (const fs::path& trash : {top / ".Trash" / uid, top / (".Trash-" + uid)})
    if (trash != home && IsFolder(trash)) places.push_back({trash, top});
  return places;
}

// Whether name is one that MoveIntoTrash gives a file called base: the name
// itself, or "stem.N.ext" ("base.N" without a stem) for N from 2.
bool IsTrashNameFor(const std::string& name, const fs::path& base) {
  const std::string whole = base.native();
  if (name == whole) return true;
  const std::string stem = base.stem().native();
  const std::string ext = base.extension().native();
  const std::string head = (stem.empty() ? whole : stem) + ".";
  const std::string tail = stem.empty() ? std::string() : ext;
  if (name.size() <= head.size() + tail.size() || !name.starts_with(head) || !name.ends_with(tail)) return false;
  const std::string_view number(name.data() + head.size(), name.size() - head.size() - tail.size());
  return number.size() <= 4 && number.front() != '0' &&
         std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The Path= value of a .trashinfo, percent-decoded; nullopt when the record
// has none (or a broken escape).
std::optional<std::string> RecordedPath(std::string_view record) {
  std::size_t at = 0;
  while (at < record.size()) {
    std::size_t end = record.find('\n', at);
    if (end == std::string_view::npos) end = record.size();
    std::string_view line = record.substr(at, end - at);
    at = end + 1;
    if (!line.starts_with("Path=")) continue;
    line.remove_prefix(5);
    std::string decoded;
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i] != '%') {
        decoded += line[i];
        continue;
      }
      if (line.size() - i < 3 || HexValue(line[i + 1]) < 0 || HexValue(line[i + 2]) < 0) return std::nullopt;
      decoded += static_cast<char>(HexValue(line[i + 1]) * 16 + HexValue(line[i + 2]));
      i += 2;
    }
    return decoded;
  }
  return std::nullopt;
}

// The bytes of a .trashinfo, the record not followed when it is a link; a
// record is a few lines, so only its first bytes are read.
std::optional<std::string> ReadRecord(const fs::path& infoFile) {
  const int fd = ::open(infoFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::array<std::uint8_t, 8192> text{};
  const bytes::IoResult read = bytes::ReadAll(fd, text);
  ::close(fd);
  if (read.Error != 0) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(text.data()), read.Done);
}

constexpr std::string_view kInfoEnding = ".trashinfo";

// The name of the trashed file a .trashinfo stands for; empty when it is no record.
std::string EntryName(const fs::path& infoFile) {
  const std::string name = infoFile.filename().native();
  if (name.size() <= kInfoEnding.size() || !name.ends_with(kInfoEnding)) return {};
  return name.substr(0, name.size() - kInfoEnding.size());
}

} // namespace

fs::path ExistingTrashFor(const fs::path& folder) { return FindTrash(folder / "x").first; }

std::vector<TrashEntry> TrashEntriesOf(const fs::path& original) {
  std::vector<TrashEntry> entries;
  std::error_code ec;
  const fs::path absolute = fs::absolute(original, ec);
  if (ec) return entries;
  for (const TrashPlace& place : TrashesFor(absolute)) {
    for (fs::directory_iterator it(place.Trash / "info", ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = EntryName(it->path());
      // Only the names our own move gives this file: the records of the rest
      // of a full trash are not read.
      if (name.empty() || !IsTrashNameFor(name, absolute.filename())) continue;
      const fs::path file = place.Trash / "files" / name;
      struct stat st {};
      if (::lstat(file.c_str(), &st) != 0) continue;
      const auto record = ReadRecord(it->path());
      const auto recorded = record ? RecordedPath(*record) : std::nullopt;
      if (!recorded || recorded->empty()) continue;
      // A mount's trash records paths relative to its top, or absolute ones.
      const fs::path named = place.Top.empty() || (*recorded)[0] == '/' ? fs::path(*recorded) : place.Top / *recorded;
      if (named == absolute) entries.push_back({file, it->path()});
    }
    ec.clear();
  }
  return entries;
}

std::size_t RemoveEmptyTrashInfoOf(const fs::path& original) {
  std::size_t removed = 0;
  std::error_code ec;
  const fs::path absolute = fs::absolute(original, ec);
  if (ec) return removed;
  for (const TrashPlace& place : TrashesFor(absolute)) {
    for (fs::directory_iterator it(place.Trash / "info", ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = EntryName(it->path());
      if (name.empty() || !IsTrashNameFor(name, absolute.filename())) continue;
      struct stat st {};
      if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0) continue;
      const fs::path file = place.Trash / "files" / name;
      if (::lstat(file.c_str(), &st) == 0) continue;
      if (::unlink(it->path().c_str()) == 0) ++removed;
    }
    ec.clear();
  }
  return removed;
}

std::size_t RemoveTrashInfoWithoutFile(const fs::path& original) {
  const auto [trash, inInfo] = FindTrash(original);
  if (trash.empty()) return 0;
  const std::string wanted = "\nPath=" + EncodePath(inInfo) + "\n";
  std::size_t removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(trash / "info", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = EntryName(it->path());
    if (name.empty()) continue;
    const fs::path file = trash / "files" / name;
    struct stat st {};
    if (::lstat(file.c_str(), &st) == 0) continue;
    const auto record = ReadRecord(it->path());
    if (record && record->find(wanted) != std::string::npos && ::unlink(it->path().c_str()) == 0) ++removed;
  }
  return removed;
}
