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
  std::int64_t FileSize = 0;
  std::int32_t MaxBitRate = 0; // bit/s, File Properties Object
  std::uint16_t Channels = 0;  // Stream Properties Object, audio format
  std::int32_t SampleRate = 0;
  std::int32_t ByteRate = 0; // average bytes per second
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
  std::int32_t BitRate = 0; // kbit/s, truncated
  std::string Title;
  std::string Artist;
  std::string Album;
  std::int32_t Track = 0;
  std::string Year;
  std::string Genre;
  std::string Comment;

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
  static std::int32_t TrackFromText(std::string_view text);

private:
  bool TakeHeader(const WmaHeaderData& data);
};
