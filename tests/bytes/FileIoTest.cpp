#include "bytes/FileIo.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

// The test program is linked with --wrap for write, pwrite, read and pread
// (tests/bytes/CMakeLists.txt): a call on the scripted descriptor takes its
// next step from the script, so that short transfers, interrupted calls and a
// write that takes nothing happen exactly when a case wants them. Every other
// call, and a scripted one once the script is used up, goes to the system.

namespace {

// One call's outcome: fails with Errno when it is not 0, else moves at most
// Limit bytes (0: none, without calling the system).
struct Step {
  int Errno = 0;
  std::size_t Limit = 0;
};

Step Fail(int err) { return {err, 0}; }
Step Take(std::size_t limit) { return {0, limit}; }

int g_scriptedFd = -1;
std::deque<Step> g_script;
int g_calls = 0;

// The step for a call of count bytes on fd: false to let the system make it
// unchanged.
bool Scripted(int fd, std::size_t& count, ssize_t& result) {
  if (fd != g_scriptedFd) return false;
  ++g_calls;
  if (g_script.empty()) return false;
  const Step step = g_script.front();
  g_script.pop_front();
  if (step.Errno != 0) {
    errno = step.Errno;
    result = -1;
    return true;
  }
  if (step.Limit == 0) {
    result = 0;
    return true;
  }
  count = std::min(count, step.Limit);
  return false;
}

} // namespace

extern "C" {
ssize_t __real_write(int fd, const void* buf, size_t count);
ssize_t __real_pwrite(int fd, const void* buf, size_t count, off_t offset);
ssize_t __real_read(int fd, void* buf, size_t count);
ssize_t __real_pread(int fd, void* buf, size_t count, off_t offset);

ssize_t __wrap_write(int fd, const void* buf, size_t count) {
  ssize_t result = 0;
  return Scripted(fd, count, result) ? result : __real_write(fd, buf, count);
}
ssize_t __wrap_pwrite(int fd, const void* buf, size_t count, off_t offset) {
  ssize_t result = 0;
  return Scripted(fd, count, result) ? result : __real_pwrite(fd, buf, count, offset);
}
ssize_t __wrap_read(int fd, void* buf, size_t count) {
  ssize_t result = 0;
  return Scripted(fd, count, result) ? result : __real_read(fd, buf, count);
}
ssize_t __wrap_pread(int fd, void* buf, size_t count, off_t offset) {
  ssize_t result = 0;
  return Scripted(fd, count, result) ? result : __real_pread(fd, buf, count, offset);
}
}

