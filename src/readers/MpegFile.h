#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

// A regular file opened for reading and read through a window of bytes, so that
// byte-wise work costs no system call per byte and a large file never has to be
// held in memory at once. Views returned by View() stay valid until the next call.
class MpegFile {
public:
  explicit MpegFile(std::size_t windowSize = 64 * 1024);
  ~MpegFile();
  MpegFile(const MpegFile&) = delete;
  MpegFile& operator=(const MpegFile&) = delete;

  // 0 on success, else the errno of the failure. Only regular files are opened:
  // a folder gives EISDIR, a device or pipe EINVAL (reading one could block or
  // never end).
  int Open(const std::filesystem::path& path);
  // Reads from bytes in memory, with the same results as a file holding them
  // and the given modification time. The bytes must outlive the reads.
  void OpenBuffer(std::span<const std::uint8_t> bytes, std::int32_t dosDateTime);
  void Close();
  bool IsOpen() const { return m_fd >= 0 || m_inMemory; }

  // Size and modification time as they were at Open().
  std::int64_t Size() const { return m_size; }
  // The modification time as a packed DOS date-time in local time (years
  // clamped to 1980..2107); -1 when it cannot be had.
  std::int32_t DosDateTime() const { return m_dosDateTime; }
  // A modification time packed as DosDateTime() gives it.
  static std::int32_t PackDosDateTime(std::time_t time);

  // The bytes [pos, pos + len), len at most the window size. Shorter when the
  // file ends first (empty at or past the end); nullopt when reading fails or the
  // file has shrunk since Open().
  std::optional<std::span<const std::uint8_t>> View(std::int64_t pos, std::size_t len);

  // The bytes from pos on that are at hand: the rest of the current window when
  // it holds pos, else a new window from pos. Empty at or past the end; nullopt
  // as for View().
  std::optional<std::span<const std::uint8_t>> ViewFrom(std::int64_t pos);

  // As View(), but a window that must be read anew is read only as far as
  // needed (at least 4 KiB): for scattered looks at a large file, where reading
  // a whole window at each would cost more than the look.
  std::optional<std::span<const std::uint8_t>> Peek(std::int64_t pos, std::size_t len);

  std::size_t WindowSize() const { return m_windowSize; }

private:
  bool Fill(std::int64_t pos, std::size_t most);

  int m_fd = -1;
  bool m_inMemory = false;
  std::span<const std::uint8_t> m_bytes;
  std::int64_t m_size = 0;
  std::int32_t m_dosDateTime = -1;
  // The window is allocated at its first fill, no larger than the file needs
  // and without clearing it: a small file must not pay for a large window.
  std::size_t m_windowSize = 0;
  std::unique_ptr<std::uint8_t[]> m_window;
  std::size_t m_allocated = 0;
  std::int64_t m_base = 0;
  std::size_t m_filled = 0;
};
