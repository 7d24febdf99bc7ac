#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// Whole-buffer zlib compression of ID3v2 frame data. The compressed form is the
// zlib stream format (RFC 1950: header, deflate data, Adler-32 trailer), which is
// what ID3v2.3 and ID3v2.4 frames with the compression flag carry.

// Compression level codes, as the tag's CompressionLevel setting holds them.
namespace CompressionLevelCode {
inline constexpr std::uint8_t None = 0;    // zlib level 0, stored blocks
inline constexpr std::uint8_t Fastest = 1; // zlib level 1
inline constexpr std::uint8_t Default = 2; // Z_DEFAULT_COMPRESSION (-1)
inline constexpr std::uint8_t Best = 3;    // zlib level 9
} // namespace CompressionLevelCode

// Compresses the whole input in one pass (window bits 15, memory level 8,
// default strategy). A level code above 3 is refused the way zlib refuses a bad
// level. Raises EZCompressionError with zlib's message on any zlib error.
std::vector<std::uint8_t> CompressBuffer(std::span<const std::uint8_t> input, std::uint8_t levelCode);

// The largest decompressed frame accepted: 256 MiB, the largest size an ID3v2
// tag can declare. A few kilobytes of deflate data could otherwise expand to
// gigabytes from a hostile file.
inline constexpr std::size_t MaxDecompressedSize = std::size_t{1} << 28;

// Decompresses one complete zlib stream. sizeEstimate (0 for none) only sizes the
// first output buffer. Raises EZDecompressionError with zlib's message when the
// stream is damaged or cut short, and with zlib's "insufficient memory" when the
// output would grow past limit.
std::vector<std::uint8_t> DecompressBuffer(std::span<const std::uint8_t> input, std::size_t sizeEstimate = 0,
                                           std::size_t limit = MaxDecompressedSize);
