// The frame check over any bytes: a result in range, and no more good bytes
// than there are (but for a cut last frame, which counts in full).
#include "readers/FrameCheck.h"

#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static std::vector<std::string> report;
  static FrameCheck check(&report, 3);
  report.clear();
  const std::int32_t result = check.CheckBuffer(std::span<const std::uint8_t>(data, size));
  if (result != FrameCheck::kEarlyEnd) {
    fuzz::Require(check.ErrorResult() >= -1 && check.ErrorResult() <= 10000, "error result in range");
    fuzz::Require(check.GoodBytes() >= 0 && check.GoodBytes() <= static_cast<std::int64_t>(size) + 4096, "good bytes");
  }
  return 0;
}
