/*
 * Checks the CRC functions against fixed check values and in pieces, ByteReader's bounds and byte
 * orders, and ByteWriter output read back by ByteReader.
 */
#include "bytes/ByteReader.h"
#include "bytes/ByteWriter.h"
#include "bytes/Crc.h"

#include <gtest/gtest.h>

#include <array>
#include <string_view>

namespace {

// Views the characters as bytes without copying; the span lives only as long as s's storage.
std::span<const std::uint8_t> Ascii(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(Crc, PublishedCheckValues) {
  EXPECT_EQ(bytes::Crc16Mpeg(Ascii("123456789")), 0xAEE7);
  EXPECT_EQ(bytes::Crc32(Ascii("123456789")), 0xCBF43926u);
  EXPECT_EQ(bytes::Crc32Ogg(Ascii("123456789")), 0x89A1897Fu);
}

TEST(Crc, Crc32ContinuesAcrossPieces) {
  // The second argument carries the CRC of "1234" forward, so two pieces give the whole string's
  // value.
  EXPECT_EQ(bytes::Crc32(Ascii("56789"), bytes::Crc32(Ascii("1234"))), 0xCBF43926u);
}

TEST(ByteReader, FailedReadsMoveNothing) {
  const std::array<std::uint8_t, 5> data{0x12, 0x34, 0x56, 0x78, 0x9A};
  bytes::ByteReader r(data);
  EXPECT_EQ(r.ReadU16BE(), 0x1234);
  // Three bytes remain, so each four-byte request fails without moving.
  EXPECT_FALSE(r.ReadU32BE().has_value());
  EXPECT_EQ(r.Position(), 2u);
  EXPECT_FALSE(r.ReadSpan(4).has_value());
  EXPECT_FALSE(r.Skip(4));
  EXPECT_EQ(r.ReadU24BE(), 0x56789Au);
  EXPECT_TRUE(r.AtEnd());
  EXPECT_FALSE(r.ReadU8().has_value());
}

TEST(ByteReader, ByteOrdersAndSyncsafe) {
  const std::array<std::uint8_t, 8> data{0x01, 0x02, 0x03, 0x04, 0x00, 0x00, 0x02, 0x01};
  bytes::ByteReader r(data);
  EXPECT_EQ(r.ReadU32LE(), 0x04030201u);
  // Syncsafe bytes carry seven bits each: 00 00 02 01 gives 2×128 + 1 = 257.
  EXPECT_EQ(r.ReadSyncsafe32(), 257u);
}

TEST(ByteWriter, RoundTrip) {
  bytes::ByteWriter w;
  w.WriteU32BE(0xDEADBEEF);
  w.WriteU16LE(0x1234);
  w.WriteSyncsafe32(257);
  w.WriteU64LE(0x0102030405060708ull);
  bytes::ByteReader r(w.Data());
  EXPECT_EQ(r.ReadU32BE(), 0xDEADBEEFu);
  EXPECT_EQ(r.ReadU16LE(), 0x1234);
  EXPECT_EQ(r.ReadSyncsafe32(), 257u);
  EXPECT_EQ(r.ReadU64LE(), 0x0102030405060708ull);
}

} // namespace
