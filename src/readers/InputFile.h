#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <system_error>
#include <vector>

// A regular file opened for reading at absolute positions. The header readers
// touch a few scattered places of a file, so they read exactly those bytes
// (pread) instead of streaming through it.
class InputFile {
public:
  InputFile() = default;
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // False with the reason in ec when the file cannot be opened or is not a
  // regular file (a FIFO would block the caller).
  bool Open(const std::filesystem::path& path, std::error_code& ec);
  // As Open, but raises std::filesystem::filesystem_error: the file-open error
  // that the Ogg reader lets through to its caller.
  void OpenOrThrow(const std::filesystem::path& path);
  // Reads from bytes in memory instead of a file, with the same results as a
  // file holding them. The bytes must outlive the reads.
  void OpenBuffer(std::span<const std::uint8_t> bytes);

  bool IsOpen() const { return m_fd >= 0 || m_inMemory; }
  int Descriptor() const { return m_fd; }
  std::int64_t Size() const { return m_size; }

  // Reads up to out.size() bytes at pos and gives how many were read: fewer at
  // the end of the file, 0 at or past it. nullopt on a read error.
  std::optional<std::size_t> ReadAt(std::int64_t pos, std::span<std::uint8_t> out) const;
  // count bytes at pos with what lies past the end of the file left zero;
  // nullopt on a read error.
  std::optional<std::vector<std::uint8_t>> ReadZeroFilled(std::int64_t pos, std::size_t count) const;
  // Exactly count bytes at pos; nullopt when the file ends first or on a read error.
  std::optional<std::vector<std::uint8_t>> ReadExactly(std::int64_t pos, std::size_t count) const;

private:
  int m_fd = -1;
  std::int64_t m_size = 0;
  bool m_inMemory = false;
  std::span<const std::uint8_t> m_bytes;
};
