#pragma once

#include "engine/KnownNames.h"
#include "engine/SongRecord.h"
#include "id3v2/Id3v2Tag.h"
#include "readers/FlacCheck.h"
#include "readers/FlacFile.h"
#include "readers/FrameCheck.h"
#include "readers/Mp4File.h"
#include "readers/MpegAudio.h"
#include "readers/OggVorbisFile.h"
#include "readers/WmaFile.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include <sys/stat.h>

// The recognition engine: turns one audio file into a SongRecord. This header
// holds its naming rules and the user's clean-up lists.
//
// How names are read out of file and folder names is NameReader's part; this
// class decides when the tags are trusted and when the names are asked.

// One tag value the repair would write: the frame ID ("TIT2", "COMM") or the
// Vorbis comment name ("TITLE"), the text the file holds and the text it would
// get (empty: the frame or comment goes).
struct TagChange {
  QString Name;
  QString OldText;
  QString NewText;
};

// How AnalyseFile works on one file. The fields carry the names of the settings
// they come from, so that a setting is called the same everywhere.
struct AnalyseOptions {
  // Measure the damaged share of an MPEG file (the frame check).
  bool Check4Errors = false;
  // Names from the file and folder names even when the tags look plausible.
  bool ForceFilenameRecogn = false;
  // Clean up the names taken from the tags with the clean-up lists.
  bool FixID3Data = false;
  // Treat every artist as a placeholder, so that a title of the form
  // "Artist - Title" gives both names.
  bool IgnoreArtistBuildFromTitle = false;
  // The artist a split that finds none gives.
  QString UnknownArtist;
  // The repaired tags are written into the file (off: the file is only read).
  bool AllowTagWrite = false;
  // One more artist prefix taken as a placeholder, besides "Unknown", "Various",
  // ...; empty: none.
  QString CustUnknown;
  // The watched incoming folder: the folders between it and a file are read for
  // artist, album and disc, and a file loose in it has no album. Empty, or a
  // file outside it: only the folder holding the file is read.
  std::filesystem::path IncomingDir;
};

class SongAnalyser {
public:
  // File names of the two clean-up lists.
  static constexpr const char* RemoveListFileName = "RemoveList.txt";
  static constexpr const char* FixNamesFileName = "ToFixNames.txt";
  // What the user is told, once at start-up, when LoadCleanupLists gives false.
  static constexpr const char16_t* RemoveListNotFoundMessage = u"RemoveList not found!!";

  // The comment text the repair writes into MPEG files, before the error share.
  static constexpr const char16_t* RepairCommentPrefix = u"Automatically written by Sorvanto - Errors: ";
  // The description of the comment frame that holds it: the comment without a
  // description is the person's own and stays theirs.
  static constexpr const char* RepairCommentDescription = "Sorvanto";
  // The error text of a FLAC comment save that failed.
  static constexpr const char16_t* FlacSaveError = u"Could not save the FLAC comment block.";

  SongAnalyser() = default;
  SongAnalyser(const SongAnalyser&) = delete;
  SongAnalyser& operator=(const SongAnalyser&) = delete;

  // --- Analysis -----------------------------------------------------------------

  // Fills Song from the file: stream facts, tags, the names recognised from the
  // tags or from the file and folder names, the damaged share (Check4Errors, MP3
  // only) and, when the recognised names differ from the tags and AllowTagWrite
  // is set, the repaired tags (RepairTags). A file that cannot be opened stops
  // the analysis where it was, with the reason in Song.ErrorText; every other
  // failure is reported in the record too, except errors of the tag library,
  // which reach the caller.
  void AnalyseFile(const std::filesystem::path& FilePath, SongRecord& Song, const AnalyseOptions& Options);

  // Writes the recognised names back into the tags of the file just analysed
  // (MP3: the ID3v2 tag with a comment recording the damaged share; Ogg Vorbis:
  // a new comment header; FLAC: a new comment block; WMA and others: nothing). Only the names recognised
  // differently from the tags are written; every other value, each value of a
  // list and the person's own comment stay. Failures go to Song.ErrorText.
  void RepairTags(SongRecord& Song);

  // What a tag save is about to replace: the file, the kind of tag ("id3v2":
  // the whole ID3v2 tag; "ogg": the pages of the comment and setup headers;
  // "flac": the metadata blocks from behind "fLaC" to the audio),
  // where those bytes begin and the bytes themselves.
  struct TagSaveNote {
    std::filesystem::path File;
    const char* Format = "";
    std::uint64_t Offset = 0;
    std::vector<std::uint8_t> OldBytes;
    // The file's status as the bytes were read (when Read says so).
    struct stat Info {};
    bool Read = false;
  };
  // Called by RepairTags before each tag save with the bytes it will replace;
  // the save is made only when it answers true (a false answer is reported as a
  // failed save). Then AfterTagSave hears whether the save was made (or handed
  // to an open SaveBatch). The journal of changes keeps the old bytes this way.
  std::function<bool(const TagSaveNote& note)> BeforeTagSave;
  std::function<void(bool saved)> AfterTagSave;

  // Whether the last analysis found that the tags differ from the recognised
  // names (whether or not it was allowed to write them).
  bool LastTagsChanged() const { return m_tagsChanged; }

  // What RepairTags would change in the file just analysed, each changed frame or
  // comment with its old and new text; writes nothing and leaves the loaded tags
  // as they were. Empty for WMA and other kinds.
  std::vector<TagChange> PlanRepairTags(const SongRecord& Song);

