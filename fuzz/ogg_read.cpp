// The Ogg Vorbis reader over any bytes.
#include "readers/OggVorbisFile.h"

#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static OggVorbisFile reader;
  if (reader.ReadFromBuffer(std::span<const std::uint8_t>(data, size))) {
    (void)reader.GetDuration();
    (void)reader.GetBitRate();
    (void)reader.ChannelModeText();
  }
  return 0;
}
