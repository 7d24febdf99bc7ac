#include "id3v2/Unsync.h"

namespace {

// True when a 0x00 must follow a 0xFF that precedes this byte.
constexpr bool NeedsGuard(std::uint8_t next) { return next == 0x00 || next >= 0xE0; }

} // namespace

std::size_t CountUnsyncInsertions(std::span<const std::uint8_t> data) {
  std::size_t count = 0;
  for (std::size_t i = 0; i + 1 < data.size(); ++i) {
    if (data[i] == 0xFF && NeedsGuard(data[i + 1])) ++count;
  }
  return count;
}

void UnsyncInPlace(std::vector<std::uint8_t>& data) {
  const std::size_t insertions = CountUnsyncInsertions(data);
  if (insertions == 0) return;
  const std::size_t oldSize = data.size();
  data.resize(oldSize + insertions);
  // Walk backwards so that every byte is read before its place is overwritten;
  // dst stays ahead of src by the insertions still to be made.
  std::size_t src = oldSize;
  std::size_t dst = data.size();
  while (src > 0) {
    --src;
    const bool guard = src + 1 < oldSize && data[src] == 0xFF && NeedsGuard(data[src + 1]);
    if (guard) data[--dst] = 0x00;
    data[--dst] = data[src];
  }
}

std::size_t DeunsyncInPlace(std::vector<std::uint8_t>& data) {
  const std::size_t size = data.size();
  std::size_t dst = 0;
  std::size_t i = 0;
  while (i < size) {
    const std::uint8_t byte = data[i];
    data[dst++] = byte;
    if (byte == 0xFF && i + 1 < size && data[i + 1] == 0x00) {
      const bool drop = i + 2 >= size || NeedsGuard(data[i + 2]);
      if (!drop) data[dst++] = 0x00;
      // The byte after the pair is examined afresh: it may itself be a 0xFF.
      i += 2;
      continue;
    }
    ++i;
  }
  data.resize(dst);
  return size - dst;
}