  // Whether a repair would give the file just loaded the album artist or the
  // compilation flag of Song (neither is written into a file that is no audio
  // or only part of one).
  bool AlbumTagsDiffer(const SongRecord& Song);
  // Loads the tags of a file analysed before (and of its kind) again, as its
  // analysis left them, so that RepairTags, PlanRepairTags and AlbumTagsDiffer
  // work on it; the stream is not measured again. The library layout analyses a
  // folder's songs first and repairs them once their album is known.
  void LoadTagsAgain(const std::filesystem::path& file, SongKind kind);

  // The MPEG reader asks the user what to do with a file it cannot read (the
  // answer: MpegAudio::kCancel, kRetry or kIgnore) and lets pending events run
  // during its frame search. Without these it answers nothing and runs no events.
  void ConnectUserInterface(std::function<int(const std::filesystem::path& fileName)> answerReadError,
                            std::function<void()> processEvents);

  // The readers, each reused for every file of its kind; they keep the data of
  // the last file read.
  FrameCheck CheckMP3;
  MpegAudio MPEGAudio;
  Id3v2Tag ID3v2Tag;
  OggVorbisFile OggVorbis;
  WmaFile WMAFile;
  FlacFile FLACFile;
  FlacCheck CheckFLAC;
  Mp4File MP4File;

  // The artist names the library already holds; they settle names that can be
  // read two ways. Filled by the caller (KnownNames::Load) and kept current as
  // files are filed.
  KnownNames Library;

  // --- Clean-up lists ---------------------------------------------------------

  // Loads both lists, replacing what was loaded before. Each file is taken from
  // the first of searchFolders that holds it (empty entries are skipped).
  // "RemoveList.txt" is read whole, lines ending at CR, LF or CR LF;
  // "ToFixNames.txt" line by line, lines ending at LF or CR LF. A file is read as
  // UTF-8 when it is valid UTF-8 (a leading byte-order mark is dropped), else as
  // Latin-1. Entries are kept exactly as written: no trimming, no comments; an
  // empty line is an empty entry and has no effect. FixNamesSearch is built last,
  // with the new remove list already in force.
  // False when "RemoveList.txt" was found in none of the folders, or could not be
  // read: the remove list is then empty and cleaning works without it. A missing
  // fix list is not reported.
  bool LoadCleanupLists(const std::vector<std::filesystem::path>& searchFolders);

  // Sets the lists directly (the file contents, already split into lines) and
  // builds FixNamesSearch from them.
  void SetCleanupLists(QStringList removeList, QStringList fixNames);

  const QStringList& RemoveList() const { return m_removeList; }
  // The fix-list entries as written ...
  const QStringList& FixNames() const { return m_fixNames; }
  // ... and, at the same index, the form each takes after the engine's own
  // normalisation: CleanName, then SpaceDashes.
  const QStringList& FixNamesSearch() const { return m_fixNamesSearch; }

  // Normalises a name: a name written all in lower case, or all in upper case
  // with a word longer than an acronym, is given capitals (any other keeps its
  // letter case); "_" and "%20" become spaces and runs of up to four spaces one
  // space; every remove-list entry, in list order, is removed wherever it occurs
  // in any letter case ("(Radio Edit)" removes "(radio edit)" and "(RADIO
  // EDIT)"). Other characters stay as written.
  QString CleanName(const QString& text) const;

  // Restores the user's spelling of the names in the fix list (each search form
  // found in the text is replaced by its entry), then cleans the result again,
  // which keeps the entry's letter case ("AC/DC" stays "AC/DC").
  QString FixAndClean(const QString& text) const;

  // --- Name parsing (no engine state) ----------------------------------------

  // Puts spaces around every hyphen that lacks them: "Jay-Z" gives "Jay - Z",
  // "a -b" and "a- b" give "a - b", "a--b" gives "a - - b", "-" gives " - ".
  static QString SpaceDashes(const QString& text);

  // True for placeholder names: exactly "techno", or starting with "http",
  // "Artist" or "Track".
  static bool IsJunkName(const QString& text);

  // True for a plausible track number: digits only, value 0 to 49 (leading zeros
  // allowed). A digit string beyond the 32-bit range counts as too large.
  static bool IsTrackNumber(const QString& text);

  // The number a track tag starts with, after trimming: "5/12" gives 5, "3 of 10"
  // gives 3; a text that does not start with a digit gives 0. The value is kept
  // in 16 bits (modulo 65536). A leading number beyond the signed 32-bit range is
  // no usable track number and gives 0.
  static std::uint16_t ParseTrackText(const QString& text);

  // A text frame of a loaded tag as names are taken from it: the empty text when
  // the frame is missing, what decoded before a fault, and without the final
  // NULs that tag writers such as mutagen leave (a terminator, not text).
  static QString TagText(Id3v2Tag& tag, std::string_view id);

  // The program's note a repair writes or replaces (the comment of description
  // RepairCommentDescription; in files repaired by older versions, the first
  // comment without a description): its text, or nothing when there is none.
  static QString RepairCommentOf(Id3v2Tag& tag);

private:
  void AnalyseSteps(const std::filesystem::path& FilePath, SongRecord& Song, const AnalyseOptions& Options);

  // The file of the current analysis, as given (the record keeps it trimmed).
  std::filesystem::path m_filePath;
  bool m_useFileName = false;
  bool m_tagsChanged = false;
  // A small MP3 file read whole, once, for all its readers (kept between files
  // so that its room is allocated once).
  std::vector<std::uint8_t> m_fileBytes;

  QStringList m_removeList;
  QStringList m_fixNamesSearch;
  QStringList m_fixNames;
};
