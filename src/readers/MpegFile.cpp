/*
 * Reads a regular file, or a span of bytes in memory, through one reusable window of bytes. Open
 * refuses anything but regular files and records the size and packed modification time, and
 * OpenBuffer records them for the bytes in memory. View, ViewFrom and Peek return spans into the
 * window and call Fill to read it anew from pos when the bytes asked for are not already held. In
 * memory the same calls take subspans of the buffer, capped at the window size. Every refill
 * overwrites the window, so an earlier span then shows the new bytes.
 */
#include "readers/MpegFile.h"

#include "bytes/FileIo.h"

#include <algorithm>
#include <cerrno>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// MS-DOS date and time: bits 31..25 years since 1980, 24..21 month, 20..16 day,
// 15..11 hours, 10..5 minutes, 4..0 seconds / 2.
std::int32_t MpegFile::PackDosDateTime(std::time_t time) {
  std::tm local{};
  if (localtime_r(&time, &local) == nullptr) return -1;
  const int year = local.tm_year + 1900;
  // Too early a year becomes 1980-01-01: month 1 at bit 21 and day 1 at bit 16, with the year
  // field 0.
  if (year < 1980) return (1 << 21) | (1 << 16); // 1980-01-01 00:00
  // 2107 is 1980 + 127, the largest value the 7-bit year field holds, so later times become its
  // last even second.
  if (year > 2107) {
    local = std::tm{};
    local.tm_year = 2107 - 1900;
    local.tm_mon = 11;
    local.tm_mday = 31;
    local.tm_hour = 23;
    local.tm_min = 59;
    local.tm_sec = 58;
  }
  // Example: 2024-03-05 14:30:41 packs year 44, month 3, day 5, hour 14, minute 30 and 20 (41 / 2,
  // truncated) into their fields.
  const auto packed = (static_cast<std::uint32_t>(local.tm_year + 1900 - 1980) << 25) |
                      (static_cast<std::uint32_t>(local.tm_mon + 1) << 21) |
                      (static_cast<std::uint32_t>(local.tm_mday) << 16) |
                      (static_cast<std::uint32_t>(local.tm_hour) << 11) |
                      (static_cast<std::uint32_t>(local.tm_min) << 5) | (static_cast<std::uint32_t>(local.tm_sec) / 2);
  // From 2044 on, bit 31 is set and the result is negative. No packed date can equal -1, because
  // the month is at most 12.
  return static_cast<std::int32_t>(packed);
}

// A window of at least 4096 bytes lets Peek's 4 KiB least read fit, since Fill caps every read at
// the window size.
MpegFile::MpegFile(std::size_t windowSize) : m_windowSize(std::max<std::size_t>(windowSize, 4096)) {}

MpegFile::~MpegFile() { Close(); }

int MpegFile::Open(const std::filesystem::path& path) {
  Close();
  // O_NONBLOCK keeps the open of a pipe from waiting for a writer; such files
  // are refused below anyway.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    return error;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  }
  m_fd = fd;
  m_size = static_cast<std::int64_t>(st.st_size);
  m_dosDateTime = PackDosDateTime(st.st_mtime);
  m_base = 0;
  m_filled = 0;
  return 0;
}

void MpegFile::OpenBuffer(std::span<const std::uint8_t> bytes, std::int32_t dosDateTime) {
  Close();
  m_inMemory = true;
  m_bytes = bytes;
  m_size = static_cast<std::int64_t>(bytes.size());
  m_dosDateTime = dosDateTime;
}

void MpegFile::Close() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  m_inMemory = false;
  m_bytes = {};
  m_size = 0;
  m_dosDateTime = -1;
  m_base = 0;
  m_filled = 0;
}

bool MpegFile::Fill(std::int64_t pos, std::size_t most) {
  // m_filled is zeroed before the read, so after a failed read no old bytes count as held at the
  // new base.
  m_base = pos;
  m_filled = 0;
  const auto wanted = static_cast<std::size_t>(
      std::min<std::int64_t>(static_cast<std::int64_t>(std::min(most, m_windowSize)), m_size - pos));
  // wanted never exceeds min(window size, file size), so allocating that much once covers every
  // later fill.
  if (m_allocated < wanted) {
    m_allocated = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(m_windowSize), m_size));
    m_window = std::make_unique_for_overwrite<std::uint8_t[]>(m_allocated);
  }
  // Fewer bytes than wanted: the file is shorter than when it was opened.
  const bytes::IoResult read =
      bytes::PreadAll(m_fd, std::span(m_window.get(), wanted), static_cast<std::uint64_t>(pos));
  // A short read counts as failure, because the file no longer holds the size recorded at Open.
  if (read.Error != 0 || read.Done != wanted) return false;
  m_filled = wanted;
  return true;
}

std::optional<std::span<const std::uint8_t>> MpegFile::View(std::int64_t pos, std::size_t len) {
  if (!IsOpen() || pos < 0) return std::nullopt;
  if (pos >= m_size) return std::span<const std::uint8_t>{};
  len = std::min(len, m_windowSize);
  if (m_inMemory)
    return m_bytes.subspan(static_cast<std::size_t>(pos), std::min(len, static_cast<std::size_t>(m_size - pos)));
  const auto available = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(len), m_size - pos));
  // Example: base 1000, 4096 bytes filled, View(5000, 200) gives an offset of 4000, and 4000 + 200
  // > 4096, so the window is read anew from 5000.
  const bool inside = pos >= m_base && pos - m_base <= static_cast<std::int64_t>(m_filled) &&
                      static_cast<std::size_t>(pos - m_base) + available <= m_filled;
  if (!inside && !Fill(pos, m_windowSize)) return std::nullopt;
  return std::span<const std::uint8_t>(m_window.get() + (pos - m_base), available);
}

std::optional<std::span<const std::uint8_t>> MpegFile::ViewFrom(std::int64_t pos) {
  if (!IsOpen() || pos < 0) return std::nullopt;
  if (pos >= m_size) return std::span<const std::uint8_t>{};
  // The window's worth from pos, as a file would give it.
  if (m_inMemory)
    return m_bytes.subspan(static_cast<std::size_t>(pos),
                           std::min(m_windowSize, static_cast<std::size_t>(m_size - pos)));
  // pos must lie strictly inside the filled bytes, since an empty remainder would read as the end
  // of the file.
  const bool inside = pos >= m_base && pos - m_base < static_cast<std::int64_t>(m_filled);
  if (!inside && !Fill(pos, m_windowSize)) return std::nullopt;
  const auto offset = static_cast<std::size_t>(pos - m_base);
  return std::span<const std::uint8_t>(m_window.get() + offset, m_filled - offset);
}

std::optional<std::span<const std::uint8_t>> MpegFile::Peek(std::int64_t pos, std::size_t len) {
  if (!IsOpen() || pos < 0) return std::nullopt;
  if (pos >= m_size) return std::span<const std::uint8_t>{};
  if (m_inMemory) return View(pos, len);
  len = std::min(len, m_windowSize);
  const auto available = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(len), m_size - pos));
  const bool inside = pos >= m_base && pos - m_base <= static_cast<std::int64_t>(m_filled) &&
                      static_cast<std::size_t>(pos - m_base) + available <= m_filled;
  constexpr std::size_t kLeast = 4096;
  // Only max(len, 4096) bytes are read, and Fill caps that at the window size.
  if (!inside && !Fill(pos, std::max(len, kLeast))) return std::nullopt;
  return std::span<const std::uint8_t>(m_window.get() + (pos - m_base), available);
}
