#pragma once

#include "readers/MpegStream.h"
#include "readers/MpegTables.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

// What the MPEG reader learnt about one file. Texts are UTF-8; their capacities
// (30 characters for the ID3v1 fields) count characters.
struct MpegAudioInfo {
  std::string Tag = "BAD";       // "TAG" when an ID3v1 tag was read
  std::string Title = "[notag]"; // see MpegAudio::ReadData for the stand-ins
  std::string Artist = "[notag]";
  std::string Album = "[notag]";
  std::string Year = "    "; // the four year bytes as stored, not trimmed
  std::string Comment = "[notag]";
  std::uint8_t Genre = 255;
  std::uint8_t Track = 0;         // ID3v1.1 track byte
  std::uint16_t Duration = 0;     // whole seconds, modulo 65536
  std::int64_t FileLength = 0;    // bytes
  std::uint8_t Version = 0;       // 0 reserved, 1 MPEG-1, 2 MPEG-2, 3 MPEG-2.5
  std::uint8_t Layer = 0;         // 0 reserved, 1..3 Layer I..III
  std::int32_t SampleRate = 0;    // Hz
  std::int32_t BitRate = 0;       // kbit/s; -1 for a file with a Xing header
  std::uint8_t Mode = 0;          // 0 stereo, 1 joint stereo, 2 dual channel, 3 single channel
  std::uint8_t ProtectionBit = 0; // as stored: 1 = no CRC follows the header
  std::uint8_t Padding = 0;
  std::uint16_t FrameLength = 0;  // bytes; the average for a Xing file
  std::filesystem::path FileName; // absolute path
  std::int32_t FileDate = 0;      // packed DOS date-time of the modification, -1 unknown
  // The audio judged as a whole: tags set aside, a run of frames, the average
  // bit rate, cut short or not. The fields above keep what the first frame
  // pair says.
  MpegStreamInfo Stream;
};

// Reads the stream facts of an MPEG audio file from its first frame pair, the
// Xing header of a variable-bit-rate file and the ID3v1 tag at its end. The file
// is only read, never written. One reader serves many files in turn: each read
// starts from an empty record.
//
// The reader knows nothing of the user interface. The host gives it two
// callbacks: OnReadError decides what happens when a file cannot be read (2
// Cancel, 4 Retry, 5 Ignore; Retry repeats the whole read), and ProcessEvents
// lets pending events run during the long byte-wise search for the first frame.
class MpegAudio {
public:
  using ReadErrorHandler = std::function<int(const MpegAudioInfo&)>;
  using EventPump = std::function<void()>;

  // Answers of OnReadError, as the message box returns them.
  static constexpr int kCancel = 2;
  static constexpr int kRetry = 4;
  static constexpr int kIgnore = 5;
  // Results of ReadData besides the callback's answer and errno values.
  static constexpr int kReadOk = 0;
  static constexpr int kReadFailed = -1;

  static constexpr std::array<std::string_view, 4> VersionText{"Unknown", "1.0", "2.0", "2.5"};
  static constexpr std::array<std::string_view, 4> ModeTexts{"Stereo", "Joint-Stereo", "Dual-Channel",
                                                             "Single-Channel"};
  static constexpr std::array<std::string_view, 4> LayerTexts{"Unknown", "I", "II", "III"};

  MpegAudio();
  MpegAudio(const MpegAudio&) = delete;
  MpegAudio& operator=(const MpegAudio&) = delete;

  // Stores the path and reads the file at once; the read's result is dropped
  // (the data record tells what was found). This is how a file is read.
  void SetFileName(const std::filesystem::path& fileName);

  // Reads the file named by Data().FileName. 0: a frame pair was found; -1: the
  // read failed; otherwise what OnReadError answered, or without a handler the
  // errno of a failed open. A file of 5 bytes or less gives 0 and an empty record.
  int ReadData();

  // The same read over bytes in memory, as a file holding them would read;
  // fileName only names them (the stand-in title of a file without ID3v1 tag).
  int ReadBuffer(std::span<const std::uint8_t> bytes, const std::filesystem::path& fileName);

  // SetFileName for a file whose bytes are already in memory, whole, with its
  // modification time as MpegFile::DosDateTime() packs it: the same record as
  // reading the file itself, without opening it again. A retry asked for by
  // OnReadError reads the file anew.
  void SetFileBytes(const std::filesystem::path& fileName, std::span<const std::uint8_t> bytes,
                    std::int32_t dosDateTime);

  const MpegAudioInfo& Data() const { return m_data; }
  // File position of the header accepted as the first frame.
  std::int64_t FirstFramePos() const { return m_firstFramePos; }

  bool HasTag() const;
  // The ID3v1 title and artist, or the defaults when the file has no ID3v1 tag.
  std::string GetTitle() const;
  std::string GetArtist() const;
  std::string_view ModeText() const;
  std::string_view LayerText() const;

  std::string DefaultArtist = "Unknown Artist";
  std::string DefaultTitle = "Unknown Title";
  // Asked when a read fails; without one the result code is returned as it is.
  ReadErrorHandler OnReadError;
  // Run whenever the search passes a file position that is a multiple of 300.
  EventPump ProcessEvents;

  // Decodes a header (4 file bytes, the first the most significant) into the
  // record's stream fields and tells whether it is valid; fields the header does
  // not give (Duration aside) are left alone.
  static bool DecodeHeader(std::uint32_t header, MpegAudioInfo& data);
  static bool IsValidHeader(const MpegAudioInfo& data);
  static std::int32_t CalcFrameLength(std::uint8_t version, std::uint8_t layer, std::int32_t sampleRate,
                                      std::int32_t bitRate, std::uint8_t padding);

private:
  class Attempt;

  void ResetData();

  MpegAudioInfo m_data;
  std::int64_t m_firstFramePos = 0;
};
