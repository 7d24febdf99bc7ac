#include "readers/MpegCrc.h"

#include "bytes/Crc.h"
#include "readers/MpegTestFiles.h"

#include <gtest/gtest.h>

#include <string_view>

namespace {

TEST(MpegCrc, PublishedCheckValue) {
  constexpr std::string_view text = "123456789";
  EXPECT_EQ(mpeg::Crc16Sliced({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}), 0xAEE7);
}

TEST(MpegCrc, SameAsTheOneByteTableAtEveryLengthAndStart) {
  const mpegtest::Bytes data = mpegtest::RandomBytes(300, 5);
  for (std::size_t length = 0; length <= 70; ++length) {
    for (const std::uint16_t start : {std::uint16_t{0xFFFF}, std::uint16_t{0}, std::uint16_t{0x1D0F}}) {
      const std::span<const std::uint8_t> piece(data.data() + length, length);
      ASSERT_EQ(mpeg::Crc16Sliced(piece, start), bytes::Crc16Mpeg(piece, start)) << length;
    }
  }
}

} // namespace
