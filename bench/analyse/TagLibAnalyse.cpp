// TagLib's side of the analyse benchmark: what a TagLib program does to learn
// the same of each file as `sorvanto analyse` prints: the tags (title, artist,
// album, track, year, comment, genre) and the audio properties (bit rate,
// sample rate, channels, play time), one line per file. The MPEG file is opened
// with its audio properties at TagLib's default (Average) accuracy, its tags as
// TagLib merges them (ID3v2, then APE, then ID3v1). Built only when pkg-config
// finds TagLib; never linked into Sorvanto.
//
//   analyse_bench_taglib FILE...
//
// Exits 1 when a file could not be read as MPEG audio.

#include <taglib/mpegfile.h>
#include <taglib/mpegproperties.h>
#include <taglib/tag.h>
#include <taglib/tstring.h>

#include <cstdio>

int main(int argc, char** argv) {
  int failed = 0;
  for (int i = 1; i < argc; ++i) {
    TagLib::MPEG::File mpeg(argv[i], true, TagLib::AudioProperties::Average);
    const TagLib::Tag* tag = mpeg.isValid() ? mpeg.tag() : nullptr;
    const TagLib::MPEG::Properties* audio = mpeg.isValid() ? mpeg.audioProperties() : nullptr;
    if (tag == nullptr || audio == nullptr) {
      ++failed;
      std::printf("%s\tunreadable\n", argv[i]);
      continue;
    }
    std::printf("%s\t%s\t%s\t%s\t%u\t%u\t%s\t%s\t%d\t%d\t%d\t%d\n", argv[i], tag->title().toCString(true),
                tag->artist().toCString(true), tag->album().toCString(true), tag->track(), tag->year(),
                tag->comment().toCString(true), tag->genre().toCString(true), audio->bitrate(), audio->sampleRate(),
                audio->channels(), audio->lengthInMilliseconds());
  }
  return failed == 0 ? 0 : 1;
}
