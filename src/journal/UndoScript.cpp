#include "journal/UndoScript.h"

#include "bytes/FileIo.h"
#include "bytes/TempFile.h"
#include "platform/FileHelpers.h"
#include "platform/PathText.h"
#include "platform/TextBytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr mode_t kScriptMode = 0755;
constexpr std::string_view kMovePrefix = "mv -n -- ";

std::runtime_error FileError(const char* what, const fs::path& path, int err) {
  return std::runtime_error(std::string(what) + " \"" + path.native() + "\". " + std::strerror(err));
}

// Reads one word as ShellQuote writes it ('...' pieces joined by \'), from pos;
// gives its bytes and moves pos past it, or false when the text there is not
// such a word.
bool ReadQuoted(std::string_view text, std::size_t& pos, std::string& word) {
  word.clear();
  std::size_t at = pos;
  bool any = false;
  for (;;) {
    if (at < text.size() && text[at] == '\'') {
      const std::size_t close = text.find('\'', at + 1);
      if (close == std::string_view::npos) return false;
      word.append(text.substr(at + 1, close - at - 1));
      at = close + 1;
      any = true;
    } else if (at + 1 < text.size() && text[at] == '\\' && text[at + 1] == '\'') {
      word.push_back('\'');
      at += 2;
      any = true;
    } else {
      break;
    }
  }
  if (!any) return false;
  pos = at;
  return true;
}

struct MoveLine {
  std::size_t begin = 0; // first byte of the line
  std::size_t end = 0;   // just past its LF
  std::string newName;
  std::string oldName;
};

// The move lines of a script. A line is read whole, quotes and all, so a name
// with a line break inside never passes for a line of its own.
std::vector<MoveLine> ParseMoveLines(std::string_view text) {
  std::vector<MoveLine> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    MoveLine line;
    line.begin = pos;
    std::size_t at = pos;
    if (text.substr(at, kMovePrefix.size()) == kMovePrefix) {
      at += kMovePrefix.size();
      if (ReadQuoted(text, at, line.newName) && at < text.size() && text[at] == ' ' &&
          ReadQuoted(text, ++at, line.oldName) && at < text.size() && text[at] == '\n') {
        line.end = at + 1;
        pos = line.end;
        lines.push_back(std::move(line));
        continue;
      }
    }
    const std::size_t lf = text.find('\n', pos);
    pos = lf == std::string_view::npos ? text.size() : lf + 1;
  }
  return lines;
}

std::string MoveLineText(std::string_view newName, std::string_view oldName) {
  return std::string(kMovePrefix) + UndoScript::ShellQuote(newName) + ' ' + UndoScript::ShellQuote(oldName) + '\n';
}

} // namespace

std::string UndoScript::ShellQuote(std::string_view bytes) {
  std::string quoted = "'";
  for (const char c : bytes) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted.push_back(c);
    }
  }
  quoted.push_back('\'');
  return quoted;
}

std::string UndoScript::Header(const QString& caption, bool intoOwnFolder) {
  auto echo = [](const QString& text) { return "echo " + ShellQuote(ToUtf8Bytes(text)) + '\n'; };
  const QString rule(57, QLatin1Char('='));
  std::string header = "#!/bin/sh\n";
  // The names below are the folder's own: run from anywhere, it works there.
  if (intoOwnFolder) header += "cd -- \"$(dirname -- \"$0\")\" || exit 1\n";
  header += echo(QStringLiteral("This is the undo file to recreate the filenames before"));
  header += echo(QStringLiteral("processing these songs with ") + caption);
  header += echo(rule);
  header += "echo\n";
  header += echo(QStringLiteral("--== Download Sorvanto at ") + ProgramHomePage() + QStringLiteral(" ==--"));
  header += "echo\n";
  header += echo(rule);
  header += "echo\n";
  header += echo(QStringLiteral("If you're sure to recreate the filenames, then press any key..."));
  header += echo(QStringLiteral("Or press Ctrl+C to abort!"));
  header += "read -r answer\n";
  return header;
}

