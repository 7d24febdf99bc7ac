/*
 * Lists folders through WalkFolders callbacks, reads small facts about entries (size, version
 * text, a change fingerprint) and moves files without ever replacing a target. A move tries a
 * no-replace rename first, then a hard link where the file system lacks that flag, and only on
 * EXDEV copies across file systems. CopyAcross does that copy: it fills a temporary file beside
 * the target and links it to the target name only after flushing it and checking its size.
 */
#include "platform/FileHelpers.h"

#include "bytes/FileIo.h"
#include "bytes/TempFile.h"
#include "platform/FolderWalk.h"

#include <QDateTime>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace fs = std::filesystem;

namespace {

QString ErrnoText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Any mask other than "*.*" must be four characters and is matched against the name's last four,
// so "song.MP3" matches ".mp3" and a name shorter than four never matches.
bool MatchesMask(std::string_view name, const std::string& mask) {
  if (mask == "*.*") return true;
  if (name.size() < 4 || mask.size() != 4) return false;
  for (std::size_t i = 0; i < 4; ++i)
    if (AsciiUpper(name[name.size() - 4 + i]) != AsciiUpper(mask[i])) return false;
  return true;
}

} // namespace

fs::path WithTrailingSeparator(const fs::path& folder) {
  const std::string& s = folder.native();
  if (!s.empty() && s.back() == '/') return folder;
  return fs::path(s + "/");
}

bool FindFiles(const fs::path& folder, const std::string& mask, bool recurse, PathList& list,
               const std::function<void()>& processEvents) {
  list.clear();
  // The return value tells the walk whether to go into sub-folders, so without recurse only
  // folder's own entries are listed.
  WalkFolders(folder, [&](const WalkedFolder& f) {
    for (const FolderEntry& e : f.Entries) {
      // Only DT_DIR is skipped: links, unknown types and special files all count as files.
      if (e.Type == DT_DIR) continue;
      if (MatchesMask(e.Name, mask)) list.push_back(f.Path / e.Name);
      if (processEvents) processEvents();
    }
    return recurse;
  });
  return !list.empty();
}

std::size_t CountFiles(const fs::path& folder) {
  std::size_t count = 0;
  WalkFolders(folder, [&count](const WalkedFolder& f) {
    count += static_cast<std::size_t>(
        std::count_if(f.Entries.begin(), f.Entries.end(), [](const FolderEntry& e) { return e.Type != DT_DIR; }));
    return true;
  });
  return count;
}

bool FindDirs(const fs::path& folder, PathList& list) {
  list.clear();
  WalkFolders(folder, [&list](const WalkedFolder& f) {
    // Depth 0 is folder itself, which is not one of its own sub-folders.
    if (f.Depth > 0) list.push_back(f.Path);
    return true;
  });
  return !list.empty();
}

std::int64_t GetFileSize(const fs::path& path) {
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    const int err = errno;
    throw FileOpenError("Cannot open file \"" + path.string() + "\". " + std::strerror(err));
  }
  struct stat st {};
  const int rc = ::fstat(fd, &st);
  // errno is kept before close, which may change it.
  const int err = errno;
  ::close(fd);
  if (rc != 0) throw FileOpenError("Cannot open file \"" + path.string() + "\". " + std::strerror(err));
  return static_cast<std::int64_t>(st.st_size);
}

QString GetFileVersionText(const fs::path& path) {
  std::error_code ec;
  // The file counts as the running program only when its canonical path equals /proc/self/exe's
  // target; any error along the way gives "0".
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return QStringLiteral("0");
  const fs::path asked = fs::weakly_canonical(path, ec);
  if (ec) return QStringLiteral("0");
  if (asked == self) return QStringLiteral(SORVANTO_VERSION_TEXT);
  return QStringLiteral("0");
}

QString ProgramHomePage() { return QStringLiteral("https://github.com/kelmor/sorvanto"); }

bool ForceDirectories(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  return fs::is_directory(folder, ec);
}

void ClearAttributes(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return;
  // Only the owner-write bit is added and the other mode bits are kept; links are left alone
  // because chmod would act on what they point to.
  if ((st.st_mode & S_IWUSR) == 0) ::chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR);
}

