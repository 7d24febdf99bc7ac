#include "id3v2/TagReader.h"

#include <algorithm>
#include <cstring>

TagReader::TagReader(TagFile& file, std::uint64_t bodyStart, std::uint32_t bodySize, bool removeUnsync,
                     std::function<void(std::uint64_t)> filled)
    : m_file(file),
      m_bodyStart(bodyStart),
      m_bodySize(bodySize),
      m_removeUnsync(removeUnsync),
      m_filled(std::move(filled)),
      m_unread(bodySize) {}

void TagReader::Start() { TopUp(); }

void TagReader::TopUp() {
  if (!m_raw) m_raw = std::make_unique_for_overwrite<std::uint8_t[]>(BlockSize);
  while (m_unread > 0) {
    // A 0x00 held back after a 0xFF may enter together with the next byte, so
    // its place is kept free.
    const std::size_t room = Capacity - m_count - (m_heldZero ? 1 : 0);
    if (room == 0) break;
    const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>({room, BlockSize, m_unread}));
    m_file.ReadExactAt(FilePosition(), std::span(m_raw.get(), piece));
    m_unread -= piece;
    if (m_removeUnsync) {
      for (std::size_t i = 0; i < piece; ++i) Push(m_raw[i]);
    } else {
      for (std::size_t done = 0; done < piece;) {
        const std::size_t block = m_writePos / BlockSize;
        if (!m_blocks[block]) m_blocks[block] = std::make_unique_for_overwrite<std::uint8_t[]>(BlockSize);
        const std::size_t run = std::min(piece - done, BlockSize - m_writePos % BlockSize);
        std::memcpy(m_blocks[block].get() + m_writePos % BlockSize, m_raw.get() + done, run);
        m_writePos = (m_writePos + run) % Capacity;
        m_count += run;
        done += run;
      }
    }
  }
  if (m_unread == 0) {
    m_end = true;
    // A 0x00 after a 0xFF at the very end of the body is dropped: other writers
    // append it after a final 0xFF.
    m_heldZero = false;
  }
  if (m_filled) m_filled(FilePosition());
}

void TagReader::Emit(std::uint8_t byte) {
  const std::size_t block = m_writePos / BlockSize;
  if (!m_blocks[block]) m_blocks[block] = std::make_unique_for_overwrite<std::uint8_t[]>(BlockSize);
  m_blocks[block][m_writePos % BlockSize] = byte;
  m_writePos = (m_writePos + 1) % Capacity;
  ++m_count;
}

void TagReader::Push(std::uint8_t byte) {
  if (m_heldZero) {
    // The byte after 0xFF 0x00 decides: the 0x00 was inserted before 0x00 and
    // before 0xE0..0xFF, and is part of the data before anything else.
    m_heldZero = false;
    if (!(byte == 0x00 || byte >= 0xE0)) Emit(0x00);
    // The deciding byte is then taken afresh: it may start a pair itself.
  } else if (m_afterFF && byte == 0x00) {
    m_afterFF = false;
    m_heldZero = true;
    return;
  }
  Emit(byte);
  m_afterFF = byte == 0xFF;
}

std::size_t TagReader::Take(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const std::size_t want = out.size() - done;
    // Two bytes of margin: a run that would empty the ring first tops it up.
    if (!m_end && want + 2 > m_count) TopUp();
    if (m_count == 0) {
      if (m_end) break;
      continue; // the top-up brought only a held 0x00; the next one decides it
    }
    const std::size_t offset = m_readPos % BlockSize;
    const std::size_t run = std::min({want, m_count, BlockSize - offset});
    std::memcpy(out.data() + done, m_blocks[m_readPos / BlockSize].get() + offset, run);
    m_readPos = (m_readPos + run) % Capacity;
    m_count -= run;
    done += run;
  }
  return done;
}
