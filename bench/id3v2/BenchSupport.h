#pragma once

// What the ID3v2 benchmark programs share: a monotonic clock, the files of a
// folder in name order, the bytes the process has read so far and its peak
// memory. Header-only, so that the TagLib program needs nothing of Sorvanto.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bench {

inline double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

inline std::vector<std::filesystem::path> FilesOf(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The "rchar" line of /proc/self/io: every byte read(2), pread(2) and their
// kin have handed to this process, whether from the page cache or the disk.
// Reading the file counts itself, which the callers measure and take off.
inline std::uint64_t BytesRead() {
  const int fd = ::open("/proc/self/io", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[512];
  const ssize_t got = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (got <= 0) return 0;
  text[got] = '\0';
  const std::string all(text);
  const std::size_t at = all.find("rchar:");
  return at == std::string::npos ? 0 : std::strtoull(all.c_str() + at + 6, nullptr, 10);
}

// Peak resident memory of the process in KiB (getrusage: ru_maxrss).
inline long PeakRssKiB() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

inline double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// Whether a save wrote a file in place: the same inode of the same size
// afterwards. A file rebuilt and renamed over the old one has a new inode.
struct FileIdentity {
  std::uint64_t Inode = 0;
  std::uint64_t Size = 0;
  bool operator==(const FileIdentity&) const = default;
};

inline FileIdentity IdentityOf(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {};
  return {static_cast<std::uint64_t>(info.st_ino), static_cast<std::uint64_t>(info.st_size)};
}

inline std::vector<FileIdentity> IdentitiesOf(const std::vector<std::filesystem::path>& files) {
  std::vector<FileIdentity> out;
  out.reserve(files.size());
  for (const auto& file : files) out.push_back(IdentityOf(file));
  return out;
}

inline std::size_t CountSame(const std::vector<FileIdentity>& before, const std::vector<FileIdentity>& after) {
  std::size_t same = 0;
  for (std::size_t i = 0; i < before.size() && i < after.size(); ++i) same += before[i] == after[i] ? 1u : 0u;
  return same;
}

} // namespace bench
