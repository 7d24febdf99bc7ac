#include "id3v2/TagFile.h"

#include <cerrno>
#include <limits>

#include <fcntl.h>
#include <unistd.h>

int FaultPoint::Ask(FileStep step) const {
  if (m_hook == nullptr || !*m_hook)
    return 0;
  return (*m_hook)(step, m_written);
}

std::uint8_t ReadFaultCode(int err) { return err == EIO ? FileFaultCode::Io : FileFaultCode::Read; }

std::uint8_t WriteFaultCode(int err) { return err == EIO ? FileFaultCode::Io : FileFaultCode::Write; }

TagFile::TagFile(const std::filesystem::path& path, Mode mode, FaultPoint* faults) : m_faults(faults) {
  // O_NONBLOCK keeps a FIFO given by name from blocking the open; it is refused
  // below with every other kind of file that is not a regular one.
  int flags = O_CLOEXEC | O_NONBLOCK;
  flags |= mode == Mode::Read ? O_RDONLY : (O_RDWR | O_NOFOLLOW);
  do {
    m_fd = ::open(path.c_str(), flags);
  } while (m_fd < 0 && errno == EINTR);
  if (m_fd < 0)
    throw FileFault{FileFaultCode::Open, errno};
  if (::fstat(m_fd, &m_stat) != 0 || !S_ISREG(m_stat.st_mode)) {
    const int err = errno;
    ::close(m_fd);
    m_fd = -1;
    throw FileFault{FileFaultCode::Open, err};
  }
}

TagFile::~TagFile() {
  if (m_fd >= 0)
    ::close(m_fd);
}

std::uint64_t TagFile::Size() const {
  struct stat now {};
  if (::fstat(m_fd, &now) != 0)
    throw FileFault{ReadFaultCode(errno), errno};
  return static_cast<std::uint64_t>(now.st_size);
}

std::size_t TagFile::ReadAt(std::uint64_t pos, std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    if (m_faults != nullptr) {
      if (const int err = m_faults->Ask(FileStep::Read); err != 0)
        throw FileFault{ReadFaultCode(err), err};
    }
    if (pos + done > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
      break;
    const ssize_t got = ::pread(m_fd, out.data() + done, out.size() - done, static_cast<off_t>(pos + done));
    if (got < 0) {
      if (errno == EINTR)
        continue;
      throw FileFault{ReadFaultCode(errno), errno};
    }
    if (got == 0)
      break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

void TagFile::ReadExactAt(std::uint64_t pos, std::span<std::uint8_t> out) {
  if (ReadAt(pos, out) != out.size())
    throw FileFault{FileFaultCode::Read, 0};
}

void TagFile::WriteAt(std::uint64_t pos, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    if (m_faults != nullptr) {
      if (const int err = m_faults->Ask(FileStep::Write); err != 0)
        throw FileFault{WriteFaultCode(err), err};
    }
    const ssize_t put = ::pwrite(m_fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(pos + done));
    if (put < 0) {
      if (errno == EINTR)
        continue;
      throw FileFault{WriteFaultCode(errno), errno};
    }
    if (put == 0)
      throw FileFault{FileFaultCode::Write, ENOSPC};
    done += static_cast<std::size_t>(put);
    if (m_faults != nullptr)
      m_faults->CountWritten(static_cast<std::uint64_t>(put));
  }
}

void TagFile::Sync() {
  if (m_faults != nullptr) {
    if (const int err = m_faults->Ask(FileStep::Sync); err != 0)
      throw FileFault{WriteFaultCode(err), err};
  }
  if (::fdatasync(m_fd) != 0)
    throw FileFault{WriteFaultCode(errno), errno};
}
