#pragma once

#include <cstdint>
#include <string>
#include <vector>

class MpegFile;

// The tags an MP3 file carries around its audio. None of them is audio: the
// frame check leaves them out of its damage count, and durations and averages
// are worked out from the bytes between them.
enum class MpegTagKind : std::uint8_t {
  Id3v2,         // ID3v2 at the start (ID3v2.4.0 structure, section 3.1; a footer, section 3.4, included)
  Id3v2Appended, // ID3v2.4 at the end, found by its "3DI" footer (ID3v2.4.0 structure, section 5)
  Ape,           // APEv2 (or APEv1), found by its "APETAGEX" footer, its header included when flagged
  Lyrics3v1,     // "LYRICSBEGIN" ... "LYRICSEND"
  Lyrics3v2,     // "LYRICSBEGIN" ... six-digit size, "LYRICS200"
  Id3v1,         // the 128 bytes beginning "TAG"
  Id3v1Extended, // the 227 bytes beginning "TAG+" just before an ID3v1 tag
};

struct MpegTagRegion {
  MpegTagKind Kind = MpegTagKind::Id3v1;
  std::int64_t Pos = 0;
  std::int64_t Length = 0;
};

// The bytes between the tags: [Start, End). Tags holds every region found, the
// leading ones first, then the trailing ones from the end of the file inwards.
// Id3v2SizeError: a leading ID3v2 header whose size runs past the file (it is
// then not set aside).
struct MpegAudioBounds {
  std::int64_t Start = 0;
  std::int64_t End = 0;
  std::vector<MpegTagRegion> Tags;
  bool Id3v2SizeError = false;
};

// Finds the tag regions of a file. Reads a few bytes at each end; every size is
// checked against the bytes that are there.
MpegAudioBounds FindAudioBounds(MpegFile& file);

// How far past the end of the leading tags a first run of frames is looked
// for. Real files put their audio at once behind the tag (at most some padding
// or a stray chunk); searching further would read a huge file of anything but
// audio through to its end.
constexpr std::int64_t kFirstFrameSearch = 1024 * 1024;
// Frames, each starting where the one before it ends, that make a stream: one
// sync word can be luck, four chained headers are not.
constexpr int kFrameRun = 4;

// What the audio of an MP3 file is, judged from its content.
struct MpegStreamInfo {
  // Empty when the file holds a run of MPEG audio frames, else why not.
  std::string NotAudio;
  // Empty, or why the file is cut short, with the figures.
  std::string Incomplete;
  std::int64_t AudioStart = 0; // after the leading tags
  std::int64_t AudioEnd = 0;   // before the trailing tags
  std::int64_t FirstFrame = -1;
  std::int32_t SampleRate = 0;
  std::int32_t SamplesPerFrame = 0;
  // The average in kbit/s, rounded; 0 when not audio.
  std::int32_t AverageBitRate = 0;
  bool Vbr = false;
  // "Xing", "Info", "VBRI" or empty: the encoder's header in the first frame.
  std::string HeaderKind;
  std::uint32_t HeaderFrames = 0; // 0: not given
  std::uint32_t HeaderBytes = 0;  // 0: not given
  // Frames counted by a walk over the audio; 0 when the file was not walked.
  std::int64_t WalkedFrames = 0;
  double Duration = 0.0; // seconds
};

// Judges the audio of an open file: the tag regions, a bounded search for the
// first run of frames, the encoder's header, and the average bit rate, from the
// header where the file bears it out, else from the frames (a few probes spread
// over the file; a walk over every frame header when they differ or the file is
// small).
MpegStreamInfo SurveyMpegStream(MpegFile& file);
