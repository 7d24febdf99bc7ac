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
  Flac = 4,  // ".flac"
  Opus = 5,  // ".opus" (and an Opus stream in an ".ogg" file)
  Mp4 = 6,   // ".m4a", ".mp4" (audio only)
  // ".oga": Ogg audio, FLAC in an Ogg container as a rule (read as any Ogg
  // stream; a FLAC stream in an ".ogg" file is of kind Ogg, its FormatText "Ogg FLAC").
  OggFlac = 7,
};

// The extension is everything from the last "." of the file name on, so that a
// file named ".mp3" counts as MP3 just as "song.mp3" does; the folder part is
// never looked at.
SongKind SongKindOf(const std::filesystem::path& path);

// "other", "mp3", "ogg", "wma", "flac", "opus", "m4a" or "oga": the form the command line prints.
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
  // MPEG files: the TFLT text, or "MPEG 1.0 layer III" and the like; "Opus" for
  // an Opus stream (in an .opus or an .ogg file), "Ogg FLAC" for FLAC in an Ogg file.
  QString FormatText;
  QString ChannelMode;
  // The genre text of the tags (an MP3's ID3v2 TCON without its "(17)" numbers).
  QString GenreName;
  std::uint16_t Track = 0; // 0: none
  // 0: none; an MP3's TYER or ID3v1 year, a Vorbis comment DATE's leading year.
  std::uint16_t Year = 0;
  std::int32_t SampleRate = 0; // Hz; 0: unknown
  // The stream's average bit rate in kbit/s (from a Xing/Info or VBRI header
  // that the file bears out, else from the frames or the stream's own figures);
  // 0: unknown.
  std::int32_t BitRate = 0;
  // The bit rate varies from frame to frame; BitRate is the average.
  bool Vbr = false;
  // Empty when the content is audio of the file's kind (an MP3 a run of
  // consecutive valid frames, an Ogg file valid pages with a Vorbis or Opus stream, a
  // WMA file an ASF header with an audio stream); otherwise why it is not, for
  // the log ("no run of MPEG audio frames"). Such a file is set aside untouched.
  QString NotAudio;
  // Empty when the file holds what its stream says; otherwise why it was cut
  // short, with the figures ("the Xing header counts 4800 frames, the file holds
  // 1200"). Such a file is set aside untouched as incomplete.
  QString Incomplete;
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
  // Disc number read from the folder or file name ("CD2", "2-01"), or from the
  // tags (ID3v2 TPOS "1/2", MP4 disk); 0: none.
  std::uint16_t Disc = 0;
  // How many tracks and discs the album has, as the tags say ("3/12" in TRCK,
  // "1/2" in TPOS, MP4 trkn and disk); 0: not said.
  std::uint16_t TrackTotal = 0;
  std::uint16_t DiscTotal = 0;
  // The artist of the album the song belongs to (ID3v2 TPE2, Vorbis ALBUMARTIST)
  // as the tags give it, or as the filing of its album into the library decided
  // ("Various Artists" for a compilation); empty: none.
  QString AlbumArtist;
  // The album gathers several artists (TCMP or COMPILATION "1" in the tags, or
  // as the filing of its album decided).
  bool Compilation = false;
  NameSources From;

  // Every text empty, every number 0, Kind Other.
  void Reset() { *this = SongRecord{}; }
};
