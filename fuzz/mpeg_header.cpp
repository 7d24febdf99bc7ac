// The MPEG reader: frame-pair search, Xing header and ID3v1 tag over any bytes.
#include "readers/MpegAudio.h"

#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static MpegAudio reader;
  const std::span<const std::uint8_t> bytes(data, size);
  reader.ReadBuffer(bytes, "fuzz.mp3");
  const MpegAudioInfo& d = reader.Data();
  fuzz::Require(d.FileLength == 0 || d.FileLength == static_cast<std::int64_t>(size), "file length");
  fuzz::Require(reader.FirstFramePos() >= 0, "first frame position");
  (void)reader.GetTitle();
  (void)reader.GetArtist();
  (void)reader.ModeText();
  (void)reader.LayerText();
  return 0;
}
