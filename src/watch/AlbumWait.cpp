#include "watch/AlbumWait.h"

#include <QStringList>

#include <algorithm>
#include <map>
#include <set>

namespace albumwait {

namespace {

// Numbers and totals beyond these are no album's: they make no gap.
constexpr int kHighestTrack = 999;
constexpr int kHighestDisc = 99;

// The numbers from 1 to highest that are not among present.
std::vector<int> Absent(const std::set<int>& present, int highest) {
  std::vector<int> absent;
  for (int n = 1; n <= highest; ++n)
    if (present.count(n) == 0) absent.push_back(n);
  return absent;
}

QString Counted(const char* one, const char* many, const std::vector<int>& numbers) {
  return QString::fromLatin1(numbers.size() == 1 ? one : many) + QLatin1Char(' ') + NumberList(numbers);
}

} // namespace

QString NumberList(const std::vector<int>& numbers) {
  QStringList parts;
  for (std::size_t i = 0; i < numbers.size();) {
    std::size_t end = i + 1;
    while (end < numbers.size() && numbers[end] == numbers[end - 1] + 1) ++end;
    if (end - i >= 3) {
      parts << QStringLiteral("%1-%2").arg(numbers[i]).arg(numbers[end - 1]);
    } else {
      for (std::size_t k = i; k < end; ++k) parts << QString::number(numbers[k]);
    }
    i = end;
  }
  return parts.join(QStringLiteral(", "));
}

std::optional<Gap> FindGap(const std::vector<Piece>& pieces) {
  // The songs of each album, in the order their albums first appear.
  std::vector<QString> order;
  std::map<QString, std::vector<std::size_t>> albums;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const QString key = pieces[i].Album.trimmed().toCaseFolded();
    auto [it, added] = albums.try_emplace(key);
    if (added) order.push_back(key);
    it->second.push_back(i);
  }
  for (const QString& key : order) {
    const std::vector<std::size_t>& songs = albums[key];
    std::set<int> discs;
    int discTotal = 0;
    // Each disc's track numbers and the highest total its songs give.
    std::map<int, std::set<int>> tracks;
    std::map<int, int> totals;
    for (const std::size_t i : songs) {
      const Piece& p = pieces[i];
      if (p.Disc > 0) discs.insert(p.Disc);
      if (p.DiscTotal <= kHighestDisc) discTotal = std::max(discTotal, static_cast<int>(p.DiscTotal));
    }
    for (const std::size_t i : songs) {
      const Piece& p = pieces[i];
      if (p.Track == 0) continue;
      // A song that does not say its disc is on the album's one disc; beside
      // several it says nothing.
      int disc = p.Disc;
      if (disc == 0 && discs.size() > 1) continue;
      if (disc == 0 && !discs.empty()) disc = *discs.begin();
      tracks[disc].insert(p.Track);
      if (p.TrackTotal <= kHighestTrack) totals[disc] = std::max(totals[disc], static_cast<int>(p.TrackTotal));
    }
    QStringList missing;
    if (!discs.empty() && *discs.rbegin() <= kHighestDisc) {
      const std::vector<int> absent = Absent(discs, std::max(*discs.rbegin(), discTotal));
      if (!absent.empty()) missing << Counted("disc", "discs", absent) + QStringLiteral(" missing");
    }
    // A disc is named where the album has more than one.
    const bool named = discs.size() > 1 || discTotal > 1;
    for (const auto& [disc, numbers] : tracks) {
      if (*numbers.rbegin() > kHighestTrack) continue;
      const std::vector<int> absent = Absent(numbers, std::max(*numbers.rbegin(), totals[disc]));
      if (absent.empty()) continue;
      const QString what = Counted("track", "tracks", absent) + QStringLiteral(" missing");
      missing << (named && disc > 0 ? QStringLiteral("disc %1 ").arg(disc) + what : what);
    }
    if (!missing.isEmpty()) return Gap{songs.front(), missing.join(QStringLiteral("; "))};
  }
  return std::nullopt;
}

} // namespace albumwait
