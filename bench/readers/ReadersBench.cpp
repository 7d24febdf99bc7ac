// The measuring program behind bench/readers/run.sh. Each sub-command does one
// thing and prints plain numbers on one line, so that the script can repeat it,
// take medians and compare with the peers (cat, mp3val) in the same run.
//
//   readers_bench run CMD [ARG...]        runs CMD once, its output to /dev/null:
//                                         "<seconds> <peak RSS KiB> <exit status>"
//   readers_bench check FILE              the frame check of FILE, report at level 3;
//                                         prints "<result> <good bytes>"
//   readers_bench verify FILE             the frame check through the file's window
//                                         and over one whole-file buffer: result,
//                                         good bytes and every report line must agree;
//                                         "same|DIFFERENT <result> <good bytes>
//                                         <report lines> <resynchronisations>"
//   readers_bench mpeg|ogg|wma FILE REPS  reads FILE's header REPS times:
//                                         "<median seconds> <bytes read> <facts...>"
//   readers_bench facts FILE...           the stream facts and tags of each FLAC,
//                                         Opus (.opus) or MP4 (.m4a) file, one line
//                                         each, as bench/readers/TagLibFacts.cpp
//                                         prints them; exits 1 when one is unreadable
//   readers_bench tag KIND SIZE OUT       an ID3v2.3 tag holding one APIC frame of
//                                         SIZE payload bytes; KIND "nosync" (random
//                                         bytes, no 0xFF followed by 0xE0 or above),
//                                         "random" (random bytes), or a file name
//                                         whose bytes are the payload (a JPEG)

#include "readers/FlacFile.h"
#include "readers/FrameCheck.h"
#include "readers/Mp4File.h"
#include "readers/MpegAudio.h"
#include "readers/OggVorbisFile.h"
#include "readers/WmaFile.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Bytes this process has asked read() and pread() for so far (page cache hits
// included), from /proc/self/io.
std::int64_t BytesRead() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::int64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return -1;
}

std::vector<std::uint8_t> ReadWhole(const char* path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!in) bytes.clear();
  return bytes;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Runs read() reps times and prints the median time, the bytes the first read
// asked for, and what facts() says about the last read.
int TimeReads(int reps, const std::function<void()>& read, const std::function<std::string()>& facts) {
  std::vector<double> times;
  std::int64_t firstBytes = 0;
  for (int i = 0; i < reps; ++i) {
    const std::int64_t before = BytesRead();
    const auto start = Clock::now();
    read();
    times.push_back(Seconds(Clock::now() - start));
    if (i == 0) firstBytes = BytesRead() - before;
  }
  std::printf("%.9f %lld %s\n", Median(times), static_cast<long long>(firstBytes), facts().c_str());
  return 0;
}

int Run(char** argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const auto start = Clock::now();
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv, environ) != 0) {
    std::perror(argv[0]);
    return 2;
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) {
    std::perror("wait4");
    return 2;
  }
  const double elapsed = Seconds(Clock::now() - start);
  posix_spawn_file_actions_destroy(&actions);
  std::printf("%.6f %ld %d\n", elapsed, usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : 128);
  return 0;
}

int Check(const char* path) {
  std::vector<std::string> report;
  FrameCheck checker(&report, 3);
  const std::int32_t result = checker.CheckFile(path);
  std::printf("%d %lld\n", result, static_cast<long long>(checker.GoodBytes()));
  return 0;
}

