#pragma once

#include "journal/JournalRecord.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>

// A temporary folder for one test, removed by bytes afterwards (QTemporaryDir
// skips names that are not UTF-8), and the file helpers the journal tests share.
class TempFolder {
public:
  TempFolder() : m_path(m_dir.path().toStdString()) {}
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  bool IsValid() const { return m_dir.isValid(); }
  const std::filesystem::path& Path() const { return m_path; }

private:
  QTemporaryDir m_dir;
  std::filesystem::path m_path;
};

inline std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

inline void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A file's identity as a failed expectation shows it.
inline void PrintTo(const FileIdentity& id, std::ostream* out) {
  *out << "{size " << id.Size << ", mtime " << id.MtimeSec << '.' << id.MtimeNsec << ", ino " << id.Inode << '}';
}
