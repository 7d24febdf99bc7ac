#include "readers/MpegCrc.h"

#include "bytes/Crc.h"
#include "readers/MpegTestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// The CRC of a protected Layer III frame covers header bytes 2 and 3 and the
// side information after the CRC field; both ways of computing it (carry-less
// multiply where the processor has it, tables elsewhere) give that value for
// every side-information size and whatever the bytes.
TEST(MpegCrc, FrameCrcOverHeaderBytesAndSideInformation) {
  for (const std::size_t sideInfo : {std::size_t{9}, std::size_t{17}, std::size_t{32}}) {
    for (unsigned seed = 0; seed < 300; ++seed) {
      mpegtest::Bytes frame = mpegtest::RandomBytes(6 + sideInfo, seed);
      // Runs of 0x00 and 0xFF, where a fold that drops a carry would show.
      if (seed % 3 == 1) std::fill(frame.begin() + 6, frame.end(), std::uint8_t{0xFF});
      if (seed % 3 == 2) std::fill(frame.begin() + 2, frame.begin() + 6 + sideInfo / 2, std::uint8_t{0});
      const std::span<const std::uint8_t> bytes(frame);
      const std::uint16_t expected = bytes::Crc16Mpeg(bytes.subspan(6), bytes::Crc16Mpeg(bytes.subspan(2, 2)));
      ASSERT_EQ(mpeg::FrameCrc16(bytes, sideInfo), expected) << sideInfo << " " << seed;
      ASSERT_EQ(mpeg::crc_detail::FrameCrc16ByTables(bytes, sideInfo), expected) << sideInfo << " " << seed;
      if (mpeg::crc_detail::HaveCarrylessMultiply()) {
        ASSERT_EQ(mpeg::crc_detail::FrameCrc16ByCarrylessMultiply(bytes, sideInfo), expected)
            << sideInfo << " " << seed;
      }
    }
  }
}

} // namespace
