#pragma once

// Runs tests/id3v2/check_with_mutagen.py on a file: mutagen, an independent
// reader, must read back exactly the expected version, frames and texts.
// Usage in a test, after Sorvanto wrote `path`:
//
//   SORVANTO_REQUIRE_MUTAGEN();
//   const auto r = RunMutagenCheck(path, R"({"version": 4, "frames": [
//       {"id": "TIT2", "text": ["Сплин"], "encoding": 3}]})");
//   EXPECT_EQ(r.exitCode, 0) << r.output;
//
// The expectation is inline JSON or the path of a JSON file (see the script's
// help). Exit code 0 is a match, 1 a difference (explained in output).
// Each run costs a Python start (about 0.3 s); RunMutagenBatch checks many
// files in one run:
//
//   const auto r = RunMutagenBatch({{file1, R"({"version": 3})"}, {file2, expectation2}});
//   EXPECT_EQ(r.exitCode, 0) << r.output;   // r.Item(0) is what file1 gave

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace mutagencheck {

inline constexpr const char* kPython = "/usr/bin/python3";

inline std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

struct Result {
  int exitCode = -1;  // the script's exit code; -1 when it could not be run
  std::string output; // what it printed (stdout and stderr)

  // The lines of a batch run about job i: "ok", or its differences.
  std::string Item(std::size_t i) const {
    const std::string prefix = "#" + std::to_string(i) + " ";
    std::istringstream lines(output);
    std::string line, out;
    while (std::getline(lines, line)) {
      if (line.rfind(prefix, 0) == 0) out += line.substr(prefix.size()) + "\n";
    }
    return out;
  }
};

// A JSON string literal.
inline std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

inline Result RunCommand(const std::string& command) {
  Result r;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return r;
  std::array<char, 4096> buffer{};
  std::size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) r.output.append(buffer.data(), n);
  const int status = pclose(pipe);
  if (status != -1 && WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
  return r;
}

inline std::filesystem::path ScriptPath() {
  return std::filesystem::path(SORVANTO_SOURCE_DIR) / "tests" / "id3v2" / "check_with_mutagen.py";
}

// True when Debian's python3 with mutagen is installed (the CI has both).
inline bool MutagenAvailable() {
  static const bool available = [] {
    if (!std::filesystem::exists(kPython)) return false;
    return RunCommand(std::string(kPython) + " -c 'import mutagen.id3'").exitCode == 0;
  }();
  return available;
}

inline Result RunMutagenCheck(const std::filesystem::path& file, const std::string& expectation,
                              const std::string& name = {}) {
  std::string command = std::string(kPython) + " " + ShellQuote(ScriptPath().string()) + " " +
                        ShellQuote(file.string()) + " " + ShellQuote(expectation);
  if (!name.empty()) command += " " + ShellQuote(name);
  return RunCommand(command);
}

struct Job {
  std::filesystem::path file;
  std::string expectation; // inline JSON object, or the path of a JSON file
  std::string name = {};   // entry of a {"files": ...} file; default: the file's base name
};

inline Result RunMutagenBatch(const std::vector<Job>& jobs) {
  std::string pattern = (std::filesystem::temp_directory_path() / "sorvanto-mutagen-XXXXXX").string();
  const int fd = mkstemp(pattern.data());
  if (fd < 0) return {};
  close(fd);
  {
    std::ofstream out(pattern, std::ios::binary | std::ios::trunc);
    out << "[";
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      const Job& j = jobs[i];
      const bool inlineJson = j.expectation.find_first_not_of(" \t\r\n") != std::string::npos &&
                              j.expectation[j.expectation.find_first_not_of(" \t\r\n")] == '{';
      out << (i ? ",\n" : "") << "{\"file\": " << JsonString(j.file.string())
          << ", \"expected\": " << (inlineJson ? j.expectation : JsonString(j.expectation));
      if (!j.name.empty()) out << ", \"name\": " << JsonString(j.name);
      out << "}";
    }
    out << "]\n";
  }
  Result r =
      RunCommand(std::string(kPython) + " " + ShellQuote(ScriptPath().string()) + " --batch " + ShellQuote(pattern));
  std::filesystem::remove(pattern);
  return r;
}

// What mutagen reads from the file, as JSON (for failure messages).
inline std::string MutagenDump(const std::filesystem::path& file) {
  return RunCommand(std::string(kPython) + " " + ShellQuote(ScriptPath().string()) + " --dump " +
                    ShellQuote(file.string()))
      .output;
}

} // namespace mutagencheck

#define SORVANTO_REQUIRE_MUTAGEN()                                                                \
  do {                                                                                            \
    if (!::mutagencheck::MutagenAvailable())                                                      \
      GTEST_SKIP() << "/usr/bin/python3 with mutagen (python3-mutagen) is needed for this check"; \
  } while (false)
