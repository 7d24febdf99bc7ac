/*
 * Runs a program as a child process, with pipes for its standard input, output and error plus a
 * close-on-exec report pipe. The constructor forks and learns from the report pipe whether the
 * start failed. Pump moves data through the non-blocking pipes in rounds bounded by a deadline,
 * and WaitForOutput, ReadFor and Finish repeat it. Reap stores the exit status in the result.
 */
#include "support/RunProgram.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace {

constexpr uid_t kNobody = 65534;

// What the child reports through the exec pipe when it cannot run the
// program: the step and its errno.
struct StartFailure {
  int step;
  int error;
};
// Indexed by StartFailure::step: 0 for chdir, 1 for the change of user, 2 for exec.
constexpr const char* kSteps[] = {"working directory", "user nobody", "exec"};

// Starts from this process's environment unless a clean one is asked for, skipping entries without
// '='. Each change then sets or removes its name, e.g. {"A": "1", "PATH": none} adds A=1 and drops
// PATH.
std::vector<std::string> EnvironmentOf(const ProgramRun& run) {
  std::map<std::string, std::string> variables;
  if (!run.cleanEnvironment) {
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      const std::size_t eq = entry.find('=');
      if (eq != std::string::npos) variables[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
  }
  for (const auto& [name, value] : run.environment) {
    if (value)
      variables[name] = *value;
    else
      variables.erase(name);
  }
  std::vector<std::string> entries;
  for (const auto& [name, value] : variables) entries.push_back(name + '=' + value);
  return entries;
}

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

} // namespace

ChildProgram::ChildProgram(const ProgramRun& run) : m_input(run.input) {
  std::vector<std::string> env = EnvironmentOf(run);
  std::vector<char*> argv = {const_cast<char*>(run.program.c_str())};
  for (const std::string& a : run.arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // The child drops to nobody only when the effective user is root; otherwise it runs as this
  // user.
  const bool dropToNobody = run.asNobody && ::geteuid() == 0;

  int in[2], out[2], err[2], report[2];
  // Close-on-exec means a successful exec closes the report pipe's write end. dup2 clears the flag
  // on descriptors 0, 1 and 2, so those three still reach the program.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0 ||
      ::pipe2(report, O_CLOEXEC) != 0) {
    m_result.startError = std::string("pipe: ") + std::strerror(errno);
    return;
  }
  m_pid = ::fork();
  if (m_pid == 0) {
    // Only async-signal-safe calls from here on.
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    // chdir, then the change of user, then exec. The first failing step writes its index and errno
    // to the report pipe, and the child exits with 127.
    StartFailure failure{0, 0};
    if (!run.workingDirectory.empty() && ::chdir(run.workingDirectory.c_str()) != 0) {
      failure = {0, errno};
    } else if (dropToNobody && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
      failure = {1, errno};
    } else {
      ::execve(run.program.c_str(), argv.data(), envp.data());
      failure = {2, errno};
    }
    [[maybe_unused]] const ssize_t n = ::write(report[1], &failure, sizeof failure);
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  ::close(report[1]);
  m_in = in[1];
  m_out = out[0];
  m_err = err[0];
  if (m_pid < 0) {
    m_result.startError = std::string("fork: ") + std::strerror(errno);
    CloseFd(m_in);
    CloseFd(m_out);
    CloseFd(m_err);
    ::close(report[0]);
    return;
  }
  // The report pipe closes on a successful exec and carries the reason otherwise.
  StartFailure failure{};
  ssize_t n;
  // read blocks until the exec succeeds (end of file, n == 0) or the child writes a failure; only
  // a complete record counts as a start error.
  do n = ::read(report[0], &failure, sizeof failure);
  while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof failure))
    m_result.startError = std::string(kSteps[failure.step]) + ": " + std::strerror(failure.error);
  // Non-blocking, so in Pump a write to a full pipe or a read of an empty one returns at once
  // instead of stalling.
  for (int fd : {m_in, m_out, m_err}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  if (m_input.empty()) CloseFd(m_in);
}

ChildProgram::~ChildProgram() {
  if (m_pid > 0 && !m_reaped) {
    ::kill(m_pid, SIGKILL);
    Reap();
  }
  CloseFd(m_in);
  CloseFd(m_out);
  CloseFd(m_err);
}

