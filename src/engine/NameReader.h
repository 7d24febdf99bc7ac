#pragma once

#include "engine/KnownNames.h"
#include "engine/SongRecord.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <filesystem>
#include <functional>

// What a file's path says about the song, read the way a person reads it:
// "Massive Attack/Mezzanine/03. Teardrop.mp3" is track 3, "Teardrop", by Massive
// Attack, from the album Mezzanine. Each field says where it came from; a field
// the path does not give is empty (0) with the source None.
struct PathReading {
  QString Artist;
  QString Title;
  QString Album;
  std::uint16_t Track = 0;
  std::uint16_t Disc = 0;
  std::uint16_t Year = 0;
  // The folder names a compilation ("VA - Name", "Various Artists/Name"): each
  // file names its own artist.
  bool Compilation = false;
  NameSource ArtistFrom = NameSource::None;
  NameSource TitleFrom = NameSource::None;
  NameSource TrackFrom = NameSource::None;
  NameSource AlbumFrom = NameSource::None;
};

// What one folder name says: "Artist - Album (1994) [FLAC]", "(1991) Album",
// "Artist-Album-1998-GROUP", "VA - Name", "CD2".
struct FolderName {
  QString Artist;
  QString Album;
  // A folder of one name that may be the artist's or the album's.
  QString Single;
  std::uint16_t Year = 0;
  std::uint16_t Disc = 0;
  // The pieces of a scene release's name before its year, where the artist is
  // the first and the album the rest; a hyphen in the artist's name makes this
  // ambiguous until the file name is read too.
  QStringList ScenePieces;
  // The name says the album has several discs ("2CD").
  bool MultiDisc = false;
  bool Compilation = false;
  // The name carried a year or a quality note, which only album folders do.
  bool LooksLikeAlbum = false;
};

// What a file name (or a title tag of the form "Artist - Title") says.
struct NameSplit {
  QString Artist;
  QString Title;
  // An album named in the file name itself ("Artist - Album - 07 - Title").
  QString Album;
  std::uint16_t Track = 0;
  std::uint16_t Disc = 0;
  bool ArtistFromLibrary = false;
  // The name began with a number read as a track number.
  bool Numbered = false;
  // The name was written all in lower or upper case and was given capitals.
  bool Recased = false;
};

// Reads artist, title, track and album out of file and folder names.
//
// - A number is a track number only where it stands as one: alone between
//   separators ("Artist - 05 - Title"), or at the start of the name followed by a
//   separator (". ", "-", ")", "]"), or written with a leading zero before a word
//   ("04 Paranoid Android"), or in the disc forms "1-03" and "103" (the latter
//   under a disc folder). Digits inside a name ("U2", "Maroon 5", "8 Mile",
//   "1999") are part of it.
// - Where a name has spaced separators (" - "), a bare hyphen belongs to its
//   word ("Jay-Z - 99 Problems"); only a name without any is split at bare
//   hyphens ("02-moby-natural_blues").
// - Text is kept as written: dots, apostrophes and letter case stay; a name
//   written all in lower case, or in upper case with words longer than an
//   acronym, is given capitals.
// - Web addresses, site names and video captions are dropped; a version suffix
//   ("2017 Remaster", "Radio Edit", "Live") stays in the title with its " - ".
// - Folders give what the name lacks: "Artist/Album/", "Artist - Album (Year)/",
//   "Artist/1959 - Album/", disc folders ("CD2", "Disc 1") of the album above,
//   compilations ("VA - Name"); a file loose in the incoming folder has no album.
// - Names the library already holds settle a name that can be read two ways.
class NameReader {
public:
  // clean: the user's clean-up of a name (the remove and fix lists).
  NameReader(std::function<QString(const QString&)> clean, const KnownNames& library, QString unknownArtist);

  // Reads the path of a file. The folders between incomingDir and the file take
  // part; for a file outside incomingDir (or with an empty one) only the folder
  // holding it (and the one above a disc folder) does.
  PathReading ReadPath(const std::filesystem::path& file, const std::filesystem::path& incomingDir) const;

  // Reads a file name without its extension, or a title tag that holds
  // "Artist - Title". folder: what the folders gave, or nullptr.
  NameSplit ReadName(const QString& name, const FolderName* folder = nullptr, bool spacedOnly = false) const;

  // Reads one folder name.
  static FolderName ReadFolder(const QString& name);

  // A leading track number of a title ("01 - Song", "01. Song", "(05) Song",
  // "05 Song"): the track and the title without it; track 0 and the title as it
  // was when there is none.
  static std::uint16_t TakeLeadingTrack(QString& title);

  // Capitals as a person writes them, for a name written all in lower case or all
  // in upper case with a word longer than an acronym; any other text as it is.
  static QString PersonCase(const QString& text);

  // The file name without its folder and its extension (the last dot and up to
  // five letters or digits after it).
  static QString NameWithoutExtension(const std::filesystem::path& file);

private:
  std::function<QString(const QString&)> m_clean;
  const KnownNames& m_library;
  QString m_unknownArtist;
};
