// Text decoding of every encoding an ID3v2 frame may declare, and the byte-level
// UTF-8, UTF-16 and Latin-1 conversions: whatever comes out is valid UTF-8.
#include "bytes/UnicodeText.h"
#include "id3v2/Id3v2Tag.h"

#include "FuzzSupport.h"

using namespace bytes;

namespace {

bool ValidUtf8(const std::string& text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  return Utf8ValidPrefix(std::span<const std::uint8_t>(bytes, text.size())) == text.size();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::span<const std::uint8_t> bytes(data + 2, size - 2);
  const std::uint8_t encoding = data[0] % 5;
  const bool lineBreaks = (data[1] & 1) != 0;
  const std::size_t limit = data[1] >> 1;
  const DecodedText text = Id3v2Tag::DecodeText(bytes, 0, limit, encoding == 4 ? 9 : encoding, lineBreaks);
  fuzz::Require(ValidUtf8(text.Text), "decoded text is UTF-8");
  fuzz::Require(ValidUtf8(Utf8OrLatin1(bytes)), "Utf8OrLatin1 gives UTF-8");
  fuzz::Require(ValidUtf8(Latin1ToUtf8(bytes)), "Latin1ToUtf8 gives UTF-8");
  fuzz::Require(ValidUtf8(Utf16LeToUtf8(bytes)), "Utf16LeToUtf8 gives UTF-8");
  fuzz::Require(ValidUtf8(Utf8UpToFault(bytes)), "Utf8UpToFault gives UTF-8");
  return 0;
}
