#include "platform/TextHelpers.h"

bool IsDigit(QChar c) { return c.unicode() >= u'0' && c.unicode() <= u'9'; }

bool IsNumber(const QString& text) {
  if (text.isEmpty()) return false;
  for (QChar c : text)
    if (!IsDigit(c)) return false;
  return true;
}

QString ReplaceText(const QString& text, const QString& search, const QString& replacement) {
  if (search.isEmpty()) return text;
  // Most texts hold none of what is searched: they are given back shared, not
  // copied.
  qsizetype at = text.indexOf(search, 0, Qt::CaseSensitive);
  if (at < 0) return text;
  // Built in one pass: copying the untouched stretches and the replacements is the
  // same as the in-place scan that resumes after each inserted replacement.
  QString result;
  result.reserve(text.size());
  qsizetype from = 0;
  for (; at >= 0; at = text.indexOf(search, from, Qt::CaseSensitive)) {
    result.append(QStringView(text).mid(from, at - from));
    result.append(replacement);
    from = at + search.size();
  }
  result.append(QStringView(text).mid(from));
  return result;
}

QString TrimOrSpace(const QString& text) {
  qsizetype first = 0;
  qsizetype last = text.size();
  while (first < last && text.at(first).unicode() <= 32) ++first;
  while (last > first && text.at(last - 1).unicode() <= 32) --last;
  if (first == last) return QStringLiteral(" ");
  return text.mid(first, last - first);
}

QStringList SplitText(const QString& text, const QString& separator, bool keepEmpty) {
  QStringList list;
  qsizetype from = 0;
  for (;;) {
    const qsizetype at = separator.isEmpty() ? -1 : text.indexOf(separator, from);
    const qsizetype end = at < 0 ? text.size() : at;
    if (end > from || keepEmpty) list.append(from == 0 && at < 0 ? text : text.mid(from, end - from));
    if (at < 0) break;
    from = at + separator.size();
  }
  return list;
}
