// Runs one program, its standard output sent to a file, and reports what the
// benchmark compares: the wall time from start to exit and the child's peak
// resident memory (wait4's ru_maxrss), both measured the same way for every side;
// and its processor time (user and system), which a busy machine stretches less.
//
//   analyse_bench_run OUTPUT PROGRAM [ARGUMENT]...
//
// Prints "seconds S cpu_seconds P peak_rss_kib K status C"; exits with the
// program's status.

#include <chrono>
#include <cstdio>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: analyse_bench_run OUTPUT PROGRAM [ARGUMENT]...\n");
    return 2;
  }
  const int out = ::open(argv[1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    std::perror(argv[1]);
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child < 0) {
    std::perror("fork");
    return 2;
  }
  if (child == 0) {
    ::dup2(out, 1);
    ::execv(argv[2], argv + 2);
    std::perror(argv[2]);
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (::wait4(child, &status, 0, &usage) != child) {
    std::perror("wait4");
    return 2;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  std::printf("seconds %.6f cpu_seconds %.6f peak_rss_kib %ld status %d\n", seconds, cpu, usage.ru_maxrss, code);
  return code;
}
