#pragma once

#include "bytes/FileIo.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>

#include <sys/stat.h>

// The file under one load or save, opened with POSIX calls. Every failure is
// raised as a FileFault carrying the error code of the result word it becomes
// (0x01 open, 0x03 read, 0x04 write, 0x05 device input/output error); the load
// and the save catch it and report it. The descriptor is closed on destruction.

struct FileFault {
  std::uint8_t Code; // error byte of the result word
  int Errno;         // the system's error number, 0 for a short read
};

namespace FileFaultCode {
inline constexpr std::uint8_t Open = 0x01;
inline constexpr std::uint8_t Read = 0x03;
inline constexpr std::uint8_t Write = 0x04;
inline constexpr std::uint8_t Io = 0x05;
} // namespace FileFaultCode

// A test seam: the hook is asked before each system call that reads, writes,
// flushes or renames during a load or save, with the number of bytes written so
// far; a non-zero answer is an errno value with which that call
// then fails, as a full disk (ENOSPC) or a failing device (EIO) would.
enum class FileStep { Read, Write, Sync, Rename };
using FileFaultHook = std::function<int(FileStep step, std::uint64_t bytesWritten)>;

// Calls the hook if there is one; raises the fault it asks for.
class FaultPoint {
public:
  explicit FaultPoint(const FileFaultHook* hook) : m_hook(hook) {}
  // Returns the errno the hook asks for (0: go on).
  int Ask(FileStep step) const;
  void CountWritten(std::uint64_t bytes) { m_written += bytes; }
  std::uint64_t Written() const { return m_written; }

private:
  const FileFaultHook* m_hook;
  std::uint64_t m_written = 0;
};

// The fault point as the whole-transfer loops ask it: before each read or
// write call, and counting what each write moved.
class FaultSteps final : public bytes::IoSteps {
public:
  FaultSteps(FaultPoint* faults, FileStep step) : m_faults(faults), m_step(step) {}
  int Before() override { return m_faults != nullptr ? m_faults->Ask(m_step) : 0; }
  void Moved(std::size_t count) override {
    if (m_faults != nullptr && m_step == FileStep::Write) m_faults->CountWritten(count);
  }

private:
  FaultPoint* m_faults;
  FileStep m_step;
};

// The fault code a failed read, write or flush with this errno is reported by.
std::uint8_t ReadFaultCode(int err);
std::uint8_t WriteFaultCode(int err);

class TagFile {
public:
  enum class Mode { Read, ReadWrite };

  // Opens a regular file. For writing, a symbolic link is not followed: a save
  // never writes through a link. Raises FileFault (code 0x01) on failure.
  TagFile(const std::filesystem::path& path, Mode mode, FaultPoint* faults = nullptr);
  // A file already read whole, for reading only: status is what fstat gave for
  // it, bytes its content; both must outlive the object.
  TagFile(std::span<const std::uint8_t> bytes, const struct stat& status, FaultPoint* faults = nullptr);
  ~TagFile();
  TagFile(const TagFile&) = delete;
  TagFile& operator=(const TagFile&) = delete;

  int Descriptor() const { return m_fd; }
  const struct stat& Stat() const { return m_stat; }
  std::uint64_t Size() const;

  // Reads up to out.size() bytes at pos; fewer only at the end of the file.
  std::size_t ReadAt(std::uint64_t pos, std::span<std::uint8_t> out);
  // Reads exactly out.size() bytes at pos; a short read is a read fault (0x03).
  void ReadExactAt(std::uint64_t pos, std::span<std::uint8_t> out);
  void WriteAt(std::uint64_t pos, std::span<const std::uint8_t> bytes);
  void Sync();

private:
  int m_fd = -1;
  struct stat m_stat {};
  FaultPoint* m_faults;
  bool m_inMemory = false;
  std::span<const std::uint8_t> m_bytes;
};
