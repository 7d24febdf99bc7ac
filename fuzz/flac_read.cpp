// The FLAC reader over any bytes: the stream facts and comments from memory,
// the frame header parser at the start of the input, and libFLAC's damage check
// of the same bytes written to a file (the check reads only files).
#include "readers/FlacCheck.h"
#include "readers/FlacFile.h"

#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static FlacFile reader;
  const std::span<const std::uint8_t> bytes(data, size);
  if (reader.ReadFromBuffer(bytes)) {
    (void)reader.GetDuration();
    (void)reader.GetBitRate();
    (void)reader.ChannelModeText();
  }
  if (size >= FlacFile::kMaxFrameHeader) {
    // The fixed block size from the input's own last two bytes, so that both
    // a stream of fixed and one of variable blocks (0) are met.
    const auto fixed = static_cast<std::uint16_t>(data[size - 2] << 8 | data[size - 1]);
    if (const auto header = FlacFile::FrameHeaderAt(bytes, fixed))
      fuzz::Require(header->BlockSize > 0 && header->BlockSize <= 65536, "a frame header has a real block size");
  }
  std::vector<std::string> report;
  FlacCheck check(&report);
  const std::int32_t result = check.CheckFile(fuzz::PutFile("read.flac", bytes));
  fuzz::Require(result >= 0 && result <= 10000, "the damaged share is a share");
  fuzz::Require(check.DamagedBytes() >= 0 && check.DamagedBytes() <= check.AudioBytes() &&
                    check.AudioBytes() <= static_cast<std::int64_t>(size),
                "the damaged bytes lie inside the audio, the audio inside the file");
  return 0;
}
