/*
 * Keeps an in-memory index of a library's song files and mirrors every change in an append-only
 * text file of CRC-sealed lines. The index is keyed by path relative to the library and also
 * ordered by duration in milliseconds. Open replays the file through Put and Drop, and has
 * WriteAnew rewrite it when a line is damaged or when change lines outnumber copies by more than
 * kSpareLines. Add, Remove and Rename update memory first and then call Append, which opens the
 * file if needed. Candidates, FindSameSong and SameSongGroups pick copies by duration and shared
 * print items before handing them to the matching code. Refresh walks the library to bring the
 * index in line with the disk.
 */
#include "sound/SoundIndex.h"

#include "bytes/Crc.h"
#include "bytes/FileIo.h"
#include "engine/SongAnalyser.h"
#include "journal/Journal.h"

#include <QCryptographicHash>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <unordered_map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Part of the sealed header line, so a file whose first line carries a different tag is started
// afresh by Open.
constexpr std::string_view kHeader = "SorvantoSoundIndex";
constexpr int kVersion = 2;
// The file is written anew once it holds this many change lines more than
// copies (drops and renames pile up).
constexpr std::size_t kSpareLines = 256;

// Builds one error line of the form "<what> <path>: <system message>", which the public methods
// return as their failure text.
QString ErrnoText(const char* what, const fs::path& path, int error) {
  return QStringLiteral("%1 %2: %3")
      .arg(QString::fromUtf8(what), QString::fromLocal8Bit(path.c_str()), QString::fromLocal8Bit(std::strerror(error)));
}

// Bytes that would break a line become %XX.
std::string Escape(std::string_view text) {
  // Tab and newline are below 0x20, so the field and line separators never appear raw. For
  // example, "a\tb" becomes "a%09b" and "%" becomes "%25".
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == '%' || b == 0x7F) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", b);
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

// Reverses Escape. It accepts only uppercase hex digits, the form Escape writes, and rejects a '%'
// that is not followed by two digits, such as "%4" at the end, so a corrupt field fails the line
// instead of being misread.
std::optional<std::string> Unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Two digits must follow the '%' at i, so i + 2 must still be inside the text.
    if (i + 2 >= text.size()) return std::nullopt;
    unsigned value = 0;
    for (int k = 1; k <= 2; ++k) {
      const char h = text[i + static_cast<std::size_t>(k)];
      value <<= 4;
      if (h >= '0' && h <= '9')
        value |= static_cast<unsigned>(h - '0');
      else if (h >= 'A' && h <= 'F')
        value |= static_cast<unsigned>(h - 'A' + 10);
      else
        return std::nullopt;
    }
    out += static_cast<char>(value);
    i += 2;
  }
  return out;
}

