// The MP4 reader over any bytes.
#include "readers/Mp4File.h"

#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Static, so one object reads every input in turn, each after whatever the inputs before it left
  // in it.
  static Mp4File reader;
  if (reader.ReadFromBuffer(std::span<const std::uint8_t>(data, size))) {
    (void)reader.ChannelModeText();
    const double damaged = reader.DamagedPercent();
    fuzz::Require(damaged >= 0.0 && damaged <= 100.0, "the damaged share is a share");
    fuzz::Require(reader.BitRate >= 0, "the bit rate is not negative");
    // The missing bytes must lie between 0 and AudioBytes, so a file whose audio is missing in
    // full still passes.
    fuzz::Require(reader.MissingBytes >= 0 && reader.MissingBytes <= reader.AudioBytes,
                  "the missing bytes are some of the audio bytes");
  }
  return 0;
}
