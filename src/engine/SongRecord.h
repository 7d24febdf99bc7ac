#pragma once

#include <QString>

#include <cstdint>
#include <filesystem>

// Kind of an audio file, decided by its extension alone (letter case ignored).
enum class SongKind : std::uint8_t {
  Other = 0, // any other extension, or none
  Mp3 = 1,   // ".mp3"
  Ogg = 2,   // ".ogg"
  Wma = 3,   // ".wma"
};

// The extension is everything from the last "." of the file name on, so that a
// file named ".mp3" counts as MP3 just as "song.mp3" does; the folder part is
// never looked at.
SongKind SongKindOf(const std::filesystem::path& path);

// "other", "mp3", "ogg" or "wma": the form the command line prints.
QString SongKindName(SongKind kind);

// Where a name of the record came from.
enum class NameSource : std::uint8_t {
  None = 0, // not found (an unknown artist, no track, no album)
  Tag,      // the file's tags (a title tag "Artist - Title" included)
  FileName, // the file's name
  Folder,   // the names of the folders that hold the file
  Library,  // a name the library already holds settled the reading
};

// "none", "tag", "file name", "folder" or "library": the form the command line
// prints.
QString NameSourceName(NameSource source);

// Where Artist, Title, Track and Album of a record came from.
struct NameSources {
  NameSource Artist = NameSource::None;
  NameSource Title = NameSource::None;
  NameSource Track = NameSource::None;
  NameSource Album = NameSource::None;
};

// Everything the engine learns about one audio file. A plain value: the analysis
// overwrites every field (starting from Reset()), the file disposition reads it.
struct SongRecord {
  QString Title;
  QString Artist;
  QString Album;
  // The analysed file as passed in (trimmed); empty when the analysis stopped on a
  // file-open error before getting this far. File names are bytes, so this never
  // passes through QString.
  std::filesystem::path FilePath;
  // "[notag]" for an MP3 file without ID3v1 tag.
  QString Comment;
  // MPEG files only: the TFLT text, or "MPEG 1.0 layer III" and the like.
  QString FormatText;
  QString ChannelMode;
  // Ogg Vorbis and WMA files only.
  QString GenreName;
  std::uint16_t Track = 0;     // 0: none
  std::uint16_t Year = 0;      // 0: none; MPEG files only
  std::int32_t SampleRate = 0; // Hz; 0: unknown
  // kbit/s; 0: unknown; -1: MPEG file with a Xing header (variable bit rate).
  std::int32_t BitRate = 0;
  // ID3v1 genre number (MPEG files only); 255 when the file has no ID3v1 tag.
  std::int32_t GenreCode = 0;
  // Damaged share in percent (at least 0.01 when positive); 0: no damage found or
  // no check made; -0.01: every examined frame carried a matching CRC.
  float ErrorPercent = 0.0f;
  // Empty, or why the file could not be opened or its tag not saved.
  QString ErrorText;
  std::int64_t FileSize = 0;
  SongKind Kind = SongKind::Other;
  double Duration = 0.0; // seconds
  // Disc number read from the folder or file name ("CD2", "2-01"); 0: none.
  std::uint16_t Disc = 0;
  NameSources From;

  // Every text empty, every number 0, Kind Other.
  void Reset() { *this = SongRecord{}; }
};
