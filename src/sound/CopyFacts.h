#pragma once

#include "engine/SongRecord.h"
#include "sound/SongNames.h"
#include "sound/SoundPrint.h"

#include <QString>

#include <cstdint>
#include <filesystem>

// What a LAME encoder wrote about its own settings into the first frame of an
// MP3 file (the LAME tag behind the Xing or Info header).
struct LameFacts {
  bool Found = false;  // a LAME tag was there
  std::string Encoder; // "LAME3.100"
  // 1 CBR, 2 ABR, 3..6 VBR, 8 CBR in two passes, 9 ABR in two passes; 0 unknown.
  int Method = 0;
  // The VBR quality as the -V switch gave it (0 best .. 9), -1 when not VBR
  // or not said; taken from the Xing header's quality (100 - 10 V - q).
  int VbrLevel = -1;
  // The ABR target or the CBR rate in kbit/s (255: 255 or more), 0 when not said.
  int TargetBitRate = 0;
};

// Reads the LAME tag of an MP3 file: the first frame after the leading tags
// (looked for within the first 64 KiB of audio) and the Xing or Info header in
// it. Found is false for any other file; only the bytes there are read.
LameFacts ReadLameFacts(const std::filesystem::path& file);

// The facts of one copy of a song that decide which of two copies is kept.
struct CopyFacts {
  bool Lossless = false;
  // "MP3", "FLAC", "Ogg Vorbis", "Opus", "AAC", "ALAC", "WMA", "WMA Lossless", ...
  QString Codec;
  // The encoder's quality as the user chose it: "V0" .. "V9" (LAME VBR),
  // "ABR 160", or empty when the file does not say.
  QString Preset;
  int VbrLevel = -1; // LAME's -V, -1 when not known
  bool Vbr = false;
  // The real average bit rate in kbit/s (what the audio takes, not what a
  // header claims); 0 unknown.
  int BitRate = 0;
  int SampleRate = 0; // Hz
  // Damaged share in percent (the frame check, the FLAC check); 0 whole.
  double DamagePercent = 0.0;
  // Cut short: the file holds less than its stream says.
  bool Incomplete = false;
  // How many of artist, title, album, track, year and genre the tags fill.
  int TagsFilled = 0;

  // The copy as a person names it: "FLAC", "MP3 V0", "MP3 128 kbit/s",
  // "Ogg Vorbis 160 kbit/s".
  QString Label() const;
  // The facts in a line: "MP3 V0, 245 kbit/s, 44100 Hz, 2.10 % errors, 5 of 6
  // tags", and the length ("3:12") when seconds is given.
  QString Text(double seconds = 0) const;
  // For comparing lossy copies: the quality as a bit rate in kbit/s. A LAME VBR
  // file counts at the rate its -V level stands for (V0 245, V2 190, ...), so
  // that a V0 file of quiet music still beats a 192 kbit/s CBR one; any other
  // its real average.
  int QualityRate() const;

  // The facts from the song's analysis (with the frame check), its sound print
  // (codec, losslessness) and, for an MP3 file, its LAME tag.
  static CopyFacts Of(const SongRecord& song, const SoundPrint& print, const LameFacts& lame);
};

namespace sound {
// The six tags counted in CopyFacts::TagsFilled.
constexpr int kCountedTags = 6;
// A length as minutes and seconds: "3:07".
QString MinutesText(double seconds);
} // namespace sound

class SongAnalyser;

// One copy measured for the index: its sound print and its facts.
struct MeasuredCopy {
  SoundPrint Print;
  CopyFacts Facts;
  double Duration = 0.0; // seconds: the print's, else the analysis's
  SongNames Names;
  // Empty when measured; else why not, one line.
  QString Error;
};

namespace sound {
// Analyses the file as the watch does (the frame check on, tags only read),
// prints its sound (on a thread of its own, beside the analysis) and reads
// its LAME tag.
MeasuredCopy MeasureCopy(const std::filesystem::path& file, SongAnalyser& engine);
} // namespace sound