UndoScript::UndoScript(const fs::path& folder, const QString& caption) : m_path(folder / FileName) {
  m_fd = ::open(m_path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kScriptMode);
  if (m_fd >= 0) {
    ::fchmod(m_fd, kScriptMode); // whatever the umask took away
    Write(Header(caption));
    return;
  }
  if (errno != EEXIST) throw FileError("Cannot create file", m_path, errno);
  m_fd = ::open(m_path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
  if (m_fd < 0) throw FileError("Cannot open file", m_path, errno);
  // Made by a program killed before it wrote the header: the header comes first.
  struct stat st {};
  if (::fstat(m_fd, &st) == 0 && st.st_size == 0) Write(Header(caption));
}

void UndoScript::Reopen() {
  const int fd = ::open(m_path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) throw FileError("Cannot open file", m_path, errno);
  ::close(m_fd);
  m_fd = fd;
  m_endsWhole = false; // another file now, looked at before the next line
}

UndoScript::~UndoScript() {
  if (m_fd >= 0) ::close(m_fd);
}

void UndoScript::Write(std::string_view bytes) {
  // Whole lines only: what a failed write left is looked at before the next.
  m_endsWhole = false;
  if (const int err = bytes::WriteAll(m_fd, bytes).Error; err != 0) throw FileError("Cannot write file", m_path, err);
  m_endsWhole = !bytes.empty() && bytes.back() == '\n';
}

void UndoScript::AppendMove(std::string_view newName, std::string_view oldName) {
  EndWithWholeLine();
  Write(MoveLineText(newName, oldName));
}

void UndoScript::EndWithWholeLine() {
  // A program killed in the middle of an append leaves a line without its end,
  // perhaps inside a quoted name; a line appended after it would then be read
  // by sh with its quotes paired the wrong way, and a name's bytes could become
  // commands. The torn line goes before the next one is written. Once the
  // script is known to end with a whole line, the lines this object writes
  // keep it so.
  if (m_endsWhole) return;
  struct stat st {};
  if (::fstat(m_fd, &st) != 0) return;
  if (st.st_size == 0) {
    m_endsWhole = true;
    return;
  }
  char last = 0;
  if (::pread(m_fd, &last, 1, st.st_size - 1) != 1) return;
  if (last == '\n') {
    m_endsWhole = true;
    return;
  }
  constexpr off_t kChunk = 4096;
  off_t end = st.st_size;
  std::vector<char> buffer;
  while (end > 0) {
    const off_t start = std::max<off_t>(0, end - kChunk);
    buffer.resize(static_cast<std::size_t>(end - start));
    if (::pread(m_fd, buffer.data(), buffer.size(), start) != static_cast<ssize_t>(buffer.size())) return;
    for (std::size_t i = buffer.size(); i-- > 0;) {
      if (buffer[i] == '\n') {
        if (::ftruncate(m_fd, start + static_cast<off_t>(i) + 1) != 0)
          throw FileError("Cannot write file", m_path, errno);
        return;
      }
    }
    end = start;
  }
  if (::ftruncate(m_fd, 0) != 0) throw FileError("Cannot write file", m_path, errno);
}

namespace {

// The whole script; nullopt when it is missing, not a regular file, or cannot
// be read to its end (taken for a shorter one, it would be rewritten without
// the lines that could not be read).
std::optional<std::string> ReadScript(const fs::path& path) {
  const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) return std::nullopt;
  std::string text;
  struct stat st {};
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(in);
    return std::nullopt;
  }
  const bool read = bytes::ReadWholeFile(in, text).Error == 0;
  ::close(in);
  if (!read) return std::nullopt;
  return text;
}

// True when text is a header as Header writes it, for whatever caption, and
// nothing else.
bool IsOnlyHeader(std::string_view text) {
  // A script killed between its making and its header holds nothing at all.
  if (text.empty()) return true;
  constexpr std::string_view kCaptionLine = "echo 'processing these songs with ";
  const std::size_t at = text.find(kCaptionLine);
  if (at == std::string_view::npos) return false;
  const std::size_t begin = at + kCaptionLine.size();
  const std::size_t end = text.find("'\n", begin);
  if (end == std::string_view::npos) return false;
  const QString caption = FromUtf8(text.substr(begin, end - begin));
  // Scripts written before they changed into their own folder count too.
  return UndoScript::Header(caption) == text || UndoScript::Header(caption, false) == text;
}

