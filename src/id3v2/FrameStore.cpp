/*
 * Holds the frames of one tag in a vector and numbers them from 1: every per-frame accessor goes
 * through At, which maps number i to element i - 1 and raises ERangeError for anything else.
 * Setters of what the writer is asked to produce (wanted flags, encryption method, group) set
 * Modified. Setters of how the frame was found or how its data is held now (header position and
 * length, stored flags, data length) leave it alone. The four transformations rewrite Data and
 * then bring StoredFlags and DataLength into line with it. Each checks the stored format bits
 * first, so a refusal changes nothing.
 */
#include "id3v2/FrameStore.h"

#include "id3v2/Unsync.h"
#include "id3v2/ZlibGlue.h"

#include <limits>

namespace {

// Flag byte n (1 or 2) of a pair; any other index is a range error.
std::size_t FlagIndex(int n) {
  // 1 selects element 0 (the status byte), 2 selects element 1 (the format byte); callers look up
  // the frame first, so both checks run before any field is written.
  if (n != 1 && n != 2) throw ERangeError();
  return static_cast<std::size_t>(n - 1);
}

bool IsIdCharacter(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Sizes of frame data held in 32-bit fields. Data of 4 GiB cannot come from a tag
// (whose size field has 28 bits), so this saturates rather than wraps.
std::uint32_t Size32(std::size_t size) {
  // For example, 1000 stays 1000, and anything above 0xFFFFFFFF becomes 0xFFFFFFFF.
  return size > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                          : static_cast<std::uint32_t>(size);
}

} // namespace

FrameEntry& FrameStore::At(std::uint32_t frame) {
  // Frame 0 needs its own test because frame - 1 would wrap around; with three frames, numbers 1
  // to 3 reach elements 0 to 2 and 4 raises.
  if (frame == 0 || frame > m_frames.size()) throw ERangeError();
  return m_frames[frame - 1];
}

const FrameEntry& FrameStore::At(std::uint32_t frame) const {
  if (frame == 0 || frame > m_frames.size()) throw ERangeError();
  return m_frames[frame - 1];
}

std::uint32_t FrameStore::AddFrame(std::string_view id) {
  // Upper-casing happens before each character is checked, so "tit2" is stored as "TIT2", while
  // "TI-2" or a three-character ID returns 0 with the store unchanged.
  if (id.size() != 4) return 0;
  std::string upper(id);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!IsIdCharacter(c)) return 0;
  }
  // The new number must fit the 32-bit return value, and 0 is kept for failure.
  if (m_frames.size() >= std::numeric_limits<std::uint32_t>::max()) return 0;
  try {
    FrameEntry& entry = m_frames.emplace_back();
    entry.ID = std::move(upper);
    entry.Modified = true;
  } catch (...) {
    return 0; // out of memory: the store is as it was (emplace_back is all or nothing)
  }
  // The appended frame is last, so the new count is its number.
  return Count();
}

bool FrameStore::DeleteFrame(std::uint32_t frame) {
  if (frame == 0 || frame > m_frames.size()) return false;
  // Later frames move down by one: after deleting frame 2 of 4, the old frame 3 is frame 2, so
  // numbers held by a caller go stale.
  m_frames.erase(m_frames.begin() + static_cast<std::ptrdiff_t>(frame - 1));
  return true;
}

void FrameStore::ClearFrames() {
  while (!m_frames.empty()) m_frames.pop_back();
  // Unlike a plain emptying, this also hands back the vector's capacity.
  m_frames.shrink_to_fit();
}

const std::string& FrameStore::ID(std::uint32_t frame) const { return At(frame).ID; }
std::uint64_t FrameStore::DataSize(std::uint32_t frame) const { return At(frame).Data.size(); }
std::vector<std::uint8_t>& FrameStore::Data(std::uint32_t frame) { return At(frame).Data; }
const std::vector<std::uint8_t>& FrameStore::Data(std::uint32_t frame) const { return At(frame).Data; }
const FrameEntry& FrameStore::Entry(std::uint32_t frame) const { return At(frame); }
bool FrameStore::Modified(std::uint32_t frame) const { return At(frame).Modified; }

std::uint8_t FrameStore::WantedFlags(std::uint32_t frame, int n) const {
  const FrameEntry& entry = At(frame);
  return entry.WantedFlags[FlagIndex(n)];
}

