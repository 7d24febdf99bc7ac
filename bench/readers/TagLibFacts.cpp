// TagLib's side of the FLAC, Opus and MP4 reading benchmark (bench/readers/
// formats.sh): the tags (title, artist, album, track, year, genre, comment) and
// the audio properties (bit rate, sample rate, channels, play time) of each file,
// one line each, each file opened as its own kind with the audio properties at
// TagLib's default (Average) accuracy. Built only when pkg-config finds TagLib;
// never linked into Sorvanto.
//
//   readers_bench_taglib FILE...
//
// Exits 1 when a file could not be read.

#include <taglib/audioproperties.h>
#include <taglib/flacfile.h>
#include <taglib/mp4file.h>
#include <taglib/opusfile.h>
#include <taglib/tag.h>
#include <taglib/tstring.h>

#include <cstdio>
#include <memory>
#include <string_view>

int main(int argc, char** argv) {
  int failed = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view name = argv[i];
    std::unique_ptr<TagLib::File> file;
    if (name.ends_with(".flac"))
      file = std::make_unique<TagLib::FLAC::File>(argv[i], true, TagLib::AudioProperties::Average);
    else if (name.ends_with(".opus"))
      file = std::make_unique<TagLib::Ogg::Opus::File>(argv[i], true, TagLib::AudioProperties::Average);
    else if (name.ends_with(".m4a"))
      file = std::make_unique<TagLib::MP4::File>(argv[i], true, TagLib::AudioProperties::Average);
    const TagLib::Tag* tag = file && file->isValid() ? file->tag() : nullptr;
    const TagLib::AudioProperties* audio = file && file->isValid() ? file->audioProperties() : nullptr;
    if (tag == nullptr || audio == nullptr) {
      ++failed;
      std::printf("%s\tunreadable\n", argv[i]);
      continue;
    }
    std::printf("%s\t%s\t%s\t%s\t%u\t%u\t%s\t%s\t%d\t%d\t%d\t%d\n", argv[i], tag->title().toCString(true),
                tag->artist().toCString(true), tag->album().toCString(true), tag->track(), tag->year(),
                tag->genre().toCString(true), tag->comment().toCString(true), audio->bitrate(), audio->sampleRate(),
                audio->channels(), audio->lengthInMilliseconds());
  }
  return failed == 0 ? 0 : 1;
}
