#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// Whole transfers over a POSIX descriptor. read(), write() and their
// positioned forms may move fewer bytes than asked, or none when a signal
// arrives first (EINTR); every caller wants all of them or a reason why not.
// These loops are the one place that goes on after a short transfer and
// retries an interrupted call.
//
// A write that takes none of a non-empty rest is an error, ENOSPC: the
// kernel gives 0 only when nothing more fits (a full device behind some file
// systems, a pipe or FUSE server that accepts nothing), and calling again
// would spin without end. ENOSPC says so in the user's words ("No space left
// on device") and is reported like any failed write. A read that gives none
// is the end of the file: no error, fewer bytes done.

namespace bytes {

// What a transfer did: Done bytes moved, and the errno of the call that
// stopped it (0: it was not stopped by an error). A write is complete when
// Error is 0; a read with Error 0 and Done short of the size met the end of
// the file. Error is left in errno as well, for callers that chain further
// calls before they look.
struct IoResult {
  std::size_t Done = 0;
  int Error = 0;
};

// Watches a transfer one system call at a time, for the callers that count
// what they write or let a test inject a failure. Before is called ahead of
// each call (an interrupted one included) and answers 0 to go on or an errno
// the transfer then stops with instead of making the call; Moved is told what
// each call moved.
class IoSteps {
public:
  virtual int Before() = 0;
  virtual void Moved(std::size_t count) = 0;

protected:
  ~IoSteps() = default;
};

// All of bytes at the descriptor's position (write) or at offset (pwrite).
// An offset past what the system's file offsets hold is EFBIG.
IoResult WriteAll(int fd, std::span<const std::uint8_t> bytes, IoSteps* steps = nullptr);
IoResult WriteAll(int fd, std::string_view text, IoSteps* steps = nullptr);
IoResult PwriteAll(int fd, std::span<const std::uint8_t> bytes, std::uint64_t offset, IoSteps* steps = nullptr);

// Fills out from the descriptor's position (read) or from offset (pread),
// fewer bytes only at the end of the file. An offset past what the system's
// file offsets hold reads as the end of the file, as any offset past the end
// does.
IoResult ReadAll(int fd, std::span<std::uint8_t> out, IoSteps* steps = nullptr);
IoResult PreadAll(int fd, std::span<std::uint8_t> out, std::uint64_t offset, IoSteps* steps = nullptr);

// The whole of a regular file, from its start to the size it has now (fewer
// bytes when it shrinks meanwhile), whatever the descriptor's position. Error
// is fstat's or the read's; text then holds what was read before it.
IoResult ReadWholeFile(int fd, std::string& text);

} // namespace bytes
