/*
 * Turns artist and title into comparable folded strings and judges whether two copies' names are
 * close enough to be compared by sound. Fold normalises the text and strips it down to words, Of
 * applies it to a song, and MayMatch tests titles, and swapped artist and title, through Alike.
 * Alike is a bounded edit distance that also demands equal digits.
 */
#include "sound/SongNames.h"

#include "engine/SongRecord.h"

#include <QRegularExpression>

#include <algorithm>
#include <vector>

namespace {

// Folded names alike: the same digits in the same order, and at most one
// letter in six differing (inserted, dropped, replaced, or two swapped).
bool Alike(const std::string& a, const std::string& b) {
  if (a == b) return true;
  if (a.empty() || b.empty()) return false;
  const auto digits = [](const std::string& s) {
    std::string d;
    std::copy_if(s.begin(), s.end(), std::back_inserter(d), [](char c) { return c >= '0' && c <= '9'; });
    return d;
  };
  // Differing digits ("Part 1" against "Part 2") never match, however small the edit.
  if (digits(a) != digits(b)) return false;
  const std::size_t shorter = std::min(a.size(), b.size());
  // One slip per six characters of the shorter name, so names under six characters must be
  // identical. "yesterday" (9 characters) allows one slip.
  const std::size_t allowed = shorter / 6;
  if (allowed == 0 || std::max(a.size(), b.size()) - shorter > allowed) return false;
  // Edit distance with two letters swapped counting as one slip, row by row.
  std::vector<std::size_t> before(b.size() + 1), row(b.size() + 1), next(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    next[0] = i;
    std::size_t best = next[0];
    for (std::size_t j = 1; j <= b.size(); ++j) {
      next[j] = std::min({row[j] + 1, next[j - 1] + 1, row[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        next[j] = std::min(next[j], before[j - 2] + 1);
      best = std::min(best, next[j]);
    }
    // A row's minimum never falls in later rows, so once it passes the allowance, the names cannot
    // match.
    if (best > allowed) return false;
    // Rotating the buffers avoids reallocating; after the loop, row holds the last row.
    std::swap(before, row);
    std::swap(row, next);
  }
  return row[b.size()] <= allowed;
}

} // namespace

// NFKD splits accents into combining marks, which the loop drops without adding a space; other
// non-alphanumerics become single spaces. For example, "The Beatles & Friends (Live)" folds to
// "beatles and friends". Bracketed parts are removed first, so "(feat. X)" goes with them.
std::string SongNames::Fold(const QString& name) {
  static const QRegularExpression brackets(QStringLiteral(R"(\([^)]*\)|\[[^\]]*\]|\{[^}]*\})"));
  static const QRegularExpression featuring(QStringLiteral(R"(\s(feat\.?|ft\.|featuring)\s.*$)"),
                                            QRegularExpression::CaseInsensitiveOption);
  QString text = name.normalized(QString::NormalizationForm_KD).toCaseFolded();
  text.remove(brackets);
  text.remove(featuring);
  text.replace(QLatin1Char('&'), QLatin1String(" and "));
  QString words;
  bool space = false;
  for (const QChar c : std::as_const(text)) {
    if (c.isLetterOrNumber()) {
      if (space && !words.isEmpty()) words += QLatin1Char(' ');
      words += c;
      space = false;
    } else if (c.category() != QChar::Mark_NonSpacing) {
      space = true;
    }
  }
  // A leading "the " is dropped only when a word follows, so a name that is just "The" is kept.
  if (words.startsWith(QLatin1String("the ")) && words.size() > 4) words.remove(0, 4);
  return words.toStdString();
}

SongNames SongNames::Of(const SongRecord& song) { return SongNames{Fold(song.Artist), Fold(song.Title)}; }

bool SongNames::MayMatch(const SongNames& other) const {
  // A copy without a title may be any song. The swapped test needs both artists, so an empty
  // artist cannot match a title.
  if (Title.empty() || other.Title.empty()) return true;
  if (Alike(Title, other.Title)) return true;
  return !Artist.empty() && !other.Artist.empty() && Alike(Title, other.Artist) && Alike(Artist, other.Title);
}
