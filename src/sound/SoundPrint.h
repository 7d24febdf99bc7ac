#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// The sound of one audio file: a Chromaprint fingerprint of its beginning (the
// first 120 seconds, as `fpcalc` takes by default) and the length of the whole.
// Two copies of a song made by different encoders give prints that differ in
// few bits (sound/SoundMatch.h compares them).
struct SoundPrint {
  // Chromaprint's raw fingerprint (CHROMAPRINT_ALGORITHM_DEFAULT): one 32-bit
  // item for every 1/8 s or so of sound.
  std::vector<std::uint32_t> Items;
  // The whole play time in seconds, as the container says it (or as decoded,
  // where it says nothing).
  double Duration = 0.0;
  // FFmpeg's name of the codec ("mp3", "flac", "vorbis", "opus", "aac",
  // "alac", "wmav2", "wmalossless", ...) and whether the codec is lossless.
  std::string Codec;
  bool Lossless = false;
  std::int32_t SampleRate = 0; // Hz, of the stream
  std::int32_t Channels = 0;
  // Empty when the print was taken; otherwise why not, one line ("no audio
  // stream", "not an audio file FFmpeg can read: Invalid data found ...").
  std::string Error;

  bool Ok() const { return Error.empty() && !Items.empty(); }
};

namespace sound {

// How much of the beginning is printed, as fpcalc prints by default.
constexpr double kPrintSeconds = 120.0;
// A file that takes longer than this to decode is given up (a stalled read).
constexpr double kDecodeTimeLimitSeconds = 60.0;

// Decodes the file (MP3, Ogg Vorbis, Opus, FLAC, M4A, WMA: whatever FFmpeg
// reads) and prints its first kPrintSeconds. Garbage, a cut-short file or one
// without audio gives a print with Error set, never a crash or a hang. FFmpeg's
// own log is silenced.
SoundPrint TakeSoundPrint(const std::filesystem::path& file);

// The print in Chromaprint's compressed text form (URL-safe base64, as fpcalc
// prints it), and back; an empty vector for text that is not one.
std::string EncodePrint(const std::vector<std::uint32_t>& items);
std::vector<std::uint32_t> DecodePrint(const std::string& text);

} // namespace sound
