// The clean-up lists: loading them at start-up and applying them to names.

#include "engine/SongAnalyser.h"

#include "engine/NameReader.h"

#include "platform/PathText.h"
#include "platform/TextHelpers.h"

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace {

// The first folder that holds the file as a regular file (a link to one counts).
std::optional<std::filesystem::path> FindListFile(const std::vector<std::filesystem::path>& folders, const char* name) {
  for (const std::filesystem::path& folder : folders) {
    if (folder.empty()) continue; // never the working folder by accident
    std::filesystem::path candidate = folder / name;
    std::error_code error;
    if (std::filesystem::is_regular_file(candidate, error)) return candidate;
  }
  return std::nullopt;
}

// The whole file as text: UTF-8 when the bytes are valid UTF-8, else Latin-1.
// A byte-order mark, as some editors write in front of UTF-8, is not part of the
// first entry.
std::optional<QString> ReadListText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return std::nullopt;
  std::string_view view = bytes;
  constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
  if (view.starts_with(kUtf8Bom)) view.remove_prefix(kUtf8Bom.size());
  return BytesToText(view);
}

// Lines end at CR, LF or CR LF. A last line without a line break counts; a
// break at the very end adds no empty entry; an empty line is an empty entry.
QStringList SplitAnyLineEnds(const QString& text) {
  QStringList lines;
  qsizetype start = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text.at(i);
    if (c != u'\r' && c != u'\n') continue;
    lines.append(text.mid(start, i - start));
    if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) lines.append(text.mid(start));
  return lines;
}

// Lines end at LF or CR LF; a CR anywhere else is part of its line.
QStringList SplitLfLines(const QString& text) {
  QStringList lines;
  qsizetype start = 0;
  for (;;) {
    const qsizetype lf = text.indexOf(u'\n', start);
    if (lf < 0) break;
    qsizetype end = lf;
    if (end > start && text.at(end - 1) == u'\r') --end;
    lines.append(text.mid(start, end - start));
    start = lf + 1;
  }
  if (start < text.size()) lines.append(text.mid(start));
  return lines;
}

} // namespace

bool SongAnalyser::LoadCleanupLists(const std::vector<std::filesystem::path>& searchFolders) {
  // Remove list first: the search forms of the fix list are built with it.
  std::optional<QString> removeText;
  if (const auto file = FindListFile(searchFolders, RemoveListFileName)) removeText = ReadListText(*file);
  std::optional<QString> fixText;
  if (const auto file = FindListFile(searchFolders, FixNamesFileName)) fixText = ReadListText(*file);

  SetCleanupLists(removeText ? SplitAnyLineEnds(*removeText) : QStringList(),
                  fixText ? SplitLfLines(*fixText) : QStringList());
  return removeText.has_value();
}

void SongAnalyser::SetCleanupLists(QStringList removeList, QStringList fixNames) {
  m_removeList = std::move(removeList);
  m_fixNames = std::move(fixNames);
  m_fixNamesSearch.clear();
  m_fixNamesSearch.reserve(m_fixNames.size());
  for (const QString& name : m_fixNames) {
    m_fixNamesSearch.append(SpaceDashes(CleanName(name)));
    // The names the user spells out are names the library knows.
    Library.Add(name);
  }
}

QString SongAnalyser::CleanName(const QString& text) const {
  // Letter case is the writer's own, except for a name written all in lower
  // case or shouting in capitals. Each pass of the double-space replacement
  // halves a run of spaces: two passes bring runs of up to four down to one.
  const QString space = QStringLiteral(" ");
  const QString doubleSpace = QStringLiteral("  ");
  QString s = ReplaceText(text, doubleSpace, space);
  s = ReplaceText(s, QStringLiteral("_"), space);
  s = ReplaceText(s, QStringLiteral("%20"), space);
  s = ReplaceText(s, doubleSpace, space);
  s = NameReader::PersonCase(s);
  for (const QString& entry : m_removeList)
    if (!entry.isEmpty()) s.remove(entry, Qt::CaseInsensitive);
  // ":", '"', "<" and ">" stay: they are part of names ("Mission: Impossible",
  // Lee "Scratch" Perry); the file name made from them leaves them out.
  return s;
}

QString SongAnalyser::FixAndClean(const QString& text) const {
  QString s = text;
  for (qsizetype i = 0; i < m_fixNames.size(); ++i) s = ReplaceText(s, m_fixNamesSearch.at(i), m_fixNames.at(i));
  return CleanName(s);
}
