#pragma once

#include <array>
#include <cstdint>
#include <string_view>

// The lookup tables of MPEG audio frame headers, shared by the header reader and
// the frame check. Versions are numbered as the reader stores them: 0 reserved,
// 1 MPEG-1, 2 MPEG-2, 3 MPEG-2.5; layers 0 reserved, 1..3 Layer I..III.
//
// Frame header (ISO/IEC 11172-3 2.4.1.3, extended by ISO/IEC 13818-3 and the
// MPEG-2.5 convention), most significant bit first:
//
//   AAAAAAAA AAABBCCD EEEEFFGH IIJJKLMM
//   A sync (11 ones)        B version: 00 2.5, 01 reserved, 10 MPEG-2, 11 MPEG-1
//   C layer: 01 III, 10 II, 11 I, 00 reserved
//   D protection bit (0: a CRC-16 follows the header)
//   E bit-rate index        F sampling-rate index      G padding    H private
//   I channel mode          J mode extension   K copyright  L original  M emphasis
namespace mpeg {

// Version number stored by the reader, by the two version bits.
constexpr std::array<std::uint8_t, 4> kVersionByBits{
    3, // 00: MPEG-2.5
    0, // 01: reserved
    2, // 10: MPEG-2 (ISO/IEC 13818-3)
    1, // 11: MPEG-1 (ISO/IEC 11172-3)
};

// Sampling rates in Hz by version (row) and the 2-bit sampling-rate index.
// Index 3 is reserved and gives 0.
constexpr std::array<std::array<std::int32_t, 4>, 4> kSampleRates{{
    {0, 0, 0, 0},             // reserved version
    {44100, 48000, 32000, 0}, // MPEG-1
    {22050, 24000, 16000, 0}, // MPEG-2
    {11025, 12000, 8000, 0},  // MPEG-2.5
}};

// Bit rates in kbit/s by the 4-bit bit-rate index. Index 0 (free format) and 15
// (forbidden) give 0, which the readers treat as invalid.
using BitRateRow = std::array<std::int32_t, 16>;
// ISO/IEC 11172-3 table of bit_rate_index, MPEG-1.
constexpr BitRateRow kMpeg1Layer1{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0};
constexpr BitRateRow kMpeg1Layer2{0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0};
constexpr BitRateRow kMpeg1Layer3{0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
// ISO/IEC 13818-3 table of bit_rate_index for the lower sampling frequencies,
// also used by MPEG-2.5; Layers II and III share one row.
constexpr BitRateRow kMpeg2Layer1{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0};
constexpr BitRateRow kMpeg2Layer23{0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};

// Bit rate for a version, layer and index; 0 for a reserved version or layer.
constexpr std::int32_t BitRate(std::uint8_t version, std::uint8_t layer, unsigned index) {
  if (index > 15 || version < 1 || version > 3 || layer < 1 || layer > 3) return 0;
  if (version == 1) {
    if (layer == 1) return kMpeg1Layer1[index];
    if (layer == 2) return kMpeg1Layer2[index];
    return kMpeg1Layer3[index];
  }
  return layer == 1 ? kMpeg2Layer1[index] : kMpeg2Layer23[index];
}

constexpr std::int32_t SampleRate(std::uint8_t version, unsigned index) {
  if (version > 3 || index > 3) return 0;
  return kSampleRates[version][index];
}

// Frame length in bytes, the quotient truncated: Layer I frames count 4-byte
// slots; a Layer III frame of MPEG-2 and MPEG-2.5 holds one granule (576
// samples), hence half the factor of MPEG-1. 0 when the sampling rate is unknown.
constexpr std::int32_t FrameLength(std::uint8_t version, std::uint8_t layer, std::int32_t sampleRate,
                                   std::int32_t bitRate, std::uint8_t padding) {
  if (sampleRate <= 0) return 0;
  if (layer == 1) return (12000 * bitRate / sampleRate + padding) * 4;
  if (layer == 3 && version != 1) return 72000 * bitRate / sampleRate + padding;
  return 144000 * bitRate / sampleRate + padding;
}

// Samples in one frame.
constexpr std::int32_t SamplesPerFrame(std::uint8_t version, std::uint8_t layer) {
  if (layer == 1) return 384;
  if (layer == 3 && version != 1) return 576;
  return 1152;
}

// Size of the Layer III side information that follows the header (and its CRC):
// ISO/IEC 11172-3 2.4.1.7 for MPEG-1, ISO/IEC 13818-3 2.4.1.7 for the lower rates.
constexpr std::int32_t SideInfoSize(std::uint8_t version, std::uint8_t mode) {
  const bool mono = mode == 3;
  if (version == 1) return mono ? 17 : 32;
  return mono ? 9 : 17;
}

} // namespace mpeg
