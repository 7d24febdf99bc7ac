/*
 * Holds a tag's frames as a vector of TFrameEntry, addressed by 1-based frame numbers, so 0 can
 * mean "no frame"; At turns a number into an entry and throws ERangeError when it is out of range.
 * Each entry has an ID, its data and two pairs of flag bytes: the wanted flags say how the frame
 * should be saved, and the stored flags say what state the data is in now. CompressFrame,
 * DecompressFrame, UnsyncFrame and DeunsyncFrame change the data and flip the matching stored bit
 * in the second byte. Unsynchronisation is the outer layer: compression calls refuse
 * unsynchronised data, so DeunsyncFrame must run before DecompressFrame.
 */
#include "id3v2/TFrameIndex.h"

#include "id3v2/Unsync.h"
#include "id3v2/ZlibGlue.h"

#include <limits>

namespace {

// Flag byte n (1 or 2) of a pair; any other index is a range error.
std::size_t FlagIndex(int n) {
  // The index selects the flag byte. For example, n = 2 gives index 1, the byte that holds the
  // grouping, compression, encryption, unsynchronisation and data-length bits tested below.
  if (n != 1 && n != 2)
    throw ERangeError();
  return static_cast<std::size_t>(n - 1);
}

// Only upper-case letters and digits are allowed; AddFrame upper-cases the ID first, so "tit2" is
// stored as "TIT2".
bool IsIdCharacter(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Sizes of frame data held in 32-bit fields. Data of 4 GiB cannot come from a tag
// (whose size field has 28 bits), so this saturates rather than wraps.
std::uint32_t Size32(std::size_t size) {
  return size > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                          : static_cast<std::uint32_t>(size);
}

} // namespace

// Frame n is m_frames[n - 1]; 0 and any number above the count throw rather than return an entry.
TFrameEntry& TFrameIndex::At(std::uint32_t frame) {
  if (frame == 0 || frame > m_frames.size())
    throw ERangeError();
  return m_frames[frame - 1];
}

const TFrameEntry& TFrameIndex::At(std::uint32_t frame) const {
  if (frame == 0 || frame > m_frames.size())
    throw ERangeError();
  return m_frames[frame - 1];
}

// Returns the new frame's number, which is the count after the append, so the frame is always
// last. It returns 0 for a length other than four, a bad character, a full index or a failed
// allocation. An ID that already exists is added again as a second entry.
std::uint32_t TFrameIndex::AddFrame(std::string_view id) {
  if (id.size() != 4)
    return 0;
  std::string upper(id);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
    if (!IsIdCharacter(c))
      return 0;
  }
  // This keeps the number that is returned within a uint32.
  if (m_frames.size() >= std::numeric_limits<std::uint32_t>::max())
    return 0;
  try {
    TFrameEntry& entry = m_frames.emplace_back();
    entry.ID = std::move(upper);
    entry.Modified = true;
  } catch (...) {
    return 0; // out of memory: the store is as it was (emplace_back is all or nothing)
  }
  return Count();
}

// Erasing shifts every later frame down by one, so numbers held for those frames then point one
// frame further on. Unlike At, an out-of-range number gives false rather than an exception.
bool TFrameIndex::DeleteFrame(std::uint32_t frame) {
  if (frame == 0 || frame > m_frames.size())
    return false;
  m_frames.erase(m_frames.begin() + static_cast<std::ptrdiff_t>(frame - 1));
  return true;
}

void TFrameIndex::ClearFrames() {
  while (!m_frames.empty())
    m_frames.pop_back();
  // shrink_to_fit is only a request to release the capacity; the vector is already empty at this
  // point.
  m_frames.shrink_to_fit();
}

const std::string& TFrameIndex::ID(std::uint32_t frame) const { return At(frame).ID; }
// This is the size of the data as it is stored now, which may be compressed or unsynchronised.
std::uint64_t TFrameIndex::DataSize(std::uint32_t frame) const { return At(frame).Data.size(); }
std::vector<std::uint8_t>& TFrameIndex::Data(std::uint32_t frame) { return At(frame).Data; }
const std::vector<std::uint8_t>& TFrameIndex::Data(std::uint32_t frame) const { return At(frame).Data; }
const TFrameEntry& TFrameIndex::Entry(std::uint32_t frame) const { return At(frame); }
bool TFrameIndex::Modified(std::uint32_t frame) const { return At(frame).Modified; }

std::uint8_t TFrameIndex::WantedFlags(std::uint32_t frame, int n) const {
  const TFrameEntry& entry = At(frame);
  return entry.WantedFlags[FlagIndex(n)];
}