int Verify(const char* path) {
  std::vector<std::string> fileReport;
  FrameCheck byFile(&fileReport, 3);
  const std::int32_t fileResult = byFile.CheckFile(path);
  // CheckFile opens its report with an empty line and the "Testing" line.
  if (fileReport.size() >= 2) fileReport.erase(fileReport.begin(), fileReport.begin() + 2);

  const std::vector<std::uint8_t> whole = ReadWhole(path);
  std::vector<std::string> bufferReport;
  FrameCheck byBuffer(&bufferReport, 3);
  const std::int32_t bufferResult = byBuffer.CheckBuffer(whole);

  const bool same = fileResult == bufferResult && byFile.GoodBytes() == byBuffer.GoodBytes() &&
                    byFile.FileSize() == byBuffer.FileSize() && byFile.RateText() == byBuffer.RateText() &&
                    fileReport == bufferReport;
  const auto resyncs = std::count_if(fileReport.begin(), fileReport.end(),
                                     [](const std::string& line) { return line.starts_with("Resync: "); });
  std::printf("%s %d %lld %zu %td\n", same ? "same" : "DIFFERENT", fileResult,
              static_cast<long long>(byFile.GoodBytes()), fileReport.size(), resyncs);
  if (!same) {
    std::printf("buffer: result %d good bytes %lld report lines %zu\n", bufferResult,
                static_cast<long long>(byBuffer.GoodBytes()), bufferReport.size());
  }
  return same ? 0 : 1;
}

int Mpeg(const char* path, int reps) {
  MpegAudio reader;
  std::int64_t events = 0;
  reader.ProcessEvents = [&events] { ++events; }; // as a window would let its events run
  return TimeReads(
      reps,
      [&] {
        events = 0;
        reader.SetFileName(path);
      },
      [&] {
        const MpegAudioInfo& d = reader.Data();
        return "first-frame " + std::to_string(reader.FirstFramePos()) + " version " + std::to_string(d.Version) +
               " layer " + std::to_string(d.Layer) + " bitrate " + std::to_string(d.BitRate) + " events " +
               std::to_string(events);
      });
}

int Ogg(const char* path, int reps) {
  OggVorbisFile reader;
  bool ok = false;
  return TimeReads(
      reps, [&] { ok = reader.ReadFromFile(path); },
      [&] {
        return std::string(ok ? "valid" : "INVALID") + " samples " + std::to_string(reader.Samples) + " rate " +
               std::to_string(reader.SampleRate) + " title \"" + reader.Title + "\"";
      });
}

int Wma(const char* path, int reps) {
  WmaFile reader;
  bool ok = false;
  return TimeReads(
      reps, [&] { ok = reader.ReadFromFile(path); },
      [&] {
        return std::string(ok ? "read" : "FAILED") + " rate " + std::to_string(reader.SampleRate) + " bitrate " +
               std::to_string(reader.BitRate) + " title \"" + reader.Title + "\"";
      });
}

void PutSyncSafe(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 21; shift >= 0; shift -= 7) out.push_back(static_cast<std::uint8_t>((v >> shift) & 0x7F));
}

void PutBE32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

int Tag(std::string_view kind, std::size_t size, const char* out) {
  std::vector<std::uint8_t> payload;
  if (kind == "nosync" || kind == "random") {
    std::mt19937 random(20240601);
    payload.resize(size);
    for (auto& b : payload) b = static_cast<std::uint8_t>(random() >> 24);
    if (kind == "nosync") {
      // No 11-bit frame sync anywhere: a 0xFF is followed by a byte below 0xE0.
      for (std::size_t i = 1; i < size; ++i) {
        if (payload[i - 1] == 0xFF && payload[i] >= 0xE0) payload[i] &= 0x7F;
      }
    }
  } else {
    payload = ReadWhole(std::string(kind).c_str());
    if (payload.empty()) {
      std::fprintf(stderr, "no payload in %s\n", std::string(kind).c_str());
      return 2;
    }
  }
  // ID3v2.3: an APIC frame (text encoding, MIME type, picture type 3 "front
  // cover", empty description, the picture bytes), stored without
  // unsynchronisation as the common taggers write it.
  std::vector<std::uint8_t> body{0};
  for (char c : std::string_view("image/jpeg")) body.push_back(static_cast<std::uint8_t>(c));
  body.insert(body.end(), {0, 3, 0});
  body.insert(body.end(), payload.begin(), payload.end());
  std::vector<std::uint8_t> tag{'I', 'D', '3', 3, 0, 0};
  PutSyncSafe(tag, static_cast<std::uint32_t>(10 + body.size()));
  tag.insert(tag.end(), {'A', 'P', 'I', 'C'});
  PutBE32(tag, static_cast<std::uint32_t>(body.size()));
  tag.insert(tag.end(), {0, 0});
  tag.insert(tag.end(), body.begin(), body.end());
  std::ofstream file(out, std::ios::binary);
  file.write(reinterpret_cast<const char*>(tag.data()), static_cast<std::streamsize>(tag.size()));
  std::printf("%zu\n", tag.size());
  return file ? 0 : 2;
}

