#pragma once

#include <filesystem>
#include <map>
#include <string>

// Files the watch leaves alone until they change: each is remembered with what
// it looked like then (its type, size, time and inode), and counts as left alone
// only while it still looks so. A file that could not be moved stays out of the
// analysis, the totals and the log this way, a dry run reports a file once, and
// a file an undo put back into the incoming folder is not filed again at once.
class FilesLeftAlone {
public:
  // Remembers the file as it looks now, or with a signature just taken
  // (EntrySignature).
  void Leave(const std::filesystem::path& file);
  void Leave(const std::filesystem::path& file, std::string signature);
  // Whether the file is left alone and unchanged since; a file that changed is
  // let go here.
  bool Holds(const std::filesystem::path& file);
  // Forgets the files that are gone.
  void ForgetGone();
  bool Empty() const { return m_files.empty(); }

private:
  std::map<std::filesystem::path, std::string> m_files;
};
