#pragma once

#include "id3v2/TagFile.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

// Writes the new contents of a file into a temporary file in the same folder and
// renames it over the original only once every byte is on disk, so that a crash,
// a full disk or a failing device leaves either the old file or the new one,
// never a mixture. Until Commit succeeds the original is not touched; the
// temporary file is removed on destruction unless it was committed.
//
// Failures raise FileFault: 0x04 for a write, flush, permission or rename
// failure (ENOSPC and EDQUOT among them), 0x05 for EIO, 0x03 for a read of the
// source that fails or comes up short.
class FileReplacer {
public:
  FileReplacer(const std::filesystem::path& target, FaultPoint* faults = nullptr);
  ~FileReplacer();
  FileReplacer(const FileReplacer&) = delete;
  FileReplacer& operator=(const FileReplacer&) = delete;

  // Appends bytes to the temporary file.
  void Write(std::span<const std::uint8_t> bytes);
  // Appends count bytes of source starting at pos: in the kernel with
  // copy_file_range where the file system offers it, else through a buffer.
  // The writes are started on their way to the disk as the copy goes (Commit's
  // flush still waits for all of them).
  void CopyFrom(TagFile& source, std::uint64_t pos, std::uint64_t count);
  std::uint64_t Written() const { return m_written; }

  // Flushes the temporary file to disk, gives it the original's permission bits
  // (and owner, where allowed), renames it over the target and flushes the folder.
  void Commit(const struct stat& original);

  const std::filesystem::path& TemporaryPath() const { return m_tempPath; }

private:
  void CopyThroughBuffer(TagFile& source, std::uint64_t pos, std::uint64_t count);
  void StartWriteback();

  std::filesystem::path m_target;
  std::filesystem::path m_tempPath;
  int m_fd = -1;
  bool m_committed = false;
  bool m_kernelCopy = true;
  std::uint64_t m_written = 0;
  std::uint64_t m_writebackFrom = 0; // bytes before this are already on their way to the disk
  FaultPoint* m_faults;
};
