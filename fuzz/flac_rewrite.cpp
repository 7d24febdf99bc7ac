// A FLAC file that reads is given new comments on a copy. When the save
// succeeds, the file must read again with exactly the new comments, the same
// stream facts and the same audio bytes; and the metadata region read before
// the save, put back, must give the file exactly as it was (what an undo does).
#include "readers/FlacFile.h"

#include "FuzzSupport.h"

#include <algorithm>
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
  static FlacFile reader;
  static FlacFile again;
  const std::span<const std::uint8_t> bytes(data, size);
  if (!reader.ReadFromBuffer(bytes)) return 0;
  const std::filesystem::path file = fuzz::PutFile("rewrite.flac", bytes);
  const auto region = FlacFile::ReadMetadata(file);
  reader.Title = "Fuzzed \xC3\xA9";
  reader.Artist = "Band";
  reader.Album = "";
  reader.Track = 7;
  if (!reader.SaveTag(file)) {
    fuzz::Require(ReadAll(file) == std::vector<std::uint8_t>(bytes.begin(), bytes.end()),
                  "a save that fails leaves the file as it was");
    return 0;
  }
  fuzz::Require(again.ReadFromFile(file), "a rewritten file reads again");
  fuzz::Require(again.Title == reader.Title && again.Artist == reader.Artist && again.Track == 7,
                "the new comments read back");
  fuzz::Require(again.Album.empty() || again.Vendor.find('=') != std::string::npos, "an emptied comment is gone");
  fuzz::Require(again.SampleRate == reader.SampleRate && again.Channels == reader.Channels &&
                    again.BitsPerSample == reader.BitsPerSample && again.TotalSamples == reader.TotalSamples &&
                    again.Md5 == reader.Md5,
                "the stream facts are unchanged");
  const std::vector<std::uint8_t> now = ReadAll(file);
  fuzz::Require(
      again.AudioStart <= static_cast<std::int64_t>(now.size()) &&
          std::equal(now.begin() + again.AudioStart, now.end(), bytes.begin() + reader.AudioStart, bytes.end()),
      "the audio bytes are unchanged");
  fuzz::Require(std::equal(now.begin(), now.begin() + reader.ID3v2Size, bytes.begin()),
                "an ID3v2 tag in front is unchanged");
  if (region) {
    std::string why;
    fuzz::Require(FlacFile::RestoreMetadata(file, region->Position, region->Bytes, &why),
                  "the old metadata can be put back");
    fuzz::Require(ReadAll(file) == std::vector<std::uint8_t>(bytes.begin(), bytes.end()),
                  "the old metadata put back gives the file as it was");
  }
  return 0;
}
