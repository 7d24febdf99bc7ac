// The ID3v2 load of any file, and every text frame read from what it loaded.
#include "id3v2/Id3v2Tag.h"

#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Id3v2Tag tag;
  const std::filesystem::path file = fuzz::PutFile("load.mp3", std::span<const std::uint8_t>(data, size));
  tag.LoadFromFile(file, 0);
  for (std::uint32_t frame = 1; frame <= tag.Frames().Count(); ++frame) {
    const std::string id = tag.Frames().ID(frame);
    if (!id.empty() && id[0] == 'T') (void)tag.GetTextFrame(id);
  }
  return 0;
}
