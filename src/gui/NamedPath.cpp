/*
 * Finds the first absolute path in free text that names a file or folder that exists now, and
 * gives the folder to open for a path. ExistingPathIn tries each "/" that starts the text or
 * follows an opening character. For each one it pulls the end back from the text's end to each
 * closing character and asks the file system about every stretch.
 */
#include "gui/NamedPath.h"

#include <QDir>
#include <QFileInfo>

namespace namedpath {

namespace {

bool OpensPath(QChar c) {
  return c == QLatin1Char(' ') || c == QLatin1Char('"') || c == QLatin1Char('\'') || c == QLatin1Char('(') ||
         c == QLatin1Char(':') || c == QLatin1Char('[');
}

bool EndsPath(QChar c) {
  return c == QLatin1Char(' ') || c == QLatin1Char('"') || c == QLatin1Char('\'') || c == QLatin1Char(')') ||
         c == QLatin1Char(']');
}

} // namespace

QString ExistingPathIn(const QString& text) {
  const qsizetype length = text.size();
  for (qsizetype begin = 0; begin < length; ++begin) {
    // A "/" in the middle of a word, as in "a/b", can never start a path.
    if (text[begin] != QLatin1Char('/') || (begin > 0 && !OpensPath(text[begin - 1]))) continue;
    // The longest stretch first: names hold spaces.
    for (qsizetype end = length; end > begin; --end) {
      if (end < length && !EndsPath(text[end])) continue;
      QString candidate = text.mid(begin, end - begin);
      // A sentence may end right after the path.
      while (candidate.size() > 1 && (candidate.endsWith(QLatin1Char('.')) || candidate.endsWith(QLatin1Char(','))) &&
             !QFileInfo::exists(candidate)) {
        candidate.chop(1);
      }
      if (QFileInfo::exists(candidate)) return candidate;
    }
  }
  return QString();
}

QString FolderOf(const QString& path) {
  const QFileInfo info(path);
  // A folder opens itself; a file, or a path that does not exist, opens the absolute folder above
  // it.
  return QDir::cleanPath(info.isDir() ? info.absoluteFilePath() : info.absolutePath());
}

} // namespace namedpath
