#include "id3v2/FileReplacer.h"

#include "bytes/SaveBatch.h"
#include "bytes/TempFile.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

// Audio is copied in 16 KiB runs when the kernel cannot copy it for us; the
// kernel copy takes up to 1 MiB per call.
constexpr std::size_t CopyBufferSize = 16384;
constexpr std::size_t KernelCopyRun = std::size_t{1} << 20;

// Written bytes are handed to the disk in runs of 8 MiB while the copy goes on.
constexpr std::uint64_t WritebackRun = std::uint64_t{8} << 20;

} // namespace

FileReplacer::FileReplacer(const std::filesystem::path& target, FaultPoint* faults)
    : m_target(target), m_faults(faults) {
  TempFile temp = CreateTempFileBeside(target);
  if (temp.fd < 0) throw FileFault{WriteFaultCode(errno), errno};
  m_fd = temp.fd;
  m_tempPath = std::move(temp.path);
}

FileReplacer::~FileReplacer() {
  if (m_fd >= 0) ::close(m_fd);
  if (!m_committed && !m_tempPath.empty()) ::unlink(m_tempPath.c_str());
}

void FileReplacer::Write(std::span<const std::uint8_t> bytes) {
  FaultSteps steps(m_faults, FileStep::Write);
  const bytes::IoResult written = bytes::WriteAll(m_fd, bytes, &steps);
  m_written += written.Done;
  if (written.Error != 0) throw FileFault{WriteFaultCode(written.Error), written.Error};
  StartWriteback();
}

void FileReplacer::CopyFrom(TagFile& source, std::uint64_t pos, std::uint64_t count) {
  while (count > 0 && m_kernelCopy) {
    if (m_faults != nullptr) {
      if (const int err = m_faults->Ask(FileStep::Write); err != 0) throw FileFault{WriteFaultCode(err), err};
    }
    loff_t inPos = static_cast<loff_t>(pos);
    const std::size_t run = static_cast<std::size_t>(std::min<std::uint64_t>(count, KernelCopyRun));
    const ssize_t copied = ::copy_file_range(source.Descriptor(), &inPos, m_fd, nullptr, run, 0);
    if (copied < 0) {
      if (errno == EINTR) continue;
      // Not offered here (old kernel, other file system, special file): the
      // buffered copy below does the same work.
      if (errno == ENOSYS || errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP || errno == EBADF ||
          errno == EPERM) {
        m_kernelCopy = false;
        break;
      }
      throw FileFault{WriteFaultCode(errno), errno};
    }
    if (copied == 0) throw FileFault{FileFaultCode::Read, 0}; // the source ended early: it shrank under us
    // The copied pages of the file about to be replaced are dropped as the
    // copy goes, while the disk is busy with the writes started below; left
    // in the cache, they would all be released at the end, when the renamed-
    // over file goes, with nothing left to overlap.
    (void)::posix_fadvise(source.Descriptor(), static_cast<off_t>(pos), static_cast<off_t>(copied),
                          POSIX_FADV_DONTNEED);
    pos += static_cast<std::uint64_t>(copied);
    count -= static_cast<std::uint64_t>(copied);
    m_written += static_cast<std::uint64_t>(copied);
    if (m_faults != nullptr) m_faults->CountWritten(static_cast<std::uint64_t>(copied));
    StartWriteback();
  }
  if (count > 0) CopyThroughBuffer(source, pos, count);
}

void FileReplacer::CopyThroughBuffer(TagFile& source, std::uint64_t pos, std::uint64_t count) {
  std::array<std::uint8_t, CopyBufferSize> buffer{};
  while (count > 0) {
    const std::size_t run = static_cast<std::size_t>(std::min<std::uint64_t>(count, buffer.size()));
    source.ReadExactAt(pos, std::span(buffer.data(), run));
    Write(std::span<const std::uint8_t>(buffer.data(), run));
    pos += run;
    count -= run;
  }
}

// Starts the disk writes of what the file holds so far without waiting for
// them, so that they overlap the rest of the copy and the flush in Commit waits
// only for the last run, instead of the whole file reaching the disk after the
// copy. Only a hint: the answer is not needed, since a write that fails on the
// way is reported by the fsync of Commit all the same.
void FileReplacer::StartWriteback() {
  if (m_written - m_writebackFrom < WritebackRun) return;
  (void)::sync_file_range(m_fd, static_cast<off_t>(m_writebackFrom), static_cast<off_t>(m_written - m_writebackFrom),
                          SYNC_FILE_RANGE_WRITE);
  m_writebackFrom = m_written;
}

void FileReplacer::Commit(const struct stat& original) {
  if (m_faults != nullptr) {
    if (const int err = m_faults->Ask(FileStep::Sync); err != 0) throw FileFault{WriteFaultCode(err), err};
  }
  SaveBatch* const batch = SaveBatch::Active();
  if (batch == nullptr && ::fsync(m_fd) != 0) throw FileFault{WriteFaultCode(errno), errno};

  // The owner first: a change of owner may clear set-user-ID bits, which the
  // mode below then restores. Giving a file away needs privileges the user
  // usually lacks; the file then belongs to the user who saved it.
  struct stat temp {};
  if (::fstat(m_fd, &temp) != 0) throw FileFault{WriteFaultCode(errno), errno};
  if (temp.st_uid != original.st_uid || temp.st_gid != original.st_gid) {
    if (::fchown(m_fd, original.st_uid, original.st_gid) != 0)
      (void)::fchown(m_fd, static_cast<uid_t>(-1), original.st_gid);
  }
  const mode_t wanted = original.st_mode & 07777;
  if (::fchmod(m_fd, wanted) != 0) {
    // Some file systems (FAT) keep one mode for every file and refuse a change;
    // that is no failure when the mode is already the original's.
    const int err = errno;
    if (::fstat(m_fd, &temp) != 0 || (temp.st_mode & 07777) != wanted) throw FileFault{WriteFaultCode(err), err};
  }

  if (batch != nullptr) {
    // The batch flushes and renames it together with the others.
    batch->AddReplacement(m_fd, m_tempPath, m_target);
    m_fd = -1;
    m_committed = true;
    return;
  }

  if (m_faults != nullptr) {
    if (const int err = m_faults->Ask(FileStep::Rename); err != 0) throw FileFault{WriteFaultCode(err), err};
  }
  if (::rename(m_tempPath.c_str(), m_target.c_str()) != 0) throw FileFault{WriteFaultCode(errno), errno};
  m_committed = true;

  // Make the rename itself durable. The new file is in place whatever this
  // answers, so a failure here is not reported as a failed save.
  std::filesystem::path folder = m_target.parent_path();
  if (folder.empty()) folder = ".";
  const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    (void)::fsync(dirFd);
    ::close(dirFd);
  }
}
