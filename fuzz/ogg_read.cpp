// The Ogg Vorbis and Opus reader, and the walk of the audio pages, over any bytes.
#include "readers/OggVorbisFile.h"

#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static OggVorbisFile reader;
  if (reader.ReadFromBuffer(std::span<const std::uint8_t>(data, size))) {
    (void)reader.GetDuration();
    (void)reader.GetBitRate();
    (void)reader.ChannelModeText();
  }
  InputFile file;
  file.OpenBuffer(std::span<const std::uint8_t>(data, size));
  (void)OggVorbisFile::CheckPages(file);
  return 0;
}
