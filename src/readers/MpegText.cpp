#include "readers/MpegText.h"

#include "bytes/UnicodeText.h"

#include <cstdint>

namespace mpeg {

std::string BytesToUtf8(std::string_view bytes) {
  return bytes::Utf8OrLatin1({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

std::string CutChars(std::string_view utf8, std::size_t maxChars) {
  std::size_t chars = 0;
  for (std::size_t pos = 0; pos < utf8.size(); ++pos) {
    // A character starts at every byte that is not a continuation byte.
    if ((static_cast<std::uint8_t>(utf8[pos]) & 0xC0) != 0x80) {
      if (chars == maxChars) return std::string(utf8.substr(0, pos));
      ++chars;
    }
  }
  return std::string(utf8);
}

} // namespace mpeg
