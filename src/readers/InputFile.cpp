/*
 * Gives the header readers positioned reads over either an open regular file or a span of bytes in
 * memory, with the same results for both. Open and OpenBuffer each drop whatever was open before
 * and set m_size. ReadAt is the single reading path, and ReadZeroFilled and ReadExactly build
 * their buffers on it, so a short read or a read error looks the same from either source.
 */
#include "readers/InputFile.h"

#include "bytes/FileIo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>

InputFile::~InputFile() {
  if (m_fd >= 0) ::close(m_fd);
}

bool InputFile::Open(const std::filesystem::path& path, std::error_code& ec) {
  // A second Open first closes the earlier descriptor and clears the memory view, so a failed
  // reopen leaves nothing open rather than the old file.
  if (m_fd >= 0) {
    ::close(m_fd);
    m_fd = -1;
  }
  m_size = 0;
  m_inMemory = false;
  m_bytes = {};
  // O_NONBLOCK only so that opening a FIFO cannot hang; it is refused below.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    ec = std::error_code(errno, std::generic_category());
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    // When fstat itself fails, st stays zeroed, S_ISDIR is false and the reason given is EINVAL.
    ec = std::error_code(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, std::generic_category());
    ::close(fd);
    return false;
  }
  // O_NONBLOCK is dropped only once the file is known to be regular, so later preads block
  // normally; if F_GETFL fails the flag is left as it was.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  m_fd = fd;
  m_size = static_cast<std::int64_t>(st.st_size);
  ec.clear();
  return true;
}

void InputFile::OpenOrThrow(const std::filesystem::path& path) {
  std::error_code ec;
  if (!Open(path, ec)) throw std::filesystem::filesystem_error("Cannot open file", path, ec);
}

void InputFile::OpenBuffer(std::span<const std::uint8_t> bytes) {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  m_inMemory = true;
  m_bytes = bytes;
  m_size = static_cast<std::int64_t>(bytes.size());
}

std::optional<std::size_t> InputFile::ReadAt(std::int64_t pos, std::span<std::uint8_t> out) const {
  if (pos < 0) return std::nullopt;
  if (m_inMemory) {
    if (pos >= m_size) return std::size_t{0};
    const auto count = std::min(out.size(), static_cast<std::size_t>(m_size - pos));
    std::copy_n(m_bytes.begin() + pos, count, out.begin());
    return count;
  }
  if (m_fd < 0) return std::nullopt;
  const bytes::IoResult read = bytes::PreadAll(m_fd, out, static_cast<std::uint64_t>(pos));
  if (read.Error != 0) return std::nullopt;
  return read.Done;
}

std::optional<std::vector<std::uint8_t>> InputFile::ReadZeroFilled(std::int64_t pos, std::size_t count) const {
  std::vector<std::uint8_t> buffer(count, 0);
  // At or past the end nothing is read and the buffer stays all zeros; a short read leaves its
  // tail zero the same way.
  if (pos >= m_size) return buffer;
  if (!ReadAt(pos, buffer)) return std::nullopt;
  return buffer;
}

std::optional<std::vector<std::uint8_t>> InputFile::ReadExactly(std::int64_t pos, std::size_t count) const {
  if (pos < 0 || pos > m_size || static_cast<std::uint64_t>(m_size - pos) < count) return std::nullopt;
  std::vector<std::uint8_t> buffer(count, 0);
  const auto got = ReadAt(pos, buffer);
  if (!got || *got != count) return std::nullopt;
  return buffer;
}
