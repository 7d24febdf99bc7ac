// The Ogg Vorbis reader over any bytes.
#include "readers/TOggVorbis.h"

#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static TOggVorbis reader;
  if (reader.ReadFromBuffer(std::span<const std::uint8_t>(data, size))) {
    (void)reader.GetDuration();
    (void)reader.GetBitRate();
    (void)reader.ChannelModeText();
  }
  return 0;
}
