// Sorvanto's side of the ID3v2 benchmarks. Each command does one piece of work
// a user's collection asks for and prints what run.sh compares; the timed part
// leaves out listing the folder and checking the files afterwards.
//
//   id3v2_bench read <folder>           load every file, read four texts
//   id3v2_bench retitle <folder> <mark> load, change the title, save in place
//   id3v2_bench load <file> <count>     bytes read by one load, time per load
//   id3v2_bench save <file> <chars>     set a title of that many characters and
//                                       save (a title that does not fit the
//                                       padding moves the audio)

#include "BenchSupport.h"

#include "id3v2/Id3v2Tag.h"

#include <cstdio>
#include <string>

namespace {

using TagResult::IsFailure;

int Read(const std::filesystem::path& folder) {
  const auto files = bench::FilesOf(folder);
  Id3v2Tag tag;
  std::size_t chars = 0;
  std::size_t failed = 0;
  const double start = bench::Now();
  for (const auto& file : files) {
    if (IsFailure(tag.LoadFromFile(file, 0))) {
      ++failed;
      continue;
    }
    for (const char* id : {"TIT2", "TPE1", "TALB", "TRCK"}) chars += tag.GetTextFrame(id).Text.size();
  }
  const double seconds = bench::Now() - start;
  std::printf("seconds %.6f files %zu failed %zu chars %zu\n", seconds, files.size(), failed, chars);
  return failed == 0 ? 0 : 1;
}

int Retitle(const std::filesystem::path& folder, const std::string& mark) {
  const auto files = bench::FilesOf(folder);
  const auto before = bench::IdentitiesOf(files);
  Id3v2Tag tag;
  std::size_t failed = 0;
  const double start = bench::Now();
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (IsFailure(tag.LoadFromFile(files[i], 0)) ||
        tag.SetTextFrame("TIT2", "Title " + mark + " " + std::to_string(i)) != TextResult::Ok ||
        IsFailure(tag.SaveToFile(std::string(Id3v2Tag::LastFile), Id3v2Tag::KeepOwn, Id3v2Tag::KeepOwn, -1)))
      ++failed;
  }
  const double seconds = bench::Now() - start;
  const std::size_t inPlace = bench::CountSame(before, bench::IdentitiesOf(files));
  std::printf("seconds %.6f files %zu failed %zu in_place %zu\n", seconds, files.size(), failed, inPlace);
  return failed == 0 && inPlace == files.size() ? 0 : 1;
}

int Load(const std::filesystem::path& file, int count) {
  Id3v2Tag tag;
  // What reading /proc/self/io costs by itself, taken off the count below.
  const std::uint64_t probe0 = bench::BytesRead();
  const std::uint64_t probe1 = bench::BytesRead();
  const std::uint64_t probe = probe1 - probe0;
  const std::uint64_t read0 = bench::BytesRead();
  const std::uint16_t result = tag.LoadFromFile(file, 0);
  const std::uint64_t read1 = bench::BytesRead();
  if (IsFailure(result)) {
    std::fprintf(stderr, "load failed: 0x%04X\n", result);
    return 1;
  }
  const std::uint64_t readBytes = read1 - read0 > probe ? read1 - read0 - probe : 0;

  std::vector<double> times;
  times.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const double start = bench::Now();
    tag.LoadFromFile(file, 0);
    times.push_back(bench::Now() - start);
  }
  std::printf("read_bytes %llu tag_bytes %llu file_bytes %llu per_load_us %.3f peak_rss_kib %ld\n",
              static_cast<unsigned long long>(readBytes), static_cast<unsigned long long>(tag.TagSize()) + 10,
              static_cast<unsigned long long>(bench::IdentityOf(file).Size), bench::Median(times) * 1e6,
              bench::PeakRssKiB());
  return 0;
}

int Save(const std::filesystem::path& file, std::size_t chars) {
  const bench::FileIdentity before = bench::IdentityOf(file);
  Id3v2Tag tag;
  const double start = bench::Now();
  const std::uint16_t loaded = tag.LoadFromFile(file, 0);
  const std::uint8_t set = tag.SetTextFrame("TIT2", std::string(chars, 'x'));
  const std::uint16_t saved = tag.SaveToFile(std::string(Id3v2Tag::LastFile), Id3v2Tag::KeepOwn, Id3v2Tag::KeepOwn, -1);
  const double seconds = bench::Now() - start;
  const bench::FileIdentity after = bench::IdentityOf(file);
  std::printf("seconds %.6f moved %d size_before %llu size_after %llu peak_rss_kib %ld\n", seconds,
              after.Inode != before.Inode ? 1 : 0, static_cast<unsigned long long>(before.Size),
              static_cast<unsigned long long>(after.Size), bench::PeakRssKiB());
  if (IsFailure(loaded) || set != TextResult::Ok || IsFailure(saved)) {
    std::fprintf(stderr, "load 0x%04X, title %u, save 0x%04X\n", loaded, set, saved);
    return 1;
  }
  return 0;
}

int Usage() {
  std::fprintf(stderr,
               "usage: id3v2_bench read <folder> | retitle <folder> <mark> | load <file> <count> | "
               "save <file> <title characters>\n");
  return 2;
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string command = argv[1];
  if (command == "read" && argc == 3) return Read(argv[2]);
  if (command == "retitle" && argc == 4) return Retitle(argv[2], argv[3]);
  if (command == "load" && argc == 4) return Load(argv[2], std::stoi(argv[3]));
  if (command == "save" && argc == 4) return Save(argv[2], std::stoull(argv[3]));
  return Usage();
}
