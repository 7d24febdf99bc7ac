// The WMA reader over any bytes.
#include "readers/TWMAfile.h"

#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static TWMAfile reader;
  if (reader.ReadFromBuffer(std::span<const std::uint8_t>(data, size))) (void)reader.ChannelModeText();
  return 0;
}
