// Load, change a title, save, load again: a tag that loaded and saved must load
// again with the same frames (IDs in order and the new title).
#include "id3v2/Id3v2Tag.h"

#include "FuzzSupport.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Id3v2Tag tag;
  static Id3v2Tag again;
  const std::filesystem::path file = fuzz::PutFile("roundtrip.mp3", std::span<const std::uint8_t>(data, size));
  if (TagResult::IsFailure(tag.LoadFromFile(file, 0))) return 0;
  tag.SetTextFrame("TIT2", "Fuzzed title \xC3\xA9");
  const std::uint16_t saved = tag.SaveToFile("=", Id3v2Tag::KeepOwn, Id3v2Tag::KeepOwn, -1);
  if (TagResult::IsFailure(saved)) return 0;
  std::vector<std::string> ids;
  for (std::uint32_t frame = 1; frame <= tag.Frames().Count(); ++frame) ids.push_back(tag.Frames().ID(frame));
  fuzz::Require(!TagResult::IsFailure(again.LoadFromFile(file, 0)), "a saved tag loads again");
  std::vector<std::string> reloaded;
  for (std::uint32_t frame = 1; frame <= again.Frames().Count(); ++frame) reloaded.push_back(again.Frames().ID(frame));
  fuzz::Require(ids == reloaded, "the same frames after a save");
  fuzz::Require(again.GetTextFrame("TIT2").Text == "Fuzzed title \xC3\xA9", "the new title reads back");
  return 0;
}
