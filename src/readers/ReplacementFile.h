#pragma once

#include "readers/InputFile.h"

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

// A new file written beside an old one under a unique name (bytes/TempFile) and
// renamed over it in one step, so that the path always names either the old or
// the new file, whole. Inside an open SaveBatch the flush and rename are handed
// to the batch. Until Commit succeeds the destructor removes the new file.
class ReplacementFile {
public:
  ReplacementFile() = default;
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;
  ~ReplacementFile();

  // The target must be a regular file (a symbolic link would be replaced by a file).
  bool Create(const std::filesystem::path& target);
  bool Write(std::span<const std::uint8_t> data);
  // Copies count bytes of the source starting at pos; false when the source ends first.
  bool CopyFrom(const InputFile& source, std::int64_t pos, std::int64_t count);
  // Makes the new file durable, gives it the old file's permissions (writable by
  // its owner) and owner, renames it over the old one and flushes the folder.
  bool Commit();

private:
  bool Flush();
  bool WriteOut(std::span<const std::uint8_t> data);

  std::filesystem::path m_target;
  struct stat m_targetStat {};
  std::string m_tempPath;
  int m_fd = -1;
  std::vector<std::uint8_t> m_buffer;
};