// One line per file: title, artist, album, track, year, genre, comment, then
// bit rate, sample rate, channels and play time in milliseconds.
int Facts(int count, char** files) {
  int failed = 0;
  static FlacFile flac;
  static OggVorbisFile ogg;
  static Mp4File mp4;
  for (int i = 0; i < count; ++i) {
    const std::string_view name = files[i];
    const auto line = [&](const std::string& title, const std::string& artist, const std::string& album, int track,
                          const std::string& year, const std::string& genre, const std::string& comment, int bitRate,
                          long sampleRate, int channels, double seconds) {
      std::printf("%s\t%s\t%s\t%s\t%d\t%s\t%s\t%s\t%d\t%ld\t%d\t%lld\n", files[i], title.c_str(), artist.c_str(),
                  album.c_str(), track, year.c_str(), genre.c_str(), comment.c_str(), bitRate, sampleRate, channels,
                  static_cast<long long>(seconds * 1000 + 0.5));
    };
    if (name.ends_with(".flac") && flac.ReadFromFile(files[i])) {
      line(flac.Title, flac.Artist, flac.Album, flac.Track, flac.Date, flac.Genre, flac.Comment, flac.GetBitRate(),
           flac.SampleRate, flac.Channels, flac.GetDuration());
    } else if (name.ends_with(".opus") && ogg.ReadFromFile(files[i])) {
      line(ogg.Title, ogg.Artist, ogg.Album, ogg.Track, ogg.Date, ogg.Genre, ogg.Comment, ogg.GetBitRate(),
           ogg.SampleRate, ogg.Channels, ogg.GetDuration());
    } else if (name.ends_with(".m4a") && mp4.ReadFromFile(files[i]) && mp4.NotAudio.empty()) {
      line(mp4.Title, mp4.Artist, mp4.Album, mp4.Track, mp4.Year, mp4.Genre, mp4.Comment, mp4.BitRate, mp4.SampleRate,
           mp4.Channels, mp4.Duration);
    } else {
      std::printf("%s\tunreadable\n", files[i]);
      ++failed;
    }
  }
  return failed == 0 ? 0 : 1;
}

int Usage() {
  std::fprintf(stderr,
               "usage: readers_bench run CMD [ARG...] | check FILE | verify FILE |\n"
               "       readers_bench mpeg|ogg|wma FILE REPS | facts FILE... | tag nosync|random|PAYLOAD SIZE OUT\n");
  return 2;
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string_view command = argv[1];
  try {
    if (command == "run") return Run(argv + 2);
    if (command == "check") return Check(argv[2]);
    if (command == "verify") return Verify(argv[2]);
    if (command == "facts") return Facts(argc - 2, argv + 2);
    if (argc >= 4 && command == "mpeg") return Mpeg(argv[2], std::max(1, std::atoi(argv[3])));
    if (argc >= 4 && command == "ogg") return Ogg(argv[2], std::max(1, std::atoi(argv[3])));
    if (argc >= 4 && command == "wma") return Wma(argv[2], std::max(1, std::atoi(argv[3])));
    if (argc >= 5 && command == "tag") {
      return Tag(argv[2], static_cast<std::size_t>(std::strtoull(argv[3], nullptr, 10)), argv[4]);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
  }
  return Usage();
}
