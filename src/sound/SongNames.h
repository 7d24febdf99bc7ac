#pragma once

#include <QString>

#include <string>

struct SongRecord;

// The names of a song made comparable: the artist and the title as the watch
// recognised them, folded to lower-case letters and digits without accents,
// brackets ("(Remastered)", "[Live]"), featured artists or a leading "The".
// Names only propose which copies of the library are worth comparing by their
// sound with a newcomer; the sound decides.
struct SongNames {
  std::string Artist;
  std::string Title;

  static SongNames Of(const SongRecord& song);
  static std::string Fold(const QString& name);

  // Whether a copy named other may be the same song: the titles agree (the
  // same digits, and the letters but for a slip or two), or artist and title
  // agree the other way round (a name read backwards). A copy without a title
  // may be any song.
  bool MayMatch(const SongNames& other) const;
};
