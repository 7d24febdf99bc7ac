#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace bytes {

// A cursor over bytes that are already in memory. Every read checks Remaining()
// first; a read that does not fit returns std::nullopt (or false) and leaves the
// position where it was, so a parser can never step outside the bytes it has.
class ByteReader {
public:
  explicit ByteReader(std::span<const std::uint8_t> data) : m_data(data) {}

  std::size_t Size() const { return m_data.size(); }
  std::size_t Position() const { return m_pos; }
  std::size_t Remaining() const { return m_data.size() - m_pos; }
  bool AtEnd() const { return m_pos == m_data.size(); }

  // Moves to an absolute position; false (and no move) past the end.
  bool Seek(std::size_t pos);
  bool Skip(std::size_t count);

  std::optional<std::uint8_t> ReadU8();
  std::optional<std::uint16_t> ReadU16BE();
  std::optional<std::uint16_t> ReadU16LE();
  std::optional<std::uint32_t> ReadU24BE();
  std::optional<std::uint32_t> ReadU32BE();
  std::optional<std::uint32_t> ReadU32LE();
  std::optional<std::uint64_t> ReadU64LE();
  // ID3v2 "synchsafe" integer: four bytes of seven bits each, most significant
  // first (ID3v2.4.0 structure, section 6.2). A set top bit is not refused here;
  // the caller decides what that means.
  std::optional<std::uint32_t> ReadSyncsafe32();

  // The next count bytes as a view; nullopt when fewer remain.
  std::optional<std::span<const std::uint8_t>> ReadSpan(std::size_t count);
  // The rest of the bytes; always succeeds.
  std::span<const std::uint8_t> ReadRest();

  std::optional<std::uint8_t> PeekU8() const;
  std::span<const std::uint8_t> Rest() const { return m_data.subspan(m_pos); }

private:
  std::span<const std::uint8_t> m_data;
  std::size_t m_pos = 0;
};

} // namespace bytes
