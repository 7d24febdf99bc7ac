/*
 * Builds a replacement for a regular file in a temporary file beside it, then renames it over the
 * target. Small writes collect in a buffer, and large ones go straight to the descriptor. Create
 * must succeed before Write, CopyFrom or Commit are called. Inside an active SaveBatch, Commit
 * hands the descriptor and paths to the batch instead of syncing and renaming itself.
 */
#include "readers/ReplacementFile.h"

#include "bytes/FileIo.h"
#include "bytes/SaveBatch.h"
#include "bytes/TempFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

namespace {

// This is both the buffer's flush threshold and the largest CopyFrom read: 1,048,576 bytes.
constexpr std::size_t kCopyChunk = 1 << 20;

} // namespace

ReplacementFile::~ReplacementFile() {
  if (m_fd >= 0) ::close(m_fd);
  if (!m_tempPath.empty()) ::unlink(m_tempPath.c_str());
}

bool ReplacementFile::Create(const std::filesystem::path& target) {
  struct stat st {};
  if (::lstat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  m_target = target;
  m_targetStat = st;
  TempFile temp = CreateTempFileBeside(target);
  if (temp.fd < 0) return false;
  m_fd = temp.fd;
  m_tempPath = std::move(temp.path);
  // A 10-byte target reserves 4,106 bytes; a target of a megabyte or more reserves only the chunk
  // size.
  m_buffer.reserve(std::min<std::size_t>(kCopyChunk, static_cast<std::size_t>(st.st_size) + 4096));
  return true;
}

bool ReplacementFile::Write(std::span<const std::uint8_t> data) {
  // Buffered bytes go out first, so they keep their order ahead of a large write sent out
  // directly.
  if (m_buffer.size() + data.size() > kCopyChunk && !Flush()) return false;
  if (data.size() >= kCopyChunk) return WriteOut(data);
  m_buffer.insert(m_buffer.end(), data.begin(), data.end());
  return true;
}

bool ReplacementFile::CopyFrom(const InputFile& source, std::int64_t pos, std::int64_t count) {
  std::vector<std::uint8_t> chunk;
  while (count > 0) {
    chunk.resize(static_cast<std::size_t>(std::min<std::int64_t>(count, kCopyChunk)));
    const auto got = source.ReadAt(pos, chunk);
    // A short read means the source ended before pos + count, which fails the copy.
    if (!got || *got != chunk.size()) return false;
    if (!Write(chunk)) return false;
    pos += static_cast<std::int64_t>(chunk.size());
    count -= static_cast<std::int64_t>(chunk.size());
  }
  return true;
}

bool ReplacementFile::Commit() {
  if (!Flush()) return false;
  SaveBatch* const batch = SaveBatch::Active();
  if (batch == nullptr && ::fsync(m_fd) != 0) return false;
  if (::fchmod(m_fd, (m_targetStat.st_mode & 07777) | S_IWUSR) != 0) return false;
  // Only a privileged user may give a file away; for anyone else the owner is
  // already right, so a refusal here changes nothing.
  [[maybe_unused]] const int owned = ::fchown(m_fd, m_targetStat.st_uid, m_targetStat.st_gid);
  if (batch != nullptr) {
    batch->AddReplacement(m_fd, m_tempPath, m_target);
    m_fd = -1;
    m_tempPath.clear();
    return true;
  }
  const int fd = m_fd;
  // The descriptor is cleared before close, so the destructor never closes it twice. The temporary
  // path stays set until the rename succeeds, so a failure still unlinks it.
  m_fd = -1;
  if (::close(fd) != 0) return false;
  if (::rename(m_tempPath.c_str(), m_target.c_str()) != 0) return false;
  m_tempPath.clear();
  const std::filesystem::path folder = m_target.has_parent_path() ? m_target.parent_path() : ".";
  const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return true;
}

bool ReplacementFile::Flush() {
  const bool ok = WriteOut(m_buffer);
  // The buffer is emptied even when the write fails.
  m_buffer.clear();
  return ok;
}

bool ReplacementFile::WriteOut(std::span<const std::uint8_t> data) { return bytes::WriteAll(m_fd, data).Error == 0; }
