// The analysis end to end on a file of any bytes: the first byte chooses the
// kind and the switches, the rest is the file. Tags are repaired where the
// analysis wants to, so the writers are reached too.
#include "engine/SongAnalyser.h"

#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static SongAnalyser engine;
  if (size < 1) return 0;
  const std::uint8_t choice = data[0];
  static const char* const names[] = {"01 - Band - Song.mp3", "Band - Song.ogg", "Song.wma", "x.mp3"};
  const std::filesystem::path file =
      fuzz::PutFile(names[choice & 3], std::span<const std::uint8_t>(data + 1, size - 1));
  SongRecord song;
  AnalyseOptions options;
  options.Check4Errors = (choice & 4) != 0;
  options.ForceFilenameRecogn = (choice & 8) != 0;
  options.FixID3Data = (choice & 16) != 0;
  options.IgnoreArtistBuildFromTitle = (choice & 32) != 0;
  options.UnknownArtist = QStringLiteral("Unknown");
  options.AllowTagWrite = (choice & 64) != 0;
  options.CustUnknown = QStringLiteral("Unknown");
  engine.AnalyseFile(file, song, options);
  fuzz::Require(song.ErrorText.isEmpty() || !song.ErrorText.startsWith(QStringLiteral("Cannot open")),
                "an existing file opens");
  return 0;
}
