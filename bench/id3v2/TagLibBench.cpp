// TagLib's side of the ID3v2 benchmarks: the same work as id3v2_bench read and
// retitle, the way a TagLib program does it (an MPEG file opened without its
// audio properties, the ID3v2 tag saved as ID3v2.3, other tags left alone).
// Built only when pkg-config finds TagLib; never linked into Sorvanto.
//
//   id3v2_bench_taglib read <folder>
//   id3v2_bench_taglib retitle <folder> <mark>

#include "BenchSupport.h"

#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tstring.h>

#include <cstdio>
#include <string>

namespace {

int Read(const std::filesystem::path& folder) {
  const auto files = bench::FilesOf(folder);
  std::size_t chars = 0;
  std::size_t failed = 0;
  const double start = bench::Now();
  for (const auto& file : files) {
    TagLib::MPEG::File mpeg(file.c_str(), false);
    TagLib::ID3v2::Tag* tag = mpeg.isValid() ? mpeg.ID3v2Tag() : nullptr;
    if (tag == nullptr) {
      ++failed;
      continue;
    }
    chars += tag->title().to8Bit(true).size() + tag->artist().to8Bit(true).size() + tag->album().to8Bit(true).size();
    const TagLib::ID3v2::FrameList& track = tag->frameListMap()["TRCK"];
    if (!track.isEmpty()) chars += track.front()->toString().to8Bit(true).size();
  }
  const double seconds = bench::Now() - start;
  std::printf("seconds %.6f files %zu failed %zu chars %zu\n", seconds, files.size(), failed, chars);
  return failed == 0 ? 0 : 1;
}

int Retitle(const std::filesystem::path& folder, const std::string& mark) {
  const auto files = bench::FilesOf(folder);
  const auto before = bench::IdentitiesOf(files);
  std::size_t failed = 0;
  const double start = bench::Now();
  for (std::size_t i = 0; i < files.size(); ++i) {
    TagLib::MPEG::File mpeg(files[i].c_str(), false);
    TagLib::ID3v2::Tag* tag = mpeg.isValid() ? mpeg.ID3v2Tag(true) : nullptr;
    if (tag == nullptr) {
      ++failed;
      continue;
    }
    tag->setTitle(TagLib::String("Title " + mark + " " + std::to_string(i), TagLib::String::UTF8));
    if (!mpeg.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, TagLib::ID3v2::v3, TagLib::File::DoNotDuplicate))
      ++failed;
  }
  const double seconds = bench::Now() - start;
  const std::size_t inPlace = bench::CountSame(before, bench::IdentitiesOf(files));
  std::printf("seconds %.6f files %zu failed %zu in_place %zu\n", seconds, files.size(), failed, inPlace);
  return failed == 0 && inPlace == files.size() ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "read" && argc == 3) return Read(argv[2]);
  if (command == "retitle" && argc == 4) return Retitle(argv[2], argv[3]);
  std::fprintf(stderr, "usage: id3v2_bench_taglib read <folder> | retitle <folder> <mark>\n");
  return 2;
}
