#pragma once

#include <filesystem>
#include <vector>

// A group commit of file saves. A crash-safe save writes the new file beside the
// old one, flushes it to the disk and renames it over the old one; the flush
// costs about a millisecond on a real disk, which dwarfs everything else when
// many small files are filed. While a SaveBatch is open on a thread, the savers
// of that thread (the ID3v2 tag, the Ogg comment writer) leave their new files
// written but unflushed and unrenamed, and hand them over; Flush then starts
// the writing of all of them at once, waits for each, renames each over its
// original and flushes each folder once, so that a journalling file system
// commits the whole batch in one or two journal commits instead of two per file.
//
// Until Flush every original is untouched, so a crash or kill in between leaves
// the old files and hidden temporary files that the next start removes. A batch
// destroyed without Flush removes its temporary files: the saves did not happen.
// A save written in place (a tag that keeps its size and fits one page) is
// visible at once; the batch only takes over its flush.
class SaveBatch {
public:
  SaveBatch();
  ~SaveBatch();
  SaveBatch(const SaveBatch&) = delete;
  SaveBatch& operator=(const SaveBatch&) = delete;

  // The batch open on this thread, or nullptr.
  static SaveBatch* Active();

  // A new file written in full at temp (open as fd, locked, permissions set),
  // to be flushed and renamed over target. The batch owns fd from here on.
  void AddReplacement(int fd, const std::filesystem::path& temp, const std::filesystem::path& target);
  // A file changed in place that still needs its data flushed (fd is the
  // batch's own from here on).
  void AddInPlace(int fd, const std::filesystem::path& target);

  struct Outcome {
    std::filesystem::path Target;
    int Error = 0; // 0: saved; else the errno of the failed flush or rename
  };
  // Makes every save of the batch durable and renames the new files over the
  // old ones. One outcome per save, in the order they were added. The batch is
  // empty afterwards (and stays open for more).
  std::vector<Outcome> Flush();

  bool Empty() const { return m_entries.empty(); }

private:
  struct Entry {
    int Fd = -1;
    std::filesystem::path Temp; // empty for a save in place
    std::filesystem::path Target;
  };
  void Abandon();

  std::vector<Entry> m_entries;
  SaveBatch* m_outer = nullptr;
};