// The frame counts as modified even when the value does not change; SetStoredFlags below does not
// mark it, because stored flags only describe Data and the transform methods set Modified
// themselves.
void TFrameIndex::SetWantedFlags(std::uint32_t frame, int n, std::uint8_t value) {
  TFrameEntry& entry = At(frame);
  entry.WantedFlags[FlagIndex(n)] = value;
  entry.Modified = true;
}

std::uint8_t TFrameIndex::StoredFlags(std::uint32_t frame, int n) const {
  const TFrameEntry& entry = At(frame);
  return entry.StoredFlags[FlagIndex(n)];
}

void TFrameIndex::SetStoredFlags(std::uint32_t frame, int n, std::uint8_t value) {
  TFrameEntry& entry = At(frame);
  entry.StoredFlags[FlagIndex(n)] = value;
}

std::uint32_t TFrameIndex::DataLength(std::uint32_t frame) const { return At(frame).DataLength; }
void TFrameIndex::SetDataLength(std::uint32_t frame, std::uint32_t value) { At(frame).DataLength = value; }

std::uint8_t TFrameIndex::EncryptionMethod(std::uint32_t frame) const { return At(frame).EncryptionMethod; }
// Modified is set here only when the value actually differs, and the same holds for SetGroupID.
void TFrameIndex::SetEncryptionMethod(std::uint32_t frame, std::uint8_t value) {
  TFrameEntry& entry = At(frame);
  if (entry.EncryptionMethod != value) {
    entry.EncryptionMethod = value;
    entry.Modified = true;
  }
}

std::uint8_t TFrameIndex::GroupID(std::uint32_t frame) const { return At(frame).GroupID; }
void TFrameIndex::SetGroupID(std::uint32_t frame, std::uint8_t value) {
  TFrameEntry& entry = At(frame);
  if (entry.GroupID != value) {
    entry.GroupID = value;
    entry.Modified = true;
  }
}

std::uint32_t TFrameIndex::HeaderPos(std::uint32_t frame) const { return At(frame).HeaderPos; }
void TFrameIndex::SetHeaderPos(std::uint32_t frame, std::uint32_t value) { At(frame).HeaderPos = value; }
std::uint32_t TFrameIndex::HeaderLength(std::uint32_t frame) const { return At(frame).HeaderLength; }
void TFrameIndex::SetHeaderLength(std::uint32_t frame, std::uint32_t value) { At(frame).HeaderLength = value; }
std::uint32_t TFrameIndex::UnsyncSourceSize(std::uint32_t frame) const { return At(frame).UnsyncSourceSize; }

// The Wanted predicates read the wanted bytes, status in byte 1 and format in byte 2; the Data
// predicates below read the stored format byte.
bool TFrameIndex::TagAlterPreservationWanted(std::uint32_t frame) const {
  return (At(frame).WantedFlags[0] & FrameFlag::TagAlterPreservation) != 0;
}
bool TFrameIndex::FileAlterPreservationWanted(std::uint32_t frame) const {
  return (At(frame).WantedFlags[0] & FrameFlag::FileAlterPreservation) != 0;
}
bool TFrameIndex::ReadOnlyWanted(std::uint32_t frame) const {
  return (At(frame).WantedFlags[0] & FrameFlag::ReadOnly) != 0;
}
bool TFrameIndex::GroupingWanted(std::uint32_t frame) const {
  return (At(frame).WantedFlags[1] & FrameFlag::Grouping) != 0;
}
bool TFrameIndex::CompressionWanted(std::uint32_t frame) const {
  return (At(frame).WantedFlags[1] & FrameFlag::Compression) != 0;
}
bool TFrameIndex::EncryptionWanted(std::uint32_t frame) const {
  return (At(frame).WantedFlags[1] & FrameFlag::Encryption) != 0;
}
bool TFrameIndex::UnsynchronisationWanted(std::uint32_t frame) const {
  return (At(frame).WantedFlags[1] & FrameFlag::Unsynchronisation) != 0;
}
bool TFrameIndex::DataLengthIndicatorWanted(std::uint32_t frame) const {
  return (At(frame).WantedFlags[1] & FrameFlag::DataLengthIndicator) != 0;
}
bool TFrameIndex::DataGrouped(std::uint32_t frame) const {
  return (At(frame).StoredFlags[1] & FrameFlag::Grouping) != 0;
}
bool TFrameIndex::DataCompressed(std::uint32_t frame) const {
  return (At(frame).StoredFlags[1] & FrameFlag::Compression) != 0;
}
bool TFrameIndex::DataEncrypted(std::uint32_t frame) const {
  return (At(frame).StoredFlags[1] & FrameFlag::Encryption) != 0;
}
bool TFrameIndex::DataUnsynchronised(std::uint32_t frame) const {
  return (At(frame).StoredFlags[1] & FrameFlag::Unsynchronisation) != 0;
}