// Returns true when nothing is left to poll, false once the deadline has passed or poll waited it
// out, and true after a signal interrupts poll, so callers simply loop.
bool ChildProgram::Pump(std::chrono::steady_clock::time_point deadline) {
  pollfd fds[3];
  nfds_t count = 0;
  if (m_out >= 0) fds[count++] = {m_out, POLLIN, 0};
  if (m_err >= 0) fds[count++] = {m_err, POLLIN, 0};
  if (m_in >= 0) fds[count++] = {m_in, POLLOUT, 0};
  if (count == 0) return true;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return false;
  const int ready = ::poll(fds, count, static_cast<int>(left.count()));
  if (ready < 0) return errno == EINTR;
  if (ready == 0) return false;
  for (nfds_t i = 0; i < count; ++i) {
    if (fds[i].revents == 0) continue;
    if (fds[i].fd == m_in) {
      const ssize_t n = ::write(m_in, m_input.data() + m_written, m_input.size() - m_written);
      if (n > 0) m_written += static_cast<std::size_t>(n);
      if (n < 0 && errno != EAGAIN && errno != EINTR) m_written = m_input.size(); // the program closed its input
      if (m_written == m_input.size()) CloseFd(m_in);
      continue;
    }
    int& fd = fds[i].fd == m_out ? m_out : m_err;
    std::string& text = fds[i].fd == m_out ? m_result.out : m_result.err;
    char buffer[65536];
    // Reads up to 64 KiB per ready pipe each round; end of file or a real error closes that pipe.
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0)
      text.append(buffer, static_cast<std::size_t>(n));
    else if (n == 0 || (errno != EAGAIN && errno != EINTR))
      CloseFd(fd);
  }
  return true;
}

bool ChildProgram::WaitForOutput(std::string_view text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (m_result.out.find(text) == std::string::npos) {
    if (m_out < 0 || !Pump(deadline)) return false;
  }
  return true;
}

// When both pipes close before the deadline, the rest of the time is slept, so the call lasts
// about the whole duration.
void ChildProgram::ReadFor(std::chrono::milliseconds duration) {
  const auto deadline = std::chrono::steady_clock::now() + duration;
  while (Pump(deadline) && (m_out >= 0 || m_err >= 0)) {}
  const auto left = deadline - std::chrono::steady_clock::now();
  if (left.count() > 0 && m_out < 0 && m_err < 0)
    ::poll(nullptr, 0, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(left).count()));
}

bool ChildProgram::Running() {
  if (m_pid > 0 && !m_reaped) Reap(WNOHANG);
  return m_pid > 0 && !m_reaped;
}

void ChildProgram::Signal(int signal) const {
  // Never a reaped process: its number may belong to another by now.
  if (m_pid > 0 && !m_reaped) ::kill(m_pid, signal);
}

// Blocks unless given WNOHANG, where 0 means still running. Any other result, a failed waitpid
// included, marks the child reaped; the status is read only when the child itself was collected.
void ChildProgram::Reap(int options) {
  int status = 0;
  pid_t r;
  do r = ::waitpid(m_pid, &status, options);
  while (r < 0 && errno == EINTR);
  if (r == 0) return; // still running
  m_reaped = true;
  if (r != m_pid) return;
  if (WIFEXITED(status)) m_result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) m_result.signal = WTERMSIG(status);
}

// Without a pid the start failed, and the result holds only startError. Otherwise the pipes are
// read until both outputs close, then the child is reaped with no deadline.
ProgramResult ChildProgram::Finish(std::chrono::milliseconds timeout) {
  if (m_pid > 0) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (m_out >= 0 || m_err >= 0) {
      if (!Pump(deadline)) {
        m_result.timedOut = true;
        Signal(SIGKILL);
        // What it wrote up to the kill (a child of its own may still hold the pipes: not waited for).
        CloseFd(m_in);
        break;
      }
    }
    CloseFd(m_in);
    CloseFd(m_out);
    CloseFd(m_err);
    if (!m_reaped) Reap();
  }
  return m_result;
}

ProgramResult RunProgram(const ProgramRun& run) {
  ChildProgram child(run);
  return child.Finish(run.timeout);
}
