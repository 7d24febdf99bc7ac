// An MP4 file that reads as audio is given new names on a copy. When the save
// succeeds, the file must read again with exactly the new names and the same
// stream and other items; and the region read before the save, put back, must
// give the file exactly as it was (what an undo does).
#include "readers/Mp4File.h"

#include "FuzzSupport.h"

#include <fstream>
#include <iterator>
#include <vector>

namespace {

std::vector<std::uint8_t> ReadAll(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Mp4File reader;
  static Mp4File again;
  const std::span<const std::uint8_t> bytes(data, size);
  if (!reader.ReadFromBuffer(bytes) || !reader.NotAudio.empty()) return 0;
  const std::filesystem::path file = fuzz::PutFile("rewrite.m4a", bytes);
  const auto region = Mp4File::ReadRegion(file);
  reader.Title = "Fuzzed \xC3\xA9";
  reader.Artist = "Band";
  reader.Album = "";
  reader.Track = 7;
  std::string why;
  if (!reader.SaveTag(file, &why)) {
    fuzz::Require(!why.empty(), "a save that fails says why");
    fuzz::Require(ReadAll(file) == std::vector<std::uint8_t>(bytes.begin(), bytes.end()),
                  "a save that fails leaves the file as it was");
    return 0;
  }
  fuzz::Require(again.ReadFromFile(file) && again.NotAudio.empty(), "a rewritten file reads again as audio");
  fuzz::Require(again.Title == reader.Title && again.Artist == reader.Artist && again.Album.empty() && again.Track == 7,
                "the new names read back");
  fuzz::Require(again.AlbumArtist == reader.AlbumArtist && again.Year == reader.Year && again.Genre == reader.Genre &&
                    again.Comment == reader.Comment && again.Covers == reader.Covers &&
                    again.FreeForm == reader.FreeForm && again.Disc == reader.Disc &&
                    again.Compilation == reader.Compilation,
                "the other items are unchanged");
  fuzz::Require(again.SampleRate == reader.SampleRate && again.Channels == reader.Channels &&
                    again.Codec == reader.Codec && again.Duration == reader.Duration &&
                    again.AudioBytes == reader.AudioBytes && again.MissingBytes == reader.MissingBytes,
                "the stream is unchanged");
  if (region) {
    fuzz::Require(Mp4File::RestoreRegion(file, region->Position, region->Bytes, &why),
                  "the old region can be put back");
    fuzz::Require(ReadAll(file) == std::vector<std::uint8_t>(bytes.begin(), bytes.end()),
                  "the old region put back gives the file as it was");
  }
  return 0;
}
