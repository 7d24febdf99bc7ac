/*
 * Keeps artist names keyed by their case-folded form, so lookups ignore letter case and return the
 * spelling that was added first. Load fills the set from the file, one UTF-8 name per line. Learn
 * adds a name and appends it to that file only when it is new. A line cut short by a crash is
 * ignored on reading and trimmed away before the next append.
 */
#include "engine/KnownNames.h"

#include "bytes/FileIo.h"
#include "platform/TextBytes.h"

#include <QStringDecoder>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

bool KnownNames::Add(const QString& name) {
  const QString trimmed = name.trimmed();
  // One name per line in the file, so a name holding a line break could never be read back; over
  // 120 characters is no name.
  if (trimmed.isEmpty() || trimmed.size() > kLongestName || trimmed.contains(u'\n') || trimmed.contains(u'\r'))
    return false;
  const QString folded = trimmed.toCaseFolded();
  // A duplicate by folded form keeps the first spelling: adding "ABBA", then "abba", returns false
  // and Find still gives "ABBA".
  if (m_byFolded.contains(folded)) return false;
  m_byFolded.insert(folded, trimmed);
  return true;
}

const QString* KnownNames::Find(const QString& name) const {
  // Trims and folds the same way Add does, so " jay-z " finds "Jay-Z".
  const auto found = m_byFolded.constFind(name.trimmed().toCaseFolded());
  return found == m_byFolded.constEnd() ? nullptr : &found.value();
}

void KnownNames::Load(const fs::path& file) {
  // A missing or unopenable file, or a symlink (O_NOFOLLOW), adds nothing and leaves the names
  // already held.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return;
  std::string bytes;
  bytes::ReadWholeFile(fd, bytes);
  ::close(fd);
  std::size_t start = 0;
  while (start < bytes.size()) {
    const std::size_t end = bytes.find('\n', start);
    // A last line without its end was cut by a crash: no name.
    if (end == std::string::npos) break;
    // A fresh decoder for each line, so one bad line neither spills into nor hides the next; that
    // line alone is skipped.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString line = decoder(QByteArrayView(bytes.data() + start, static_cast<qsizetype>(end - start)));
    if (!decoder.hasError()) Add(line);
    start = end + 1;
  }
}

bool KnownNames::Learn(const QString& name, const fs::path& file) {
  // A known or rejected name needs no write and is no failure.
  if (!Add(name)) return true;
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  const int fd = ::open(file.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  // One write per line, so two writers never interleave inside a name. A last
  // line a crash cut short goes first, so that it never becomes a name.
  const std::string line = ToUtf8Bytes(name.trimmed()) + '\n';
  struct stat info {};
  char last = '\n';
  // A last byte other than a newline means the previous append was cut short.
  if (::fstat(fd, &info) == 0 && info.st_size > 0 && ::pread(fd, &last, 1, info.st_size - 1) == 1 && last != '\n') {
    std::string bytes;
    bytes::ReadWholeFile(fd, bytes);
    const std::size_t end = bytes.rfind('\n');
    // Cuts the file just after its last newline: "Abba\nBeat" becomes "Abba\n" (5 bytes); with no
    // newline at all, the file is emptied.
    if (::ftruncate(fd, end == std::string::npos ? 0 : static_cast<off_t>(end + 1)) != 0) {
      ::close(fd);
      return false;
    }
  }
  // The result reports only the write; the name is already held in memory either way.
  const bool written = bytes::WriteAll(fd, std::string_view(line)).Error == 0;
  ::close(fd);
  return written;
}
