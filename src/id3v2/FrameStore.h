#pragma once

#include "id3v2/Id3v2Errors.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Frame flag bits. Both flag pairs of a frame are always held in the ID3v2.4
// layout (ID3v2.4.0 structure, section 4.1); the reader and writer convert the
// version-3 layout to and from it.
namespace FrameFlag {
// Byte 1, frame status.
inline constexpr std::uint8_t TagAlterPreservation = 0x40;  // discard when the tag is altered
inline constexpr std::uint8_t FileAlterPreservation = 0x20; // discard when the file is altered
inline constexpr std::uint8_t ReadOnly = 0x10;
// Byte 2, frame format.
inline constexpr std::uint8_t Grouping = 0x40; // a group identifier belongs to the frame
inline constexpr std::uint8_t Compression = 0x08;
inline constexpr std::uint8_t Encryption = 0x04;
inline constexpr std::uint8_t Unsynchronisation = 0x02;
inline constexpr std::uint8_t DataLengthIndicator = 0x01;
} // namespace FrameFlag

// Results of CompressFrame, DecompressFrame, UnsyncFrame and DeunsyncFrame.
namespace FrameResult {
inline constexpr int Done = 0;
// Compress: already compressed. Decompress: not compressed. Unsync: already
// unsynchronised. Deunsync: not unsynchronised.
inline constexpr int NothingToDo = -1;
inline constexpr int LengthMismatch = -2; // decompressed, but the size differs from DataLength
inline constexpr int DataEncrypted = 1;
inline constexpr int DataUnsynchronised = 2;
inline constexpr int Failed = 4; // zlib failed or the data could not be resized
} // namespace FrameResult

// One frame of a tag as held in memory. Flag byte n (1 or 2) is element n - 1
// of StoredFlags and WantedFlags.
struct FrameEntry {
  bool Modified = false;                     // data, ID, wanted flags, method or group changed
  std::uint32_t HeaderPos = 0;               // frame header position from the tag start, as read
  std::uint32_t UnsyncSourceSize = 0;        // size of Data just before the last UnsyncFrame
  std::uint32_t HeaderLength = 0;            // bytes from header start to data start, as read
  std::string ID;                            // four characters A-Z 0-9
  std::array<std::uint8_t, 2> StoredFlags{}; // how Data is held now
  std::array<std::uint8_t, 2> WantedFlags{}; // how the frame is to be written
  std::uint32_t DataLength = 0;              // decompressed size or data length indicator; 0 unknown
  std::uint8_t EncryptionMethod = 0;
  std::uint8_t GroupID = 0;
  std::vector<std::uint8_t> Data; // the payload, in the state StoredFlags describes
};

// The frames of one ID3v2 tag, in tag order. Frames are numbered from 1 at this
// interface (frame i is element i - 1); a number outside 1..Count() raises
// ERangeError before anything changes, except where noted.
class FrameStore {
public:
  FrameStore() = default;
  FrameStore(const FrameStore&) = delete;
  FrameStore& operator=(const FrameStore&) = delete;
  FrameStore(FrameStore&&) = default;
  FrameStore& operator=(FrameStore&&) = default;

  std::uint32_t Count() const { return static_cast<std::uint32_t>(m_frames.size()); }

  // Appends a frame with an empty data and every other field zero, Modified set.
  // The identifier must be four characters; ASCII letters are upper-cased and
  // the result must be A-Z 0-9 only. Returns the new frame's number, or 0 (and
  // nothing changes) for an unacceptable identifier. Never raises.
  std::uint32_t AddFrame(std::string_view id);
  // False for 0 or a number above Count(); otherwise removes the frame, moving
  // later frames down by one.
  bool DeleteFrame(std::uint32_t frame);
  void ClearFrames();

  const std::string& ID(std::uint32_t frame) const;
  std::uint64_t DataSize(std::uint32_t frame) const;
  // The frame's data, for the reader to fill and the text accessors to rewrite.
  // Changing it through here does not set Modified, and StoredFlags must be kept
  // true by the caller.
  std::vector<std::uint8_t>& Data(std::uint32_t frame);
  const std::vector<std::uint8_t>& Data(std::uint32_t frame) const;
  // The whole record, for reading.
  const FrameEntry& Entry(std::uint32_t frame) const;
  bool Modified(std::uint32_t frame) const;

  // Flag bytes; n is 1 or 2, anything else raises ERangeError.
  std::uint8_t WantedFlags(std::uint32_t frame, int n) const;
  void SetWantedFlags(std::uint32_t frame, int n, std::uint8_t value); // sets Modified
  std::uint8_t StoredFlags(std::uint32_t frame, int n) const;
  void SetStoredFlags(std::uint32_t frame, int n, std::uint8_t value);

  std::uint32_t DataLength(std::uint32_t frame) const;
  void SetDataLength(std::uint32_t frame, std::uint32_t value);
  std::uint8_t EncryptionMethod(std::uint32_t frame) const;
  void SetEncryptionMethod(std::uint32_t frame, std::uint8_t value); // Modified when it differs
  std::uint8_t GroupID(std::uint32_t frame) const;
  void SetGroupID(std::uint32_t frame, std::uint8_t value); // Modified when it differs
  std::uint32_t HeaderPos(std::uint32_t frame) const;
  void SetHeaderPos(std::uint32_t frame, std::uint32_t value);
  std::uint32_t HeaderLength(std::uint32_t frame) const;
  void SetHeaderLength(std::uint32_t frame, std::uint32_t value);
  std::uint32_t UnsyncSourceSize(std::uint32_t frame) const;

  // What the writer is asked to produce (WantedFlags).
  bool TagAlterPreservationWanted(std::uint32_t frame) const;
  bool FileAlterPreservationWanted(std::uint32_t frame) const;
  bool ReadOnlyWanted(std::uint32_t frame) const;
  bool GroupingWanted(std::uint32_t frame) const;
  bool CompressionWanted(std::uint32_t frame) const;
  bool EncryptionWanted(std::uint32_t frame) const;
  bool UnsynchronisationWanted(std::uint32_t frame) const;
  bool DataLengthIndicatorWanted(std::uint32_t frame) const;
  // How the data is held now (StoredFlags).
  bool DataGrouped(std::uint32_t frame) const;
  bool DataCompressed(std::uint32_t frame) const;
  bool DataEncrypted(std::uint32_t frame) const;
  bool DataUnsynchronised(std::uint32_t frame) const;

  // Transformations of the data. Each returns a FrameResult code and never
  // raises except ERangeError for a bad frame number. A refusal (-1, 1, 2)
  // leaves the frame untouched; when several apply, unsynchronised (2) wins
  // over encrypted (1), which wins over the compression state (-1).
  int CompressFrame(std::uint32_t frame, std::uint8_t levelCode); // 0, -1, 1, 2, 4
  int DecompressFrame(std::uint32_t frame);                       // 0, -2, -1, 1, 2, 4
  int UnsyncFrame(std::uint32_t frame);                           // 0, -1, 4
  int DeunsyncFrame(std::uint32_t frame);                         // 0, -1, 4

private:
  FrameEntry& At(std::uint32_t frame);
  const FrameEntry& At(std::uint32_t frame) const;

  std::vector<FrameEntry> m_frames;
};
