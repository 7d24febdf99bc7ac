#pragma once

#include "sound/CopyFacts.h"
#include "sound/CopyRanking.h"
#include "sound/SoundMatch.h"
#include "sound/SoundPrint.h"

#include <QString>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class SongAnalyser;

// One file of the library as the index holds it.
struct IndexedCopy {
  std::filesystem::path File; // relative to the library
  std::int64_t Size = 0;
  std::int64_t ModifiedNs = 0; // modification time, nanoseconds since the epoch
  double Duration = 0.0;       // seconds
  CopyFacts Facts;
  SongNames Names;
  // The sound print, encoded (sound::EncodePrint); empty until it is needed:
  // a song filed while no copy of its length and names was in the library is
  // printed only when a later newcomer proposes it.
  std::string Print;
};

// The copy of a newcomer's song that the library already holds, and which of
// the two is better.
struct SameSongFound {
  std::filesystem::path File; // the indexed copy, absolute
  CopyFacts Facts;
  SongMatch Match;
  // Present: the indexed copy; newcomer: the file asked about.
  RankVerdict Verdict;
};

// The sound prints and quality facts of every song file of one library, so
// that a newcomer is recognised as a song the library holds already. The
// index is a text file beside the journal of changes (one per library, named
// by a hash of its path): a header line, then one line per change (a file
// indexed, dropped or renamed), each ending in the CRC-32 of the rest of the
// line, appended and synced one by one. A damaged line is skipped, and the
// index is written anew without it (beside the old one, synced, renamed over
// it); whatever it lost, Refresh finds again in the library. An index
// of another library, of another version or unreadable is started afresh.
//
// Files moved, changed or deleted by hand are noticed by their size and
// modification time: Refresh drops them, and FindSameSong drops a candidate
// whose file is no longer what was indexed.
class SoundIndex {
public:
  // The library folder; the index file (empty: DefaultFile(library)).
  explicit SoundIndex(std::filesystem::path library, std::filesystem::path indexFile = {});
  ~SoundIndex();
  SoundIndex(const SoundIndex&) = delete;
  SoundIndex& operator=(const SoundIndex&) = delete;

  // <journal folder>/sound/<16 hex digits of the library path's hash>.index
  static std::filesystem::path DefaultFile(const std::filesystem::path& library);

  // Reads the index file and opens it for appending. Nothing: opened (a
  // missing or damaged index is started afresh; DamagedLines() tells how many
  // lines were skipped); else why it cannot be written, one line.
  std::optional<QString> Open();

  struct RefreshCounts {
    std::size_t Kept = 0;    // indexed and unchanged
    std::size_t Added = 0;   // measured and indexed now
    std::size_t Dropped = 0; // gone, or changed since (changed ones are measured again)
    std::size_t Failed = 0;  // could not be measured (not audio, no sound)
  };
  // (files measured so far, files to measure)
  using Progress = std::function<void(std::size_t done, std::size_t total)>;
  // Brings the index in line with the library: drops what is gone or changed,
  // measures and adds every song file not indexed (hidden folders skipped);
  // with completePrints, also prints the copies indexed without their print.
  RefreshCounts Refresh(SongAnalyser& engine, const Progress& progress = {}, bool completePrints = false);
  // Each change line is synced as it is written (the default); off, they
  // reach the disk with Sync() or the closing (the watch files many songs in a
  // row, and a line lost is only a file measured again by Refresh).
  bool SyncEachLine = true;
  std::optional<QString> Sync();
  // Folders of these names are not part of the library for Refresh (the
  // watch's "Deleted" folders, where the copies it set aside lie).
  std::vector<std::string> SkippedFolders;

  // The indexed copy of the newcomer's song, if the library holds one, with
  // the ranking of the two (when the library holds several copies of it, the
  // one it keeps: the best of them by the ranking).
  // The newcomer's own path is never its own match. With names, only the
  // copies they propose (SongNames::MayMatch) are compared. A candidate not
  // printed yet is measured now (with engine, else an analyser of its own).
  std::optional<SameSongFound> FindSameSong(const std::filesystem::path& newcomer, const SoundPrint& print,
                                            const CopyFacts& facts, const RankRules& rules = {},
                                            const SongNames* names = nullptr, SongAnalyser* engine = nullptr);
  // Whether a newcomer of this length and these names has any copy to be
  // compared with (the newcomer need not be printed when it has none).
  bool AnyProposed(double seconds, const SongNames& names) const;

  // A file filed into the library (absolute, or relative to it): indexed with
  // its print and facts, replacing what was indexed under that name. Without
  // a print (no items), it is indexed by its length (seconds) and names, and
  // printed when a newcomer proposes it.
  std::optional<QString> Add(const std::filesystem::path& file, const SoundPrint& print, const CopyFacts& facts,
                             const SongNames& names = {}, double seconds = 0.0);
  // A file removed from the library.
  std::optional<QString> Remove(const std::filesystem::path& file);
  // A file renamed or moved within the library.
  std::optional<QString> Rename(const std::filesystem::path& from, const std::filesystem::path& to);

  // The copies whose durations lie within the window of DurationsAgree
  // around seconds.
  std::vector<const IndexedCopy*> Candidates(double seconds) const;
  const IndexedCopy* Find(const std::filesystem::path& file) const;
  std::size_t Count() const { return m_copies.size(); }
  std::size_t DamagedLines() const { return m_damagedLines; }
  const std::filesystem::path& Library() const { return m_library; }
  const std::filesystem::path& File() const { return m_file; }

  // Every group of two or more indexed copies of the same song, each group
  // in the order of the ranking, the best first.
  struct Group {
    std::vector<const IndexedCopy*> Copies;
    // Reasons[i]: why Copies[0] is kept over Copies[i + 1].
    std::vector<QString> Reasons;
  };
  std::vector<Group> SameSongGroups(const RankRules& rules = {}) const;

private:
  std::string Key(const std::filesystem::path& file) const;
  std::optional<QString> Append(const std::string& line);
  std::optional<QString> WriteAnew();
  void Put(IndexedCopy copy);
  void Drop(const std::string& key);
  bool StillThere(const IndexedCopy& copy) const;

  std::filesystem::path m_library;
  std::filesystem::path m_file;
  int m_fd = -1;
  std::size_t m_damagedLines = 0;
  std::size_t m_lines = 0; // change lines in the file
  std::map<std::string, IndexedCopy> m_copies;
  // Milliseconds of duration -> key: the candidates of a length.
  std::multimap<std::int64_t, std::string> m_byDuration;
};
