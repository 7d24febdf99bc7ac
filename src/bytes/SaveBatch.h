#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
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
// A save written in place (a tag that keeps its size and fits one page) is held
// back too and written by Flush.
//
// A caller that must have something on the disk before any original changes
// (a record of what is about to change) sets BeforeCommit: Flush calls it once
// the new files are on the disk and before the first original is touched.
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
  // A change in place yet to be made: bytes to be written at offset of the file
  // open as fd (the batch's own from here on), old being the bytes they replace,
  // put back should the write fail half-way.
  void AddInPlaceWrite(int fd, const std::filesystem::path& target, std::uint64_t offset,
                       std::vector<std::uint8_t> bytes, std::vector<std::uint8_t> old);

  // Called by Flush before the first original changes; a false answer abandons
  // every save of the batch (each fails with EIO) and leaves the originals as
  // they are.
  std::function<bool()> BeforeCommit;
  // Called as Flush sends the new files on their way to the disk, before it
  // waits for any: whoever has files to make durable in BeforeCommit starts
  // their writes here too, so that the file system commits them all together.
  std::function<void()> FlushStarting;

  struct Outcome {
    std::filesystem::path Target;
    int Error = 0; // 0: saved; else the errno of the failed flush or rename
  };
  // Makes every save of the batch durable and renames the new files over the
  // old ones. One outcome per save, in the order they were added. The batch is
  // empty afterwards (and stays open for more).
  std::vector<Outcome> Flush();

  bool Empty() const { return m_entries.empty(); }
  // How many saves wait for Flush.
  std::size_t Size() const { return m_entries.size(); }

private:
  struct Entry {
    int Fd = -1;
    std::filesystem::path Temp; // empty for a save in place
    std::filesystem::path Target;
    // A change in place still to be written (Bytes at Offset), else empty.
    std::uint64_t Offset = 0;
    std::vector<std::uint8_t> Bytes;
    std::vector<std::uint8_t> Old;
  };
  void Abandon();

  std::vector<Entry> m_entries;
  SaveBatch* m_outer = nullptr;
};
