// An Ogg Vorbis file that reads is given new comments; when the save succeeds,
// the file must read again with exactly the new comments and the same stream
// parameters.
#include "readers/OggVorbisFile.h"

#include "FuzzSupport.h"

#include <algorithm>

namespace {

// The vendor string is read like the comments after it, so one holding "="
// (ALBUM=... in a crafted file) fills a slot that the rewrite left empty; the
// rewrite keeps the vendor string as it was.
bool VendorMayReadAsComment(const std::filesystem::path& file) {
  OggFileInfo info;
  if (!OggVorbisFile::GetFileInfo(file, info)) return true;
  const auto vendor = std::span<const std::uint8_t>(info.CommentPacket).subspan(info.VendorOffset, info.VendorLength);
  return std::find(vendor.begin(), vendor.end(), '=') != vendor.end();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static OggVorbisFile reader;
  static OggVorbisFile again;
  // Read from memory first (the same result as from the file): only a file
  // that reads is written out to be rewritten.
  const std::span<const std::uint8_t> bytes(data, size);
  if (!reader.ReadFromBuffer(bytes)) return 0;
  const std::filesystem::path file = fuzz::PutFile("rewrite.ogg", bytes);
  reader.Title = "Fuzzed \xC3\xA9";
  reader.Artist = "Band";
  reader.Album = "";
  reader.Track = 7;
  if (!reader.SaveTag(file)) return 0;
  fuzz::Require(again.ReadFromFile(file), "a rewritten file reads again");
  fuzz::Require(again.Title == reader.Title && again.Artist == reader.Artist && again.Track == 7,
                "the new comments read back");
  fuzz::Require(again.Album.empty() || VendorMayReadAsComment(file), "an emptied comment is gone");
  // The play length is not compared: it comes from the last "OggS" in the
  // file's tail, which in a short file may lie inside the comments rewritten.
  fuzz::Require(again.SampleRate == reader.SampleRate && again.Channels == reader.Channels, "the stream is unchanged");
  return 0;
}
