#pragma once

#include "id3v2/TagFile.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

// The window through which a load streams the tag body from the file: a ring of
// 64 KiB in four 16 KiB blocks, topped up from the file in pieces of at most
// 16 KiB, never past the end of the body. The body is never held as a whole.
//
// With removeUnsync (an ID3v2.3 tag with the unsynchronisation flag) the bytes
// are de-unsynchronised as they enter the ring, by the rule of DeunsyncInPlace:
// the 0x00 of a pair 0xFF 0x00 is dropped when the byte after it is 0x00 or
// 0xE0 and above (or when the body ends there), and kept before 0x01..0xDF. A
// pair cut by the end of a top-up waits, outside the ring, for the byte that
// decides it, so the bytes handed out are exactly those that de-unsynchronising
// the whole body at once gives.
class TagReader {
public:
  static constexpr std::size_t BlockSize = 16384;
  static constexpr std::size_t BlockCount = 4;
  static constexpr std::size_t Capacity = BlockSize * BlockCount;

  // filled is told the file position after the start fill and after every top-up.
  TagReader(TagFile& file, std::uint64_t bodyStart, std::uint32_t bodySize, bool removeUnsync,
            std::function<void(std::uint64_t filePosition)> filled = {});

  // Fills the ring: the whole body when it is smaller than the ring, else 64 KiB.
  void Start();

  // Copies up to out.size() bytes out of the window; fewer only when the body
  // has run out (which an unsynchronised body does before Remaining says so).
  std::size_t Take(std::span<std::uint8_t> out);

  // Bytes of the body not yet read from the file plus the bytes waiting in the
  // window. For an unsynchronised body the unread part still counts its 0x00
  // insertions, so this may be more than Take will hand out.
  std::uint64_t Remaining() const { return m_unread + Waiting(); }
  std::uint64_t Waiting() const { return m_count + (m_heldZero ? 1u : 0u); }
  // The file position the next top-up reads from.
  std::uint64_t FilePosition() const { return m_bodyStart + (m_bodySize - m_unread); }

private:
  void TopUp();
  void Push(std::uint8_t byte);
  void Emit(std::uint8_t byte);

  TagFile& m_file;
  std::uint64_t m_bodyStart;
  std::uint64_t m_bodySize;
  bool m_removeUnsync;
  std::function<void(std::uint64_t)> m_filled;

  // The four blocks; position p lies in block p / BlockSize at p % BlockSize.
  std::array<std::unique_ptr<std::uint8_t[]>, BlockCount> m_blocks;
  std::unique_ptr<std::uint8_t[]> m_raw; // one piece as read from the file
  std::size_t m_readPos = 0;
  std::size_t m_writePos = 0;
  std::size_t m_count = 0;
  std::uint64_t m_unread = 0;
  bool m_end = false;
  // De-unsynchronisation state between bytes: the last byte that entered was a
  // 0xFF; a 0x00 after a 0xFF waits for the byte that decides whether it stays.
  bool m_afterFF = false;
  bool m_heldZero = false;
};
