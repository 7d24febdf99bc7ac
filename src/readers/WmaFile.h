#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

class InputFile;

// The working record of one read of an ASF header.
struct WmaHeaderData {
  std::int64_t FileSize = 0; // what the file holds
  bool IsAsf = false;        // the file begins with an ASF Header Object
  std::int64_t HeaderSize = 0;

  // File Properties Object.
  std::int64_t DeclaredFileSize = 0;
  std::uint64_t PlayDuration = 0; // 100-ns units, the preroll included
  std::uint64_t Preroll = 0;      // milliseconds
  std::uint32_t Flags = 0;        // 0x01: broadcast (sizes and durations unknown)
  std::uint32_t PacketSize = 0;   // minimum data packet size
  std::int32_t MaxBitRate = 0;    // bit/s

  // The first audio stream's format (WAVEFORMATEX in its Stream Properties
  // Object); the codec is the sub-format's tag for WAVEFORMATEXTENSIBLE.
  bool HasAudio = false;
  std::uint16_t CodecId = 0;
  std::uint16_t Channels = 0;
  std::int32_t SampleRate = 0;
  std::int32_t ByteRate = 0; // average bytes per second

  // The Data Object behind the header; 0 when absent or unknown.
  std::int64_t DataSize = 0;
  // UTF-8 texts in the order of the extended names: title, author, album title,
  // track, year, genre, description.
  std::array<std::string, 7> Slots;
};

// Stream facts and tag texts of a Windows Media Audio file, from the header
// objects of its Advanced Systems Format (ASF) container. Never writes.
class WmaFile {
public:
  WmaFile() = default;
  WmaFile(const WmaFile&) = delete;
  WmaFile& operator=(const WmaFile&) = delete;

  // Filled only when the header passes IsValidStream; texts are UTF-8.
  std::int64_t FileSize = 0;
  std::uint8_t Channels = 0;
  std::int32_t SampleRate = 0;
  std::int32_t BitRate = 0;  // kbit/s, truncated
  std::uint16_t CodecId = 0; // 0x0160 WMA 1, 0x0161 WMA 2, 0x0162 Pro, 0x0163 Lossless, 0x000A Voice
  double Duration = 0.0;     // seconds: the play duration less the preroll; 0 unknown
  std::string Title;
  std::string Artist;
  std::string Album;
  std::int32_t Track = 0;
  std::string Year;
  std::string Genre;
  std::string Comment;
  // Set whatever the stream facts: empty, or why the file holds no ASF audio
  // stream ("empty file", "no ASF audio stream"); empty, or why the file is cut
  // short, with the sizes.
  std::string NotAudio;
  std::string Incomplete;

  void ResetData();

  // True when the file could be opened and its header walked without running
  // past the end of the file, whether or not it held valid WMA data; false when
  // the open or a read failed. The fields stay empty unless the stream is valid.
  bool ReadFromFile(const std::filesystem::path& path);
  // The same over bytes in memory, as a file holding them would read.
  bool ReadFromBuffer(std::span<const std::uint8_t> bytes);
  std::string ChannelModeText() const;

  // Building blocks, exposed for the tests.
  static bool ReadHeader(const std::filesystem::path& path, WmaHeaderData& data);
  static bool ReadHeader(const InputFile& file, WmaHeaderData& data);
  static bool IsValidStream(const WmaHeaderData& data);
  // NotAudio and Incomplete of a header read (read: the walk did not run past
  // the end of the file).
  static std::string NotAudioReason(const WmaHeaderData& data, bool read);
  static std::string IncompleteReason(const WmaHeaderData& data);
  static std::int32_t TrackFromText(std::string_view text);

private:
  bool Read(const InputFile& file);
  bool TakeHeader(const WmaHeaderData& data);
};