// The checks run in order: unsynchronised, then encrypted, then already compressed. For example,
// data that is both unsynchronised and compressed returns DataUnsynchronised, not NothingToDo.
int TFrameIndex::CompressFrame(std::uint32_t frame, std::uint8_t levelCode) {
  TFrameEntry& entry = At(frame);
  const std::uint8_t format = entry.StoredFlags[1];
  if (format & FrameFlag::Unsynchronisation)
    return FrameResult::DataUnsynchronised;
  if (format & FrameFlag::Encryption)
    return FrameResult::DataEncrypted;
  if (format & FrameFlag::Compression)
    return FrameResult::NothingToDo;
  try {
    std::vector<std::uint8_t> packed = CompressBuffer(entry.Data, levelCode);
    // Nothing below can fail, so the frame changes all at once or not at all.
    entry.DataLength = Size32(entry.Data.size());
    entry.Data = std::move(packed);
  } catch (...) {
    return FrameResult::Failed;
  }
  entry.StoredFlags[1] = static_cast<std::uint8_t>(format | FrameFlag::Compression);
  entry.Modified = true;
  return FrameResult::Done;
}

int TFrameIndex::DecompressFrame(std::uint32_t frame) {
  TFrameEntry& entry = At(frame);
  const std::uint8_t format = entry.StoredFlags[1];
  if (format & FrameFlag::Unsynchronisation)
    return FrameResult::DataUnsynchronised;
  if (format & FrameFlag::Encryption)
    return FrameResult::DataEncrypted;
  if (!(format & FrameFlag::Compression))
    return FrameResult::NothingToDo;
  std::vector<std::uint8_t> unpacked;
  try {
    unpacked = DecompressBuffer(entry.Data);
  } catch (...) {
    return FrameResult::Failed;
  }
  // A length mismatch still replaces the data and clears the compression bit. For example, with
  // DataLength 100 and 98 bytes unpacked, the frame now holds 98 bytes and the call returns
  // LengthMismatch.
  const int result = entry.DataLength == unpacked.size() ? FrameResult::Done : FrameResult::LengthMismatch;
  entry.DataLength = 0;
  entry.Data = std::move(unpacked);
  entry.StoredFlags[1] = static_cast<std::uint8_t>(format & ~FrameFlag::Compression);
  entry.Modified = true;
  return result;
}

int TFrameIndex::UnsyncFrame(std::uint32_t frame) {
  TFrameEntry& entry = At(frame);
  const std::uint8_t format = entry.StoredFlags[1];
  if (format & FrameFlag::Unsynchronisation)
    return FrameResult::NothingToDo;
  const std::uint32_t sourceSize = Size32(entry.Data.size());
  // Grow first: when that fails the frame is still exactly as it was.
  try {
    UnsyncInPlace(entry.Data);
  } catch (...) {
    return FrameResult::Failed;
  }
  // Plain data records its size before unsynchronisation. Compressed or encrypted data keeps the
  // DataLength it already has, such as the uncompressed size set by CompressFrame.
  if (!(format & (FrameFlag::Compression | FrameFlag::Encryption)))
    entry.DataLength = sourceSize;
  // This records the size before unsynchronisation in every case, whatever other layers are
  // present.
  entry.UnsyncSourceSize = sourceSize;
  entry.StoredFlags[1] = static_cast<std::uint8_t>(format | FrameFlag::Unsynchronisation);
  entry.Modified = true;
  return FrameResult::Done;
}

// DataLength and UnsyncSourceSize are left as they are; only the data and the stored bit change.
int TFrameIndex::DeunsyncFrame(std::uint32_t frame) {
  TFrameEntry& entry = At(frame);
  const std::uint8_t format = entry.StoredFlags[1];
  if (!(format & FrameFlag::Unsynchronisation))
    return FrameResult::NothingToDo;
  // Shrinking in place cannot fail.
  DeunsyncInPlace(entry.Data);
  entry.StoredFlags[1] = static_cast<std::uint8_t>(format & ~FrameFlag::Unsynchronisation);
  entry.Modified = true;
  return FrameResult::Done;
}
