#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// Whether the songs of an incoming folder are a whole album or part of one
// still arriving: with a LibraryLayout such a folder waits for the rest
// (AlbumWaitMinutes) before it is filed, so that an album is not filed half.
namespace albumwait {

// One song of the folder as its analysis read it.
struct Piece {
  QString Album;                // the album name; songs of one album share it (letter case ignored)
  std::uint16_t Track = 0;      // 0: no number
  std::uint16_t TrackTotal = 0; // "3/12" in the tags: 12; 0: not said
  std::uint16_t Disc = 0;       // the disc folder's number ("CD2") or the song's own; 0: none
  std::uint16_t DiscTotal = 0;  // "1/2" in the tags: 2; 0: not said
};

// The first album of the folder whose songs say that some of it is missing.
struct Gap {
  std::size_t Piece = 0; // a song of that album (an index into the pieces)
  QString Missing;       // "tracks 3, 7 missing", "disc 2 missing", "disc 1 track 4 missing"
};

// What the numbers of the songs say is missing: on each disc of each album, a
// number between 1 and the highest number or total that no song has; on each
// album, a disc between 1 and the highest disc or total that no song is on.
// Songs without a number say nothing; nullopt when nothing is missing.
std::optional<Gap> FindGap(const std::vector<Piece>& pieces);

// "3", "3, 7", "2-6, 9": the numbers in order, runs of three or more as a range.
QString NumberList(const std::vector<int>& numbers);

} // namespace albumwait