bool Rewrite(const fs::path& path, const std::string& rewritten);

} // namespace

bool UndoScript::RemoveMove(const fs::path& folder, std::string_view newName, std::string_view oldName) {
  const fs::path path = folder / FileName;
  const auto text = ReadScript(path);
  if (!text) return false;
  const std::vector<MoveLine> lines = ParseMoveLines(*text);
  const MoveLine* last = nullptr;
  for (const MoveLine& line : lines)
    if (line.newName == newName && line.oldName == oldName) last = &line;
  if (!last) return false;
  const std::string rewritten = text->substr(0, last->begin) + text->substr(last->end);
  if (IsOnlyHeader(rewritten)) return ::unlink(path.c_str()) == 0;
  return Rewrite(path, rewritten);
}

void UndoScript::Apply(const fs::path& folder, const std::vector<Change>& changes) {
  const fs::path path = folder / FileName;
  const auto text = ReadScript(path);
  if (!text) return;
  std::vector<MoveLine> lines = ParseMoveLines(*text);
  // Each line as it is, removed, or given a new name to rename back.
  enum class State : char { Kept, Removed, Renamed };
  std::vector<State> states(lines.size(), State::Kept);
  bool changed = false;
  for (const Change& change : changes) {
    // The lines an undo looks for are the last ones: looked for from the end.
    for (std::size_t i = lines.size(); i-- > 0;) {
      MoveLine& line = lines[i];
      if (states[i] == State::Removed || line.newName != change.First) continue;
      if (!change.Renamed && line.oldName != change.Second) continue;
      if (change.Renamed) {
        line.newName = change.Second;
        states[i] = State::Renamed;
      } else {
        states[i] = State::Removed;
      }
      changed = true;
      break;
    }
  }
  if (!changed) return;
  std::string rewritten;
  rewritten.reserve(text->size());
  std::size_t at = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const MoveLine& line = lines[i];
    rewritten.append(*text, at, line.begin - at);
    if (states[i] == State::Kept) rewritten.append(*text, line.begin, line.end - line.begin);
    if (states[i] == State::Renamed) rewritten += MoveLineText(line.newName, line.oldName);
    at = line.end;
  }
  rewritten.append(*text, at, std::string::npos);
  if (IsOnlyHeader(rewritten)) {
    ::unlink(path.c_str());
    return;
  }
  // The lines taken back are the last ones (an undo takes the newest first):
  // the script is cut short in place, which a kill cannot leave half done.
  if (rewritten.size() < text->size() && text->compare(0, rewritten.size(), rewritten) == 0) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
      const bool cut = ::ftruncate(fd, static_cast<off_t>(rewritten.size())) == 0;
      ::close(fd);
      if (cut) return;
    }
  }
  (void)Rewrite(path, rewritten);
}

bool UndoScript::RemoveIfOnlyHeader(const fs::path& folder) {
  const fs::path path = folder / FileName;
  const auto text = ReadScript(path);
  if (!text) return !fs::exists(fs::symlink_status(path));
  return IsOnlyHeader(*text) && ::unlink(path.c_str()) == 0;
}

bool UndoScript::FollowRename(const fs::path& folder, std::string_view name, std::string_view renamedTo) {
  const fs::path path = folder / FileName;
  const auto text = ReadScript(path);
  if (!text) return false;
  const std::vector<MoveLine> lines = ParseMoveLines(*text);
  const MoveLine* last = nullptr;
  for (const MoveLine& line : lines)
    if (line.newName == name) last = &line;
  if (!last) return false;
  return Rewrite(path, text->substr(0, last->begin) + MoveLineText(renamedTo, last->oldName) + text->substr(last->end));
}

namespace {

bool Rewrite(const fs::path& path, const std::string& rewritten) {
  // The new script is complete on disk before it takes the old one's place.
  TempFile tempFile = CreateTempFileBeside(path);
  const int out = tempFile.fd;
  if (out < 0) return false;
  const std::string temp = tempFile.path.native();
  bool ok = bytes::WriteAll(out, rewritten).Error == 0 && ::fchmod(out, kScriptMode) == 0 && ::fsync(out) == 0;
  ok = ::close(out) == 0 && ok;
  if (ok) ok = ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

} // namespace