void FrameStore::SetWantedFlags(std::uint32_t frame, int n, std::uint8_t value) {
  FrameEntry& entry = At(frame);
  entry.WantedFlags[FlagIndex(n)] = value;
  entry.Modified = true;
}

std::uint8_t FrameStore::StoredFlags(std::uint32_t frame, int n) const {
  const FrameEntry& entry = At(frame);
  return entry.StoredFlags[FlagIndex(n)];
}

// Unlike SetWantedFlags this leaves Modified alone: the reader records flags as found, and the
// transformations set Modified themselves.
void FrameStore::SetStoredFlags(std::uint32_t frame, int n, std::uint8_t value) {
  FrameEntry& entry = At(frame);
  entry.StoredFlags[FlagIndex(n)] = value;
}

std::uint32_t FrameStore::DataLength(std::uint32_t frame) const { return At(frame).DataLength; }
void FrameStore::SetDataLength(std::uint32_t frame, std::uint32_t value) { At(frame).DataLength = value; }

std::uint8_t FrameStore::EncryptionMethod(std::uint32_t frame) const { return At(frame).EncryptionMethod; }
void FrameStore::SetEncryptionMethod(std::uint32_t frame, std::uint8_t value) {
  FrameEntry& entry = At(frame);
  // Writing the value already held leaves Modified as it was.
  if (entry.EncryptionMethod != value) {
    entry.EncryptionMethod = value;
    entry.Modified = true;
  }
}

std::uint8_t FrameStore::GroupID(std::uint32_t frame) const { return At(frame).GroupID; }
void FrameStore::SetGroupID(std::uint32_t frame, std::uint8_t value) {
  FrameEntry& entry = At(frame);
  if (entry.GroupID != value) {
    entry.GroupID = value;
    entry.Modified = true;
  }
}

std::uint32_t FrameStore::HeaderPos(std::uint32_t frame) const { return At(frame).HeaderPos; }
// Position and header length describe the frame as it was read and do not mark it changed.
void FrameStore::SetHeaderPos(std::uint32_t frame, std::uint32_t value) { At(frame).HeaderPos = value; }
std::uint32_t FrameStore::HeaderLength(std::uint32_t frame) const { return At(frame).HeaderLength; }
void FrameStore::SetHeaderLength(std::uint32_t frame, std::uint32_t value) { At(frame).HeaderLength = value; }
std::uint32_t FrameStore::UnsyncSourceSize(std::uint32_t frame) const { return At(frame).UnsyncSourceSize; }

// Status bits are tested in flag byte 1 (element 0); the format bits below are tested in byte 2
// (element 1).
bool FrameStore::TagAlterPreservationWanted(std::uint32_t frame) const {
  return (At(frame).WantedFlags[0] & FrameFlag::TagAlterPreservation) != 0;
}
bool FrameStore::FileAlterPreservationWanted(std::uint32_t frame) const {
  return (At(frame).WantedFlags[0] & FrameFlag::FileAlterPreservation) != 0;
}
bool FrameStore::ReadOnlyWanted(std::uint32_t frame) const {
  return (At(frame).WantedFlags[0] & FrameFlag::ReadOnly) != 0;
}
bool FrameStore::GroupingWanted(std::uint32_t frame) const {
  return (At(frame).WantedFlags[1] & FrameFlag::Grouping) != 0;
}
bool FrameStore::CompressionWanted(std::uint32_t frame) const {
  return (At(frame).WantedFlags[1] & FrameFlag::Compression) != 0;
}
bool FrameStore::EncryptionWanted(std::uint32_t frame) const {
  return (At(frame).WantedFlags[1] & FrameFlag::Encryption) != 0;
}
bool FrameStore::UnsynchronisationWanted(std::uint32_t frame) const {
  return (At(frame).WantedFlags[1] & FrameFlag::Unsynchronisation) != 0;
}
bool FrameStore::DataLengthIndicatorWanted(std::uint32_t frame) const {
  return (At(frame).WantedFlags[1] & FrameFlag::DataLengthIndicator) != 0;
}
// These read StoredFlags, the data's present form, not what the writer will produce.
bool FrameStore::DataGrouped(std::uint32_t frame) const {
  return (At(frame).StoredFlags[1] & FrameFlag::Grouping) != 0;
}
bool FrameStore::DataCompressed(std::uint32_t frame) const {
  return (At(frame).StoredFlags[1] & FrameFlag::Compression) != 0;
}
bool FrameStore::DataEncrypted(std::uint32_t frame) const {
  return (At(frame).StoredFlags[1] & FrameFlag::Encryption) != 0;
}
bool FrameStore::DataUnsynchronised(std::uint32_t frame) const {
  return (At(frame).StoredFlags[1] & FrameFlag::Unsynchronisation) != 0;
}