// Always returns at least one field, even for an empty line, so callers may read fields[0]. A
// trailing tab yields an empty last field: "F\tx\t" gives "F", "x" and "".
std::vector<std::string_view> Split(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (true) {
    const std::size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  return fields;
}

// Covers the line body without its CRC field or newline. Open recomputes the same value over
// everything before the last tab.
std::uint32_t LineCrc(std::string_view body) {
  return bytes::Crc32(std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
}

// The line with its CRC and the line break.
std::string Sealed(std::string body) {
  // Holds a tab, eight hex digits, a newline and the terminator: 11 bytes.
  char crc[12];
  std::snprintf(crc, sizeof crc, "\t%08x\n", LineCrc(body));
  return body + crc;
}

// Accepts an optional leading '-' and decimal digits only, at most 20 characters, so a stray
// letter or space makes the whole line count as damaged.
std::optional<std::int64_t> Integer(std::string_view text) {
  if (text.empty() || text.size() > 20) return std::nullopt;
  std::int64_t value = 0;
  bool negative = text[0] == '-';
  for (std::size_t i = negative ? 1 : 0; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return negative ? -value : value;
}

// The whole text must be consumed and the value finite. "1.5x", "nan" and "inf" are rejected.
std::optional<double> Real(std::string_view text) {
  if (text.empty() || text.size() > 32) return std::nullopt;
  // strtod needs a terminated string, which a string_view does not promise.
  const std::string copy(text);
  char* end = nullptr;
  const double value = std::strtod(copy.c_str(), &end);
  if (end != copy.c_str() + copy.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// Field order must match the indices ParseCopy reads: tag, path, size, mtime, duration, codec,
// preset, eight facts, artist, title, print. Sealed then adds the CRC as the nineteenth field.
std::string CopyLine(const IndexedCopy& c) {
  char numbers[160];
  std::snprintf(numbers, sizeof numbers, "%lld\t%lld\t%.3f", static_cast<long long>(c.Size),
                static_cast<long long>(c.ModifiedNs), c.Duration);
  const CopyFacts& f = c.Facts;
  char facts[200];
  std::snprintf(facts, sizeof facts, "%d\t%d\t%d\t%d\t%d\t%.2f\t%d\t%d", f.Lossless ? 1 : 0, f.VbrLevel, f.Vbr ? 1 : 0,
                f.BitRate, f.SampleRate, f.DamagePercent, f.Incomplete ? 1 : 0, f.TagsFilled);
  // An empty print is written as "-" because ParseCopy rejects an empty print field.
  return Sealed("F\t" + Escape(c.File.native()) + '\t' + numbers + '\t' + Escape(f.Codec.toStdString()) + '\t' +
                Escape(f.Preset.toStdString()) + '\t' + facts + '\t' + Escape(c.Names.Artist) + '\t' +
                Escape(c.Names.Title) + '\t' + (c.Print.empty() ? std::string("-") : c.Print));
}

// f still ends with the CRC field (f[18]), hence 19 fields. Every field is parsed before any is
// used, so a single bad field rejects the whole line.
std::optional<IndexedCopy> ParseCopy(const std::vector<std::string_view>& f) {
  if (f.size() != 19) return std::nullopt;
  IndexedCopy c;
  const auto path = Unescape(f[1]);
  const auto size = Integer(f[2]);
  const auto modified = Integer(f[3]);
  const auto duration = Real(f[4]);
  const auto codec = Unescape(f[5]);
  const auto preset = Unescape(f[6]);
  const auto lossless = Integer(f[7]);
  const auto level = Integer(f[8]);
  const auto vbr = Integer(f[9]);
  const auto rate = Integer(f[10]);
  const auto sampleRate = Integer(f[11]);
  const auto damage = Real(f[12]);
  const auto incomplete = Integer(f[13]);
  const auto tags = Integer(f[14]);
  const auto artist = Unescape(f[15]);
  const auto title = Unescape(f[16]);
  if (!path || path->empty() || !size || !modified || !duration || !codec || !preset || !lossless || !level || !vbr ||
      !rate || !sampleRate || !damage || !incomplete || !tags || !artist || !title || f[17].empty())
    return std::nullopt;
  c.File = fs::path(*path);
  c.Size = *size;
  c.ModifiedNs = *modified;
  c.Duration = *duration;
  c.Facts.Codec = QString::fromStdString(*codec);
  c.Facts.Preset = QString::fromStdString(*preset);
  c.Facts.Lossless = *lossless != 0;
  c.Facts.VbrLevel = static_cast<int>(*level);
  c.Facts.Vbr = *vbr != 0;
  c.Facts.BitRate = static_cast<int>(*rate);
  c.Facts.SampleRate = static_cast<int>(*sampleRate);
  c.Facts.DamagePercent = *damage;
  c.Facts.Incomplete = *incomplete != 0;
  c.Facts.TagsFilled = static_cast<int>(*tags);
  c.Names = {*artist, *title};
  // "-" is the placeholder CopyLine writes for a copy indexed without a print.
  if (f[17] != "-") c.Print.assign(f[17]);
  return c;
}

// Holds the tag, the version and the escaped library path, all under one CRC. Open compares it
// byte for byte, so any change in version or library path forces a fresh index.
std::string HeaderLine(const fs::path& library) {
  return Sealed(std::string(kHeader) + '\t' + std::to_string(kVersion) + '\t' + Escape(library.native()));
}

// Nanoseconds since the epoch, for example 12 s and 500 ns give 12000000500. Together with the
// size, this is the stamp that StillThere and Refresh compare.
std::int64_t ModifiedNs(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// Rounds to the nearest millisecond, so 200.0004 s gives 200000. This is the key of m_byDuration.
std::int64_t Milliseconds(double seconds) { return static_cast<std::int64_t>(std::llround(seconds * 1000.0)); }

// Flushes the folder entry so a rename just made survives a crash. WriteAnew ignores the result.
bool SyncFolder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

} // namespace

SoundIndex::SoundIndex(fs::path library, fs::path indexFile) {
  std::error_code error;
  // Resolves links in the existing part of the path. If that fails, the lexical form is used
  // instead, so Key's lexically_relative always has an absolute base.
  fs::path absolute = fs::weakly_canonical(fs::absolute(library, error), error);
  if (error) absolute = fs::absolute(library).lexically_normal();
  // A path such as "/music/" has no filename, so it is cut to "/music". Otherwise keys and the
  // header would differ from those for "/music".
  if (!absolute.has_filename()) absolute = absolute.parent_path();
  m_library = absolute;
  m_file = indexFile.empty() ? DefaultFile(m_library) : std::move(indexFile);
}

SoundIndex::~SoundIndex() {
  if (m_fd >= 0) ::close(m_fd);
}

fs::path SoundIndex::DefaultFile(const fs::path& library) {
  // Takes the first 16 hex digits of the SHA-256 of the library path's bytes, so each library gets
  // its own index file name.
  const QByteArray hash =
      QCryptographicHash::hash(QByteArray::fromStdString(library.native()), QCryptographicHash::Sha256)
          .toHex()
          .left(16);
  return Journal::DefaultFolder() / "sound" / (hash.toStdString() + ".index");
}

std::string SoundIndex::Key(const fs::path& file) const {
  // An absolute file becomes relative to m_library. A relative one is taken as already relative to
  // it. Both are normalised so "a/./b" and "a/b" share a key.
  const fs::path relative = file.is_absolute() ? file.lexically_normal().lexically_relative(m_library) : file;
  return relative.lexically_normal().native();
}

std::optional<QString> SoundIndex::Open() {
  // Already open: the in-memory state is kept and the file is not read again.
  if (m_fd >= 0) return std::nullopt;
  std::error_code error;
  fs::create_directories(m_file.parent_path(), error);
  if (error) return ErrnoText("Cannot create the folder", m_file.parent_path(), error.value());

  std::string text;
  bool rewrite = false;
  const int in = ::open(m_file.c_str(), O_RDONLY | O_CLOEXEC);
  if (in >= 0) {
    const bytes::IoResult read = bytes::ReadWholeFile(in, text);
    ::close(in);
    // An unreadable file is treated like a missing one and rebuilt from nothing. Refresh can
    // re-measure what is lost.
    if (read.Error != 0) text.clear();
  }
  m_copies.clear();
  m_byDuration.clear();
  m_damagedLines = 0;
  m_lines = 0;
  const std::string header = HeaderLine(m_library);
  // No file or an empty one: WriteAnew writes a header only.
  if (text.empty()) {
    rewrite = true;
  } else if (text.compare(0, header.size(), header) != 0) {
    // Another library, another version, or a damaged first line: afresh.
    rewrite = true;
    m_damagedLines = 1;
  } else {
    // After the header, each line is replayed in file order: F puts a copy, D drops one, M moves
    // one to a new key. Lines must be replayed in order because a later line can override an
    // earlier one.
    std::string_view rest(text);
    rest.remove_prefix(header.size());
    while (!rest.empty()) {
      const std::size_t end = rest.find('\n');
      if (end == std::string_view::npos) {
        // A line cut short by a crash: dropped, and the file written anew so
        // that the next line does not join it.
        rewrite = true;
        break;
      }
      const std::string_view line = rest.substr(0, end);
      rest.remove_prefix(end + 1);
      // Counts every line after the header, damaged or not, so the compaction check below sees the
      // file's real length.
      ++m_lines;
      const std::size_t lastTab = line.rfind('\t');
      const auto crc = lastTab == std::string_view::npos ? std::nullopt : std::optional(line.substr(lastTab + 1));
      char expected[9];
      if (crc) std::snprintf(expected, sizeof expected, "%08x", LineCrc(line.substr(0, lastTab)));
      // The recomputed CRC is lowercase hex, as Sealed writes it. A line without a tab or with
      // another CRC is skipped and counted.
      if (!crc || *crc != expected) {
        ++m_damagedLines;
        continue;
      }
      const std::vector<std::string_view> fields = Split(line);
      bool good = false;
      if (fields[0] == "F") {
        if (auto copy = ParseCopy(fields)) {
          Put(std::move(*copy));
          good = true;
        }
      } else if (fields[0] == "D" && fields.size() == 3) {
        if (const auto path = Unescape(fields[1])) {
          Drop(*path);
          good = true;
        }
      } else if (fields[0] == "M" && fields.size() == 4) {
        const auto from = Unescape(fields[1]);
        const auto to = Unescape(fields[2]);
        if (from && to) {
          // A move whose source is not indexed has nothing to apply but is still a well-formed
          // line, so it is not counted as damaged.
          if (const auto found = m_copies.find(*from); found != m_copies.end()) {
            IndexedCopy copy = std::move(found->second);
            Drop(*from);
            copy.File = fs::path(*to);
            Put(std::move(copy));
          }
          good = true;
        }
      }
      if (!good) ++m_damagedLines;
    }
  }
  // For example, with 1000 copies the file is rewritten once it holds more than 1256 change lines.
  // Any skipped line also forces a rewrite, so the damage is not met again at the next Open.
  if (m_damagedLines > 0 || m_lines > m_copies.size() + kSpareLines) rewrite = true;
  if (rewrite) return WriteAnew();
  m_fd = ::open(m_file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (m_fd < 0) return ErrnoText("Cannot open", m_file, errno);
  return std::nullopt;
}

std::optional<QString> SoundIndex::WriteAnew() {
  // Closes the append descriptor first. The file it refers to is about to be replaced by the
  // rename.
  if (m_fd >= 0) {
    ::close(m_fd);
    m_fd = -1;
  }
  fs::path beside = m_file;
  beside += ".new";
  // Writes to "<index>.new" and renames it over the index only after an fsync. A crash leaves
  // either the old file or the complete new one.
  const int out = ::open(beside.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) return ErrnoText("Cannot create", beside, errno);
  std::string text = HeaderLine(m_library);
  for (const auto& [key, copy] : m_copies) text += CopyLine(copy);
  const bytes::IoResult written = bytes::WriteAll(out, std::string_view(text));
  const bool synced = written.Error == 0 && ::fsync(out) == 0;
  // Captured before close, which may change errno.
  const int error = written.Error != 0 ? written.Error : errno;
  ::close(out);
  if (!synced || ::rename(beside.c_str(), m_file.c_str()) != 0) {
    // If the data was synced, the failure came from rename and errno holds its cause. Otherwise
    // the saved write or fsync error is reported.
    const int why = synced ? errno : error;
    ::unlink(beside.c_str());
    return ErrnoText("Cannot write", m_file, why);
  }
  SyncFolder(m_file.parent_path());
  // The new file holds one line per copy, so the count restarts from the number of copies.
  m_lines = m_copies.size();
  m_fd = ::open(m_file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (m_fd < 0) return ErrnoText("Cannot open", m_file, errno);
  return std::nullopt;
}

std::optional<QString> SoundIndex::Append(const std::string& line) {
  // Opened on first use, so a SoundIndex can be changed without an explicit Open call.
  if (m_fd < 0) {
    if (auto error = Open()) return error;
  }
  // One write per line: a crash leaves at most the last line unfinished.
  const bytes::IoResult written = bytes::WriteAll(m_fd, std::string_view(line));
  if (written.Error != 0) return ErrnoText("Cannot write", m_file, written.Error);
  if (SyncEachLine && ::fdatasync(m_fd) != 0) return ErrnoText("Cannot sync", m_file, errno);
  ++m_lines;
  // The check runs after each appended line, so the file stays within kSpareLines of its compact
  // size.
  if (m_lines > m_copies.size() + kSpareLines) return WriteAnew();
  return std::nullopt;
}

std::optional<QString> SoundIndex::Sync() {
  // A no-op before Open, since nothing was written yet.
  if (m_fd >= 0 && ::fdatasync(m_fd) != 0) return ErrnoText("Cannot sync", m_file, errno);
  return std::nullopt;
}

void SoundIndex::Put(IndexedCopy copy) {
  // The caller has already made File a key, relative and normalised, so its native form indexes
  // both maps.
  const std::string key = copy.File.native();
  // Removes any old entry under this key, together with its duration slot. m_byDuration then never
  // holds a stale or duplicate key.
  Drop(key);
  m_byDuration.emplace(Milliseconds(copy.Duration), key);
  m_copies.emplace(key, std::move(copy));
}

void SoundIndex::Drop(const std::string& key) {
  const auto found = m_copies.find(key);
  if (found == m_copies.end()) return;
  // Several copies can share one millisecond, so only the entry naming this key is erased.
  const auto [from, to] = m_byDuration.equal_range(Milliseconds(found->second.Duration));
  for (auto it = from; it != to; ++it) {
    if (it->second == key) {
      m_byDuration.erase(it);
      break;
    }
  }
  m_copies.erase(found);
}

bool SoundIndex::StillThere(const IndexedCopy& copy) const {
  struct stat st {};
  // A copy counts as present only if a regular file is at its path with the same size and
  // nanosecond modification time as when it was indexed.
  return ::stat((m_library / copy.File).c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == copy.Size &&
         ModifiedNs(st) == copy.ModifiedNs;
}

std::optional<QString> SoundIndex::Add(const fs::path& file, const SoundPrint& print, const CopyFacts& facts,
                                       const SongNames& names, double seconds) {
  IndexedCopy copy;
  copy.File = fs::path(Key(file));
  struct stat st {};
  if (::stat((m_library / copy.File).c_str(), &st) != 0) return ErrnoText("Cannot read", m_library / copy.File, errno);
  copy.Size = st.st_size;
  copy.ModifiedNs = ModifiedNs(st);
  // The print's own length is preferred. seconds is used only for a copy indexed without a print.
  copy.Duration = print.Duration > 0 ? print.Duration : seconds;
  copy.Facts = facts;
  copy.Names = names;
  if (!print.Items.empty()) {
    copy.Print = sound::EncodePrint(print.Items);
    if (copy.Print.empty()) return QStringLiteral("the sound print cannot be encoded");
  }
  // With no length the copy could not be placed in m_byDuration or matched, so it is refused
  // before memory or the file changes.
  if (copy.Duration <= 0) return QStringLiteral("no length to index");
  const std::string line = CopyLine(copy);
  // Memory is updated before the line is written. If Append fails, the copy is still indexed until
  // the next Open.
  Put(std::move(copy));
  return Append(line);
}

std::optional<QString> SoundIndex::Remove(const fs::path& file) {
  const std::string key = Key(file);
  // An unknown file is not an error, and no D line is written.
  if (m_copies.find(key) == m_copies.end()) return std::nullopt;
  Drop(key);
  return Append(Sealed("D\t" + Escape(key)));
}

std::optional<QString> SoundIndex::Rename(const fs::path& from, const fs::path& to) {
  const std::string keyFrom = Key(from);
  const std::string keyTo = Key(to);
  const auto found = m_copies.find(keyFrom);
  // Renaming to the same key would drop and re-add the copy, so nothing is done. A copy already
  // under keyTo is replaced through Put.
  if (found == m_copies.end() || keyFrom == keyTo) return std::nullopt;
  IndexedCopy copy = std::move(found->second);
  Drop(keyFrom);
  copy.File = fs::path(keyTo);
  Put(std::move(copy));
  return Append(Sealed("M\t" + Escape(keyFrom) + '\t' + Escape(keyTo)));
}

const IndexedCopy* SoundIndex::Find(const fs::path& file) const {
  const auto found = m_copies.find(Key(file));
  return found == m_copies.end() ? nullptr : &found->second;
}

std::vector<const IndexedCopy*> SoundIndex::Candidates(double seconds) const {
  std::vector<const IndexedCopy*> found;
  // The window is widened beyond the one DurationsAgree uses, by a tenth of the share part and one
  // millisecond, so rounding to milliseconds and a share taken of the longer length cannot leave
  // out a copy. DurationsAgree then makes the exact choice.
  const double reach = std::min(sound::kSameDurationSeconds, sound::kSameDurationShare * seconds * 1.1) + 0.001;
  const auto from = m_byDuration.lower_bound(Milliseconds(seconds - reach));
  const auto to = m_byDuration.upper_bound(Milliseconds(seconds + reach));
  for (auto it = from; it != to; ++it) {
    const IndexedCopy& copy = m_copies.at(it->second);
    if (sound::DurationsAgree(seconds, copy.Duration)) found.push_back(&copy);
  }
  return found;
}

bool SoundIndex::AnyProposed(double seconds, const SongNames& names) const {
  const std::vector<const IndexedCopy*> candidates = Candidates(seconds);
  return std::any_of(candidates.begin(), candidates.end(),
                     [&names](const IndexedCopy* copy) { return names.MayMatch(copy->Names); });
}

std::optional<SameSongFound> SoundIndex::FindSameSong(const fs::path& newcomer, const SoundPrint& print,
                                                      const CopyFacts& facts, const RankRules& rules,
                                                      const SongNames* names, SongAnalyser* engine) {
  const std::string own = Key(newcomer);
  std::optional<SameSongFound> best;
  std::vector<std::string> vanished;
  // By key: printing a candidate now replaces its entry.
  std::vector<std::string> keys;
  // Only keys are kept, not pointers. Add inside the loop goes through Put, which erases and
  // re-creates map entries and would leave pointers from Candidates dangling.
  for (const IndexedCopy* copy : Candidates(print.Duration))
    if (copy->File.native() != own && (names == nullptr || names->MayMatch(copy->Names)))
      keys.push_back(copy->File.native());
  std::optional<SongAnalyser> ownEngine;
  for (const std::string& key : keys) {
    const auto entry = m_copies.find(key);
    if (entry == m_copies.end()) continue;
    if (!StillThere(entry->second)) {
      vanished.push_back(key);
      continue;
    }
    if (entry->second.Print.empty()) {
      // A local analyser is created only when the first candidate without a print turns up, and it
      // is reused for the rest.
      if (engine == nullptr) engine = &ownEngine.emplace();
      const MeasuredCopy measured = sound::MeasureCopy(m_library / key, *engine);
      // Add returns an error text on failure. A candidate that cannot be measured or indexed is
      // skipped.
      if (!measured.Error.isEmpty() || Add(fs::path(key), measured.Print, measured.Facts, measured.Names)) continue;
    }
    // Looked up again because Add may have just replaced the entry with a printed one.
    const IndexedCopy* copy = Find(fs::path(key));
    if (copy == nullptr || copy->Print.empty() || !sound::DurationsAgree(print.Duration, copy->Duration)) continue;
    const std::vector<std::uint32_t> items = sound::DecodePrint(copy->Print);
    SongMatch match = sound::MatchSongs(items, copy->Duration, print.Items, print.Duration);
    if (!match.Same) continue;
    // Several copies of the song already: the newcomer is measured against
    // the best of them, the one the library keeps.
    if (best && !RankCopies(best->Facts, copy->Facts, rules).NewcomerBetter) continue;
    // The verdict compares the kept copy, as the present file, with the newcomer's facts.
    best = SameSongFound{m_library / copy->File, copy->Facts, std::move(match), RankCopies(copy->Facts, facts, rules)};
  }
  // Removed only after the loop, because removing while iterating would change m_copies under the
  // lookups.
  for (const std::string& key : vanished) (void)Remove(fs::path(key));
  return best;
}

SoundIndex::RefreshCounts SoundIndex::Refresh(SongAnalyser& engine, const Progress& progress, bool completePrints) {
  RefreshCounts counts;
  // An open failure is ignored here. The later Add calls try Open again through Append and report
  // through Failed.
  if (m_fd < 0) (void)Open();
  // The song files there are now, with their size and time.
  std::map<std::string, std::pair<std::int64_t, std::int64_t>> onDisk;
  std::error_code error;
  for (fs::recursive_directory_iterator it(m_library, fs::directory_options::skip_permission_denied, error), end;
       !error && it != end; it.increment(error)) {
    const fs::path& path = it->path();
    const std::string name = path.filename().native(); // a copy: filename() is a temporary
    // Hidden entries are always skipped. A folder named in SkippedFolders is not entered, but a
    // plain file of that name is still considered.
    if (name.starts_with('.') ||
        std::find(SkippedFolders.begin(), SkippedFolders.end(), name) != SkippedFolders.end()) {
      if (it->is_directory(error)) it.disable_recursion_pending();
      if (name.starts_with('.') || it->is_directory(error)) continue;
    }
    if (SongKindOf(path) == SongKind::Other) continue;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    onDisk.emplace(Key(path), std::pair(static_cast<std::int64_t>(st.st_size), ModifiedNs(st)));
  }
  std::vector<std::string> gone;
  // Keys are collected first, because Remove erases from m_copies during the walk.
  for (const auto& [key, copy] : m_copies) {
    const auto found = onDisk.find(key);
    // A changed file is dropped here. It is then missing from m_copies, so the next loop measures
    // it again.
    if (found == onDisk.end() || found->second.first != copy.Size || found->second.second != copy.ModifiedNs)
      gone.push_back(key);
  }
  for (const std::string& key : gone) {
    (void)Remove(fs::path(key));
    ++counts.Dropped;
  }
  std::vector<std::string> toMeasure;
  for (const auto& [key, stamp] : onDisk) {
    const auto indexed = m_copies.find(key);
    // With completePrints, a copy indexed without a print is measured again, so it gets one.
    if (indexed != m_copies.end() && !(completePrints && indexed->second.Print.empty())) {
      ++counts.Kept;
    } else {
      toMeasure.push_back(key);
    }
  }
  std::size_t done = 0;
  for (const std::string& key : toMeasure) {
    // Called before each file with the count done so far, and once more at the end, so a listener
    // sees both 0 and the total.
    if (progress) progress(done, toMeasure.size());
    const MeasuredCopy measured = sound::MeasureCopy(m_library / key, engine);
    if (measured.Error.isEmpty() && !Add(fs::path(key), measured.Print, measured.Facts, measured.Names)) {
      ++counts.Added;
    } else {
      ++counts.Failed;
    }
    ++done;
  }
  if (progress && !toMeasure.empty()) progress(done, toMeasure.size());
  return counts;
}

std::vector<SoundIndex::Group> SoundIndex::SameSongGroups(const RankRules& rules) const {
  // Every print decoded once; pairs are looked at only where the lengths
  // agree and the prints share items (an exact 32-bit item in common is rare
  // between different songs and common between copies of one).
  std::vector<const IndexedCopy*> copies;
  std::vector<std::vector<std::uint32_t>> prints;
  // copies and prints are parallel: index i names the same copy in both.
  for (const auto& [key, copy] : m_copies) {
    copies.push_back(&copy);
    prints.push_back(sound::DecodePrint(copy.Print));
  }
  const std::size_t n = copies.size();
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> holders;
  for (std::size_t i = 0; i < n; ++i) {
    std::vector<std::uint32_t> items = prints[i];
    std::sort(items.begin(), items.end());
    items.erase(std::unique(items.begin(), items.end()), items.end());
    // Each item maps to the copies that hold it. Thanks to the dedupe above, a copy appears at
    // most once per item.
    for (const std::uint32_t item : items) holders[item].push_back(static_cast<std::uint32_t>(i));
  }
  std::vector<std::size_t> parent(n);
  std::iota(parent.begin(), parent.end(), 0);
  // Union-find with path halving. Copies matched directly or through a chain end up under one
  // root, so A matching B and B matching C puts all three in one group.
  const auto root = [&parent](std::size_t x) {
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
  };
  // Items that many copies share (silence, a steady hum) say nothing.
  constexpr std::size_t kCommonItem = 64;
  constexpr int kSharedItems = 4;
  std::unordered_map<std::uint32_t, int> shared;
  for (std::size_t i = 0; i < n; ++i) {
    shared.clear();
    std::vector<std::uint32_t> items = prints[i];
    std::sort(items.begin(), items.end());
    items.erase(std::unique(items.begin(), items.end()), items.end());
    for (const std::uint32_t item : items) {
      const std::vector<std::uint32_t>& others = holders[item];
      if (others.size() > kCommonItem) continue;
      for (const std::uint32_t j : others)
        if (j > i) ++shared[j];
    }
    for (const auto& [j, count] : shared) {
      // Pairs sharing fewer than four uncommon items, or already in one group, skip the full
      // comparison.
      if (count < kSharedItems || root(i) == root(j)) continue;
      if (sound::MatchSongs(prints[i], copies[i]->Duration, prints[j], copies[j]->Duration).Same)
        parent[root(j)] = root(i);
    }
  }
  // An ordered map, so groups come out in the order of their roots' indexes.
  std::map<std::size_t, std::vector<const IndexedCopy*>> byRoot;
  for (std::size_t i = 0; i < n; ++i) byRoot[root(i)].push_back(copies[i]);
  std::vector<Group> groups;
  for (auto& [r, members] : byRoot) {
    if (members.size() < 2) continue;
    // The best first: a copy moves ahead only when it is better (a tie keeps
    // the order of the names).
    std::stable_sort(members.begin(), members.end(), [&rules](const IndexedCopy* a, const IndexedCopy* b) {
      // a goes before b when a, taken as the newcomer, beats b. Equal copies keep their key order.
      return RankCopies(b->Facts, a->Facts, rules).NewcomerBetter;
    });
    Group group;
    group.Copies = members;
    for (std::size_t k = 1; k < members.size(); ++k)
      group.Reasons.push_back(RankCopies(members[k]->Facts, members[0]->Facts, rules).Reason);
    groups.push_back(std::move(group));
  }
  return groups;
}