std::string EntrySignature(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  // Mode, inode, size and mtime are joined by ':' with the nanoseconds after '.', so a change to
  // any of them changes the text.
  return std::to_string(st.st_mode) + ':' + std::to_string(st.st_ino) + ':' + std::to_string(st.st_size) + ':' +
         std::to_string(st.st_mtim.tv_sec) + '.' + std::to_string(st.st_mtim.tv_nsec);
}

// ---- Moving without replacing ------------------------------------------------

namespace {

// Copies a regular file across file systems: into a hidden temporary name in the
// target's folder, flushed to disk and checked against the source's size, then
// linked to the target name (which fails when the name is taken), so the target
// name only ever shows a complete copy.
std::optional<QString> CopyAcross(const fs::path& source, const struct stat& st, const fs::path& target) {
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return ErrnoText(errno);
  TempFile tempFile = CreateTempFileBeside(target);
  const int out = tempFile.fd;
  if (out < 0) {
    const int err = errno;
    ::close(in);
    return ErrnoText(err);
  }
  const fs::path temp = std::move(tempFile.path);
  auto fail = [&](int err) -> std::optional<QString> {
    ::close(in);
    ::close(out);
    ::unlink(temp.c_str());
    return ErrnoText(err);
  };

  off_t copied = 0;
  bool useCopyRange = true;
  std::vector<char> buffer;
  for (;;) {
    ssize_t n = -1;
    if (useCopyRange) {
      // Up to 1 GiB per call; errors meaning the kernel cannot copy these files switch to the
      // read/write loop, which retries the same position.
      n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
      if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
        useCopyRange = false;
        continue;
      }
    } else {
      if (buffer.empty()) buffer.resize(1 << 20);
      n = ::read(in, buffer.data(), buffer.size());
      if (n > 0) {
        const int err = bytes::WriteAll(out, std::string_view(buffer.data(), static_cast<std::size_t>(n))).Error;
        if (err != 0) return fail(err);
      }
    }
    // EINTR retries; any other error removes the temporary file.
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    if (n == 0) break;
    copied += n;
  }
  // A byte count different from the size taken before the copy means the source changed or was cut
  // short, so the copy is dropped.
  if (copied != st.st_size) return fail(EIO);
  ::fchmod(out, st.st_mode & 07777);
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ::futimens(out, times);
  if (::fsync(out) != 0) return fail(errno);
  struct stat written {};
  if (::fstat(out, &written) != 0 || written.st_size != st.st_size) return fail(EIO);
  ::close(in);
  ::close(out);
  // link fails with EEXIST when the target name is taken, so nothing is replaced; the temporary
  // name goes either way.
  if (::link(temp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return ErrnoText(err);
  }
  ::unlink(temp.c_str());
  return std::nullopt;
}

} // namespace

std::optional<QString> MoveFileNoReplace(const fs::path& source, const fs::path& target, bool* copied) {
  if (copied) *copied = false;
  // RENAME_NOREPLACE makes the rename fail with EEXIST instead of overwriting the target.
  if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return std::nullopt;
  int err = errno;
  // What the source is matters only to the ways round a rename that failed.
  struct stat st {};
  // When the source is missing st stays zeroed, so no fallback below applies and ENOENT is
  // returned.
  if (err != ENOENT && ::lstat(source.c_str(), &st) != 0) err = errno;
  if (err == EINVAL || err == ENOSYS) {
    // A file system without RENAME_NOREPLACE: link() refuses a taken name too.
    if (S_ISREG(st.st_mode) && ::link(source.c_str(), target.c_str()) == 0) {
      ::unlink(source.c_str());
      return std::nullopt;
    }
    err = errno;
  }
  // Only EXDEV goes on to a copy; every other error leaves the source where it was.
  if (err != EXDEV) return ErrnoText(err);
  if (copied) *copied = true;

  // A link is recreated with the same text, not followed; symlink fails when the target exists.
  if (S_ISLNK(st.st_mode)) {
    std::error_code ec;
    const fs::path linkText = fs::read_symlink(source, ec);
    if (ec) return QString::fromStdString(ec.message());
    if (::symlink(linkText.c_str(), target.c_str()) != 0) return ErrnoText(errno);
  } else if (S_ISREG(st.st_mode)) {
    if (auto error = CopyAcross(source, st, target)) return error;
  } else {
    return QStringLiteral("not a regular file");
  }
  // The source goes only after the target is complete.
  if (::unlink(source.c_str()) != 0) {
    // The copy is complete; leaving both is safer than removing the copy.
    return ErrnoText(errno);
  }
  return std::nullopt;
}
