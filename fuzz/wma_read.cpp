// The WMA reader over any bytes.
#include "readers/WmaFile.h"

#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static WmaFile reader;
  if (reader.ReadFromBuffer(std::span<const std::uint8_t>(data, size))) (void)reader.ChannelModeText();
  return 0;
}
