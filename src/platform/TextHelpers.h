#pragma once

#include <QString>
#include <QStringList>

// Small text routines shared by the engine and the watch. Texts are Unicode; a
// "character" is one QChar, and no routine here splits a surrogate pair.

bool IsDigit(QChar c);
// True when the text is not empty and every character is "0".."9"; no sign,
// space or separator.
bool IsNumber(const QString& text);

// Replaces every occurrence of search (exact, letter case counts) scanning left
// to right; the scan resumes after each inserted replacement, so inserted text is
// never examined again ("a" by "aa" in "aa" gives "aaaa"; two spaces by one
// shortens a run of n spaces to n - n/2). An empty search returns the text.
QString ReplaceText(const QString& text, const QString& search, const QString& replacement);

// Strips characters with a code of 32 or less at both ends; " " when nothing is left.
QString TrimOrSpace(const QString& text);

// Splits at every occurrence of the separator; empty pieces are kept only when
// keepEmpty is set. "A - - B" at " - " gives "A" and "- B".
QStringList SplitText(const QString& text, const QString& separator, bool keepEmpty);