int FrameStore::CompressFrame(std::uint32_t frame, std::uint8_t levelCode) {
  FrameEntry& entry = At(frame);
  const std::uint8_t format = entry.StoredFlags[1];
  // The order of the tests gives the documented precedence: a frame both unsynchronised and
  // encrypted answers 2, never 1.
  if (format & FrameFlag::Unsynchronisation) return FrameResult::DataUnsynchronised;
  if (format & FrameFlag::Encryption) return FrameResult::DataEncrypted;
  if (format & FrameFlag::Compression) return FrameResult::NothingToDo;
  try {
    // The packed result goes into a separate vector, so a throw from zlib or from allocation
    // leaves Data as it was and becomes Failed below.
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

int FrameStore::DecompressFrame(std::uint32_t frame) {
  FrameEntry& entry = At(frame);
  const std::uint8_t format = entry.StoredFlags[1];
  if (format & FrameFlag::Unsynchronisation) return FrameResult::DataUnsynchronised;
  if (format & FrameFlag::Encryption) return FrameResult::DataEncrypted;
  if (!(format & FrameFlag::Compression)) return FrameResult::NothingToDo;
  std::vector<std::uint8_t> unpacked;
  try {
    unpacked = DecompressBuffer(entry.Data);
  } catch (...) {
    return FrameResult::Failed;
  }
  // An unknown length (0) against non-empty output counts as a mismatch. Either way the data is
  // replaced: DataLength 1000 with 998 unpacked bytes returns -2, yet the frame ends up
  // decompressed.
  const int result = entry.DataLength == unpacked.size() ? FrameResult::Done : FrameResult::LengthMismatch;
  entry.DataLength = 0;
  entry.Data = std::move(unpacked);
  entry.StoredFlags[1] = static_cast<std::uint8_t>(format & ~FrameFlag::Compression);
  entry.Modified = true;
  return result;
}

int FrameStore::UnsyncFrame(std::uint32_t frame) {
  FrameEntry& entry = At(frame);
  const std::uint8_t format = entry.StoredFlags[1];
  if (format & FrameFlag::Unsynchronisation) return FrameResult::NothingToDo;
  // The size is taken before UnsyncInPlace grows the data, because afterwards only the grown size
  // is visible.
  const std::uint32_t sourceSize = Size32(entry.Data.size());
  // Grow first: when that fails the frame is still exactly as it was.
  try {
    UnsyncInPlace(entry.Data);
  } catch (...) {
    return FrameResult::Failed;
  }
  // A compressed or encrypted frame keeps the DataLength it already had. Plain data of 100 bytes
  // that grows to 103 gets DataLength 100 and UnsyncSourceSize 100.
  if (!(format & (FrameFlag::Compression | FrameFlag::Encryption))) entry.DataLength = sourceSize;
  entry.UnsyncSourceSize = sourceSize;
  entry.StoredFlags[1] = static_cast<std::uint8_t>(format | FrameFlag::Unsynchronisation);
  entry.Modified = true;
  return FrameResult::Done;
}

int FrameStore::DeunsyncFrame(std::uint32_t frame) {
  FrameEntry& entry = At(frame);
  const std::uint8_t format = entry.StoredFlags[1];
  if (!(format & FrameFlag::Unsynchronisation)) return FrameResult::NothingToDo;
  // Shrinking in place cannot fail.
  DeunsyncInPlace(entry.Data);
  // DataLength and UnsyncSourceSize are left as they were; only the format bit reflects the undone
  // step.
  entry.StoredFlags[1] = static_cast<std::uint8_t>(format & ~FrameFlag::Unsynchronisation);
  entry.Modified = true;
  return FrameResult::Done;
}