namespace {

std::span<const std::uint8_t> Ascii(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string Text(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

// An open scratch file, removed again; the scripted descriptor while it lives.
class ScratchFile {
public:
  explicit ScratchFile(std::string_view contents = {}) {
    std::string pattern = (std::filesystem::temp_directory_path() / "sorvanto-fileio-XXXXXX").string();
    m_fd = ::mkstemp(pattern.data());
    m_path = pattern;
    if (!contents.empty()) {
      EXPECT_EQ(__real_write(m_fd, contents.data(), contents.size()), ssize_t(contents.size()));
    }
    ::lseek(m_fd, 0, SEEK_SET);
    g_scriptedFd = m_fd;
    g_script.clear();
    g_calls = 0;
  }
  ~ScratchFile() {
    g_scriptedFd = -1;
    ::close(m_fd);
    ::unlink(m_path.c_str());
  }
  int Fd() const { return m_fd; }
  std::string Contents() const {
    std::string text(4096, '\0');
    const ssize_t n = __real_pread(m_fd, text.data(), text.size(), 0);
    text.resize(n > 0 ? std::size_t(n) : 0);
    return text;
  }

private:
  int m_fd = -1;
  std::string m_path;
};

constexpr std::string_view kTen = "0123456789";

struct TransferCase {
  const char* Name;
  std::vector<Step> Script;
  std::size_t Done;
  int Error;
  int Calls;
};

std::string CaseName(const testing::TestParamInfo<TransferCase>& info) { return info.param.Name; }

// Ten bytes written with write() and with pwrite() at offset 3 of a file that
// holds "abc": a short write goes on with the rest, an interrupted call is made
// again, a call that takes nothing or fails stops the transfer with what was
// written before it.
class Writes : public testing::TestWithParam<TransferCase> {};

TEST_P(Writes, WriteAllAndPwriteAll) {
  const TransferCase& c = GetParam();
  for (const bool positioned : {false, true}) {
    SCOPED_TRACE(positioned ? "PwriteAll" : "WriteAll");
    ScratchFile file("abc");
    if (!positioned) ::lseek(file.Fd(), 3, SEEK_SET);
    g_script.assign(c.Script.begin(), c.Script.end());
    errno = 0;
    const bytes::IoResult result =
        positioned ? bytes::PwriteAll(file.Fd(), Ascii(kTen), 3) : bytes::WriteAll(file.Fd(), Ascii(kTen));
    EXPECT_EQ(result.Done, c.Done);
    EXPECT_EQ(result.Error, c.Error);
    if (c.Error != 0) {
      EXPECT_EQ(errno, c.Error);
    }
    EXPECT_EQ(g_calls, c.Calls);
    EXPECT_EQ(file.Contents(), "abc" + std::string(kTen.substr(0, c.Done)));
  }
}

INSTANTIATE_TEST_SUITE_P(
    FileIo, Writes,
    testing::Values(TransferCase{"Whole", {}, 10, 0, 1},
                    TransferCase{"ShortWritesGoOn", {Take(3), Take(3), Take(3)}, 10, 0, 4},
                    TransferCase{"InterruptedCallsAreMadeAgain", {Fail(EINTR), Take(4), Fail(EINTR)}, 10, 0, 4},
                    TransferCase{"WriteOfNothingIsNoSpace", {Take(4), Take(0)}, 4, ENOSPC, 2},
                    TransferCase{"ErrorStops", {Take(4), Fail(EIO)}, 4, EIO, 2}),
    CaseName);

// Ten bytes asked of a file that holds them, with read() and with pread() at
// offset 2 of "xy" and the ten: a read that gives nothing is the end of the
// file, not an error, even where the file holds more.
class Reads : public testing::TestWithParam<TransferCase> {};

TEST_P(Reads, ReadAllAndPreadAll) {
  const TransferCase& c = GetParam();
  for (const bool positioned : {false, true}) {
    SCOPED_TRACE(positioned ? "PreadAll" : "ReadAll");
    ScratchFile file("xy" + std::string(kTen));
    ::lseek(file.Fd(), positioned ? 0 : 2, SEEK_SET);
    g_script.assign(c.Script.begin(), c.Script.end());
    std::vector<std::uint8_t> out(10, '-');
    errno = 0;
    const bytes::IoResult result = positioned ? bytes::PreadAll(file.Fd(), out, 2) : bytes::ReadAll(file.Fd(), out);
    EXPECT_EQ(result.Done, c.Done);
    EXPECT_EQ(result.Error, c.Error);
    if (c.Error != 0) {
      EXPECT_EQ(errno, c.Error);
    }
    EXPECT_EQ(g_calls, c.Calls);
    EXPECT_EQ(Text(out).substr(0, c.Done), kTen.substr(0, c.Done));
  }
}

INSTANTIATE_TEST_SUITE_P(
    FileIo, Reads,
    testing::Values(TransferCase{"Whole", {}, 10, 0, 1},
                    TransferCase{"ShortReadsGoOn", {Take(3), Take(3), Take(3)}, 10, 0, 4},
                    TransferCase{"InterruptedCallsAreMadeAgain", {Fail(EINTR), Take(4), Fail(EINTR)}, 10, 0, 4},
                    TransferCase{"ReadOfNothingIsTheEnd", {Take(4), Take(0)}, 4, 0, 2},
                    TransferCase{"ErrorStops", {Take(4), Fail(EIO)}, 4, EIO, 2}),
    CaseName);

TEST(FileIo, ReadPastTheEndGivesWhatThereIs) {
  ScratchFile file(kTen);
  std::vector<std::uint8_t> out(16);
  const bytes::IoResult result = bytes::PreadAll(file.Fd(), out, 6);
  EXPECT_EQ(result.Done, 4u);
  EXPECT_EQ(result.Error, 0);
  EXPECT_EQ(g_calls, 2); // the second call found the end
}

TEST(FileIo, OffsetsBeyondFileOffsets) {
  ScratchFile file(kTen);
  constexpr std::uint64_t kFar = std::uint64_t{std::numeric_limits<off_t>::max()} + 1;
  std::vector<std::uint8_t> out(4);
  const bytes::IoResult read = bytes::PreadAll(file.Fd(), out, kFar);
  EXPECT_EQ(read.Done, 0u);
  EXPECT_EQ(read.Error, 0);
  const bytes::IoResult written = bytes::PwriteAll(file.Fd(), Ascii("abcd"), kFar);
  EXPECT_EQ(written.Done, 0u);
  EXPECT_EQ(written.Error, EFBIG);
  EXPECT_EQ(g_calls, 0);
  EXPECT_EQ(file.Contents(), kTen);
}

// The steps are asked before every call, an interrupted one too, and told
// what each call moved; an errno they answer stops the transfer before the
// call is made.
TEST(FileIo, StepsSeeEveryCallAndCanStopOne) {
  class Recorder final : public bytes::IoSteps {
  public:
    int Before() override { return ++asked == 4 ? ENOSPC : 0; }
    void Moved(std::size_t count) override { moved.push_back(count); }
    int asked = 0;
    std::vector<std::size_t> moved;
  } steps;
  ScratchFile file;
  g_script = {Take(3), Fail(EINTR), Take(2), Take(2)};
  const bytes::IoResult result = bytes::WriteAll(file.Fd(), Ascii(kTen), &steps);
  EXPECT_EQ(result.Done, 5u);
  EXPECT_EQ(result.Error, ENOSPC);
  EXPECT_EQ(steps.asked, 4);
  EXPECT_EQ(steps.moved, (std::vector<std::size_t>{3, 2}));
  EXPECT_EQ(g_calls, 3);
  EXPECT_EQ(file.Contents(), "01234");
}

// The system's own short write: a file size limit lets the first call write
// what fits and fails the next one.
TEST(FileIo, FileSizeLimitWritesWhatFits) {
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  ScratchFile file;
  g_scriptedFd = -1;
  struct rlimit small = old;
  small.rlim_cur = 6;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const bytes::IoResult result = bytes::WriteAll(file.Fd(), Ascii(kTen));
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(result.Done, 6u);
  EXPECT_EQ(result.Error, EFBIG);
  EXPECT_EQ(file.Contents(), "012345");
}

// The system's own short reads: a pipe gives what has arrived so far.
TEST(FileIo, ReadAllWaitsForEveryPieceOfAPipe) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  std::thread writer([&] {
    for (std::string_view piece : {"012", "3456", "789"}) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      (void)bytes::WriteAll(ends[1], piece);
    }
    ::close(ends[1]);
  });
  std::vector<std::uint8_t> out(16);
  const bytes::IoResult result = bytes::ReadAll(ends[0], out);
  writer.join();
  ::close(ends[0]);
  EXPECT_EQ(result.Error, 0);
  EXPECT_EQ(Text(std::span(out).first(result.Done)), kTen);
}

TEST(FileIo, ReadWholeFileReadsFromTheStart) {
  ScratchFile file(kTen);
  ::lseek(file.Fd(), 0, SEEK_END);
  g_script = {Take(4), Fail(EINTR)};
  std::string text = "old";
  const bytes::IoResult result = bytes::ReadWholeFile(file.Fd(), text);
  EXPECT_EQ(result.Error, 0);
  EXPECT_EQ(text, kTen);

  g_script = {Take(4), Fail(EIO)};
  EXPECT_EQ(bytes::ReadWholeFile(file.Fd(), text).Error, EIO);
  EXPECT_EQ(text, "0123"); // what was read before the error

  EXPECT_EQ(bytes::ReadWholeFile(-1, text).Error, EBADF);
  EXPECT_EQ(text, "");
}

} // namespace
