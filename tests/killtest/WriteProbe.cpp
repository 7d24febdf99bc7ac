// One write of a user's file, done exactly as the program does it, for the kill
// test: the test runs this under strace and kills it at every system call.
//
//   write_probe id3-inplace FILE     retitle a tag that keeps its size (one page)
//   write_probe id3-rebuild FILE     retitle with a title that makes the tag grow
//   write_probe id3-large FILE       retitle a tag larger than a page, same size
//   write_probe ogg-rewrite FILE     new Vorbis comments (Vorbis, Opus or FLAC in Ogg)
//   write_probe opus-comment FILE    new comments of an Opus file
//   write_probe flac-comment FILE    new comments of a FLAC file (in its padding, or the file rebuilt)
//   write_probe mp4-name FILE        new name items of an MP4 file (in place, or rebuilt with offsets shifted)
//   write_probe mp4-rewrite FILE     new name items, the moov box grown past its free box
//   write_probe move SOURCE TARGET   move without replacing (rename, or copy across file systems)
//   write_probe batch FILE FILE2     two tags rebuilt in one batch, made durable together
//   write_probe undo-append SCRIPT   one line appended to an undo script (made when missing)
//   write_probe trash FILE           into the freedesktop.org trash
//   write_probe deleted FILE FOLDER  into a folder made for it (the "Deleted" folder)
//   write_probe cleanup FOLDER       what the next start does: remove the temporary files left
//
// Exit status 0 when the write succeeded, 1 when it reported a failure (its
// text on standard output).

#include "bytes/SaveBatch.h"
#include "bytes/TempFile.h"
#include "id3v2/Id3v2Tag.h"
#include "journal/UndoScript.h"
#include "platform/FileHelpers.h"
#include "readers/FlacFile.h"
#include "readers/Mp4File.h"
#include "readers/OggVorbisFile.h"

#include <QString>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

int Retitle(const char* file, const std::string& title, bool keepSize) {
  Id3v2Tag tag;
  if (const std::uint16_t loaded = tag.LoadFromFile(file, 0); TagResult::IsFailure(loaded)) {
    std::printf("load failed: result word %u\n", loaded);
    return 1;
  }
  if (keepSize) tag.PaddingLimit = 0; // reuse the tag's own space
  tag.SetTextFrame("TIT2", title);
  const std::uint16_t saved = tag.SaveToFile("=", Id3v2Tag::KeepOwn, Id3v2Tag::KeepOwn, -1);
  if (!TagResult::IsFailure(saved)) return 0;
  std::printf("save failed: result word %u\n", saved);
  return 1;
}

int Report(const std::optional<QString>& error) {
  if (!error) return 0;
  std::printf("%s\n", error->toUtf8().constData());
  return 1;
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string what = argv[1];
  if (what == "id3-inplace") return Retitle(argv[2], "Killed Title", true);
  if (what == "id3-rebuild") return Retitle(argv[2], std::string(3000, 'R'), false);
  if (what == "id3-large") return Retitle(argv[2], std::string(9000, 'L'), true);
  if (what == "ogg-rewrite") {
    OggVorbisFile ogg;
    if (!ogg.ReadFromFile(argv[2])) return 1;
    ogg.Title = "Killed Title";
    ogg.Artist = "Killed Artist";
    if (ogg.SaveTag(argv[2])) return 0;
    std::printf("save failed\n");
    return 1;
  }
  if (what == "opus-comment") {
    OggVorbisFile opus;
    if (!opus.ReadFromFile(argv[2]) || opus.Codec != OggCodec::Opus) {
      std::printf("not an Opus file\n");
      return 1;
    }
    opus.Title = "Killed Title";
    opus.Artist = "Killed Artist";
    if (opus.SaveTag(argv[2])) return 0;
    std::printf("save failed\n");
    return 1;
  }
  if (what == "flac-comment") {
    FlacFile flac;
    if (!flac.ReadFromFile(argv[2])) {
      std::printf("not a FLAC file\n");
      return 1;
    }
    flac.Title = "Killed Title";
    flac.Artist = "Killed Artist";
    if (flac.SaveTag(argv[2])) return 0;
    std::printf("save failed\n");
    return 1;
  }
  if (what == "mp4-name") {
    Mp4File mp4;
    if (!mp4.ReadFromFile(argv[2]) || !mp4.NotAudio.empty()) {
      std::printf("not an MP4 audio file\n");
      return 1;
    }
    mp4.Title = "Killed Title";
    mp4.Artist = "Killed Artist";
    mp4.Album = "Killed Album";
    std::string why;
    if (mp4.SaveTag(argv[2], &why)) return 0;
    std::printf("save failed: %s\n", why.c_str());
    return 1;
  }
  if (what == "mp4-rewrite") {
    Mp4File mp4;
    if (!mp4.ReadFromFile(argv[2])) return 1;
    mp4.Title = std::string(3000, 'M');
    mp4.AlbumArtist = "Killed Album Artist";
    mp4.Compilation = true;
    std::string why;
    if (mp4.SaveTag(argv[2], &why)) return 0;
    std::printf("save failed: %s\n", why.c_str());
    return 1;
  }
  if (what == "batch" && argc >= 4) {
    SaveBatch batch;
    if (Retitle(argv[2], std::string(3000, 'A'), false) != 0 || Retitle(argv[3], std::string(3000, 'B'), false) != 0)
      return 1;
    for (const SaveBatch::Outcome& outcome : batch.Flush()) {
      if (outcome.Error != 0) {
        std::printf("%s\n", std::strerror(outcome.Error));
        return 1;
      }
    }
    return 0;
  }
  if (what == "undo-append") {
    const std::filesystem::path script = argv[2];
    UndoScript undo(script.parent_path(), QStringLiteral("Sorvanto Version 1.0.0.0"));
    undo.AppendMove("Band - Song.mp3", "01 - band - it's $(song).mp3");
    return 0;
  }
  if (what == "trash") return Report(DeleteToRecycleBin(argv[2]));
  if (what == "deleted" && argc >= 4) {
    const std::filesystem::path folder = argv[3];
    if (!ForceDirectories(folder)) return Report(QStringLiteral("cannot create the folder"));
    return Report(MoveFileNoReplace(argv[2], folder / std::filesystem::path(argv[2]).filename()));
  }
  if (what == "cleanup") {
    std::printf("%zu\n", RemoveStaleTempFiles(argv[2]));
    return 0;
  }
  if (what == "move" && argc >= 4) return Report(MoveFileNoReplace(argv[2], argv[3]));
  return 2;
}
