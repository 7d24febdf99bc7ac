/*
 * Wraps the one file a load or save works on, either as a descriptor opened with POSIX calls or as
 * bytes already read whole, and turns every failure into a FileFault whose code becomes the error
 * byte of the result. Descriptor reads and writes go through the whole-transfer loops with a
 * FaultSteps that asks the optional FaultPoint before each call, while the in-memory read and Sync
 * ask it directly. The descriptor opened by the path constructor is closed on destruction.
 */
#include "id3v2/TagFile.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

int FaultPoint::Ask(FileStep step) const {
  // A null hook pointer and an empty std::function both mean go on; the hook also receives the
  // bytes written so far, as CountWritten summed them.
  if (m_hook == nullptr || !*m_hook) return 0;
  return (*m_hook)(step, m_written);
}

// EIO becomes 0x05 in either direction; any other errno becomes 0x03 for reads and 0x04 for writes
// and flushes.
std::uint8_t ReadFaultCode(int err) { return err == EIO ? FileFaultCode::Io : FileFaultCode::Read; }

std::uint8_t WriteFaultCode(int err) { return err == EIO ? FileFaultCode::Io : FileFaultCode::Write; }

TagFile::TagFile(const std::filesystem::path& path, Mode mode, FaultPoint* faults) : m_faults(faults) {
  // O_NONBLOCK keeps a FIFO given by name from blocking the open; it is refused
  // below with every other kind of file that is not a regular one.
  int flags = O_CLOEXEC | O_NONBLOCK;
  // Reading follows symbolic links; writing adds O_NOFOLLOW, so a link as the last path part makes
  // the open fail instead.
  flags |= mode == Mode::Read ? O_RDONLY : (O_RDWR | O_NOFOLLOW);
  do {
    m_fd = ::open(path.c_str(), flags);
  } while (m_fd < 0 && errno == EINTR);
  if (m_fd < 0) throw FileFault{FileFaultCode::Open, errno};
  // A directory, FIFO or device can open but is refused here; errno is saved before close can
  // change it.
  if (::fstat(m_fd, &m_stat) != 0 || !S_ISREG(m_stat.st_mode)) {
    const int err = errno;
    ::close(m_fd);
    m_fd = -1;
    throw FileFault{FileFaultCode::Open, err};
  }
}

TagFile::TagFile(std::span<const std::uint8_t> bytes, const struct stat& status, FaultPoint* faults)
    : m_stat(status), m_faults(faults), m_inMemory(true), m_bytes(bytes) {}

TagFile::~TagFile() {
  if (m_fd >= 0) ::close(m_fd);
}

std::uint64_t TagFile::Size() const {
  // Size asks fstat again instead of using m_stat, so the file's current length is reported.
  if (m_inMemory) return m_bytes.size();
  struct stat now {};
  if (::fstat(m_fd, &now) != 0) throw FileFault{ReadFaultCode(errno), errno};
  return static_cast<std::uint64_t>(now.st_size);
}

std::size_t TagFile::ReadAt(std::uint64_t pos, std::span<std::uint8_t> out) {
  if (m_inMemory) {
    // The in-memory read still asks the hook once per call, so a test can fail it as it would a
    // real read.
    if (const int err = m_faults != nullptr ? m_faults->Ask(FileStep::Read) : 0; err != 0)
      throw FileFault{ReadFaultCode(err), err};
    if (pos >= m_bytes.size()) return 0;
    // With 100 bytes, pos 90 and a 32-byte out, count is 10.
    const std::size_t count = std::min<std::size_t>(out.size(), m_bytes.size() - static_cast<std::size_t>(pos));
    std::copy_n(m_bytes.begin() + static_cast<std::ptrdiff_t>(pos), count, out.begin());
    return count;
  }
  FaultSteps steps(m_faults, FileStep::Read);
  const bytes::IoResult read = bytes::PreadAll(m_fd, out, pos, &steps);
  if (read.Error != 0) throw FileFault{ReadFaultCode(read.Error), read.Error};
  return read.Done;
}

void TagFile::ReadExactAt(std::uint64_t pos, std::span<std::uint8_t> out) {
  // A short read carries Errno 0, which ReplaceTagRegion reports as the file ending early.
  if (ReadAt(pos, out) != out.size()) throw FileFault{FileFaultCode::Read, 0};
}

void TagFile::WriteAt(std::uint64_t pos, std::span<const std::uint8_t> bytes) {
  FaultSteps steps(m_faults, FileStep::Write);
  if (const int err = bytes::PwriteAll(m_fd, bytes, pos, &steps).Error; err != 0)
    throw FileFault{WriteFaultCode(err), err};
}

void TagFile::Sync() {
  // The hook is asked before fdatasync, and a fault it asks for uses the write code.
  if (m_faults != nullptr) {
    if (const int err = m_faults->Ask(FileStep::Sync); err != 0) throw FileFault{WriteFaultCode(err), err};
  }
  if (::fdatasync(m_fd) != 0) throw FileFault{WriteFaultCode(errno), errno};
}
