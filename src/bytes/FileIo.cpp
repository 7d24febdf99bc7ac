#include "bytes/FileIo.h"

#include <cerrno>
#include <limits>

#include <sys/stat.h>
#include <unistd.h>

namespace bytes {

namespace {

constexpr std::uint64_t kMaxOffset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());

// True when the byte at offset + done can be addressed with an off_t.
bool Addressable(std::uint64_t offset, std::size_t done) { return offset <= kMaxOffset && done <= kMaxOffset - offset; }

IoResult Stop(std::size_t done, int err) {
  errno = err;
  return {done, err};
}

// The loop of every transfer: call(done) moves part of the rest, the steps
// are asked before each call and told what it moved. A call that moves
// nothing ends a read (the end of the file) and fails a write (see the
// header).
template <typename Call>
IoResult Transfer(std::size_t size, bool writing, IoSteps* steps, Call call) {
  std::size_t done = 0;
  while (done < size) {
    if (steps != nullptr) {
      if (const int err = steps->Before(); err != 0) return Stop(done, err);
    }
    const ssize_t n = call(done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Stop(done, errno);
    }
    if (n == 0) {
      if (writing) return Stop(done, ENOSPC);
      break;
    }
    done += static_cast<std::size_t>(n);
    if (steps != nullptr) steps->Moved(static_cast<std::size_t>(n));
  }
  return {done, 0};
}

} // namespace

IoResult WriteAll(int fd, std::span<const std::uint8_t> bytes, IoSteps* steps) {
  return Transfer(bytes.size(), true, steps,
                  [&](std::size_t done) { return ::write(fd, bytes.data() + done, bytes.size() - done); });
}

IoResult WriteAll(int fd, std::string_view text, IoSteps* steps) {
  return WriteAll(fd, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), steps);
}

IoResult PwriteAll(int fd, std::span<const std::uint8_t> bytes, std::uint64_t offset, IoSteps* steps) {
  return Transfer(bytes.size(), true, steps, [&](std::size_t done) -> ssize_t {
    if (!Addressable(offset, done)) {
      errno = EFBIG;
      return -1;
    }
    return ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
  });
}

IoResult ReadAll(int fd, std::span<std::uint8_t> out, IoSteps* steps) {
  return Transfer(out.size(), false, steps,
                  [&](std::size_t done) { return ::read(fd, out.data() + done, out.size() - done); });
}

IoResult PreadAll(int fd, std::span<std::uint8_t> out, std::uint64_t offset, IoSteps* steps) {
  return Transfer(out.size(), false, steps, [&](std::size_t done) -> ssize_t {
    if (!Addressable(offset, done)) return 0;
    return ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
  });
}

IoResult ReadWholeFile(int fd, std::string& text) {
  text.clear();
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Stop(0, errno);
  text.resize(static_cast<std::size_t>(st.st_size));
  const IoResult result = PreadAll(fd, std::span(reinterpret_cast<std::uint8_t*>(text.data()), text.size()), 0);
  text.resize(result.Done);
  if (result.Error != 0) errno = result.Error;
  return result;
}

} // namespace bytes
