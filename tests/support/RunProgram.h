#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// How to run a program: every argument and variable as bytes (a file name need
// not be UTF-8), so that the test passes exactly what a shell would.
struct ProgramRun {
  explicit ProgramRun(std::string path, std::vector<std::string> args = {})
      : program(std::move(path)), arguments(std::move(args)) {}

  std::string program; // a path; no search of PATH
  std::vector<std::string> arguments;
  // Changes to the environment the child starts from: a value sets the
  // variable, none removes it.
  std::map<std::string, std::optional<std::string>> environment;
  bool cleanEnvironment = false;            // start from an empty environment, not this process's
  std::string input;                        // standard input, closed after it
  std::filesystem::path workingDirectory;   // empty: this process's
  std::chrono::milliseconds timeout{60000}; // then the child is killed
  bool asNobody =
      false; // when run by root: as the user nobody (uid and gid 65534, no groups), whom file permissions bind
};

struct ProgramResult {
  int exitCode = -1;      // -1 unless the program exited
  int signal = 0;         // the signal that ended it, else 0
  bool timedOut = false;  // killed at the end of its time
  std::string startError; // why the program could not be run at all (fork, working directory, user, exec)
  std::string out;
  std::string err;
};

// A program started in the background with its output captured, for a test
// that talks to it while it runs (waits for a line, sends a signal). One that
// still runs when the object goes is killed.
class ChildProgram {
public:
  explicit ChildProgram(const ProgramRun& run);
  ~ChildProgram();
  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;

  pid_t Pid() const { return m_pid; }
  // Whether the program still runs (one that has ended is reaped here).
  bool Running();
  // Reads standard output until it holds text; false when the time ran out or
  // the program closed its output first.
  bool WaitForOutput(std::string_view text, std::chrono::milliseconds timeout);
  // Reads what the program writes for that long (a program whose pipes are
  // full would stop).
  void ReadFor(std::chrono::milliseconds duration);
  const std::string& OutputSoFar() const { return m_result.out; }
  const std::string& ErrorSoFar() const { return m_result.err; }
  void Signal(int signal) const;
  // Waits for the end (killing the program when the time runs out) and gives
  // everything it wrote.
  ProgramResult Finish(std::chrono::milliseconds timeout);

private:
  bool Pump(std::chrono::steady_clock::time_point deadline); // one round of reading and writing; false at the deadline
  void Reap(int options = 0);

  pid_t m_pid = -1;
  bool m_reaped = false;
  int m_in = -1, m_out = -1, m_err = -1;
  std::string m_input;
  std::size_t m_written = 0;
  ProgramResult m_result;
};

// Runs a program to its end: its exit code, standard output and standard error.
ProgramResult RunProgram(const ProgramRun& run);
