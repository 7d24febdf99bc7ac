/*
 * Reads, checks and walks Ogg pages in an InputFile, always by explicit position and with no
 * shared state between calls. OggPageHeader parses and renders the header, and ReadOggPage and
 * ReadOggPackets add bodies and assemble packets across pages. CheckOggPage sorts what stands at
 * one position into Valid, NoPage, BadChecksum or CutShort. FindOggDamage walks a stream with it
 * and jumps over non-page bytes through NextOggPage. FindLastOggPage instead scans the file's tail
 * backwards.
 */
#include "readers/OggPage.h"

#include "bytes/ByteReader.h"
#include "bytes/ByteWriter.h"
#include "bytes/Crc.h"

#include <algorithm>
#include <array>

namespace {

constexpr std::array<std::uint8_t, 4> kCapturePattern{'O', 'g', 'g', 'S'};
// The checksum field sits at byte 22; OggPageChecksum hashes four zero bytes in its place.
constexpr std::size_t kChecksumOffset = 22;
constexpr std::size_t kSerialOffset = 14;
// The segment count at byte 26 is the last fixed byte, so reading the first 27 bytes is enough to
// learn the header's full length.
constexpr std::size_t kSegmentsOffset = 26;
// The longest page: the fixed header, 255 lacing values and 255 segments of 255 bytes.
constexpr std::int64_t kMaxPageSize = 27 + 255 + 255 * 255;

} // namespace

// Only the segment count and the table are tested: every earlier field lies before byte 26, so a
// buffer holding that byte holds them too.
std::optional<OggPageHeader> OggPageHeader::Parse(std::span<const std::uint8_t> bytes) {
  bytes::ByteReader r(bytes);
  const auto pattern = r.ReadSpan(4);
  if (!pattern || !std::equal(pattern->begin(), pattern->end(), kCapturePattern.begin())) return std::nullopt;
  OggPageHeader h;
  const auto version = r.ReadU8();
  const auto type = r.ReadU8();
  const auto granule = r.ReadU64LE();
  const auto serial = r.ReadU32LE();
  const auto sequence = r.ReadU32LE();
  const auto checksum = r.ReadU32LE();
  const auto segments = r.ReadU8();
  if (!segments) return std::nullopt;
  const auto lacing = r.ReadSpan(*segments);
  if (!lacing) return std::nullopt;
  h.Version = *version;
  h.HeaderType = *type;
  h.GranulePosition = *granule;
  h.SerialNumber = *serial;
  h.SequenceNumber = *sequence;
  h.Checksum = *checksum;
  h.Lacing.assign(lacing->begin(), lacing->end());
  return h;
}

// Writes the fields in the order Parse reads them, so Parse(Render()) gives the header back when
// Lacing holds at most 255 values.
std::vector<std::uint8_t> OggPageHeader::Render() const {
  bytes::ByteWriter w;
  w.WriteBytes(kCapturePattern);
  w.WriteU8(Version);
  w.WriteU8(HeaderType);
  w.WriteU64LE(GranulePosition);
  w.WriteU32LE(SerialNumber);
  w.WriteU32LE(SequenceNumber);
  w.WriteU32LE(Checksum);
  w.WriteU8(static_cast<std::uint8_t>(Lacing.size()));
  w.WriteBytes(Lacing);
  return w.Take();
}

// The sum of the lacing values, at most 255 * 255 = 65,025 bytes.
std::size_t OggPageHeader::BodySize() const {
  std::size_t size = 0;
  for (const std::uint8_t v : Lacing) size += v;
  return size;
}

// A header long enough to hold the checksum field is hashed in three parts with zeros for the
// field, so a page read with its stored checksum can be verified directly; a shorter header is
// hashed as it is.
std::uint32_t OggPageChecksum(std::span<const std::uint8_t> header, std::span<const std::uint8_t> body) {
  std::uint32_t crc = 0;
  if (header.size() >= kChecksumOffset + 4) {
    constexpr std::array<std::uint8_t, 4> zero{};
    crc = bytes::Crc32Ogg(header.first(kChecksumOffset), crc);
    crc = bytes::Crc32Ogg(zero, crc);
    crc = bytes::Crc32Ogg(header.subspan(kChecksumOffset + 4), crc);
  } else {
    crc = bytes::Crc32Ogg(header, crc);
  }
  return bytes::Crc32Ogg(body, crc);
}

// For example, 600 gives 255, 255, 90 and 510 gives 255, 255, 0; the final value below 255 marks
// the packet's end.
void AppendLacing(std::vector<std::uint8_t>& lacing, std::size_t packetSize) {
  lacing.insert(lacing.end(), packetSize / 255, std::uint8_t{255});
  lacing.push_back(static_cast<std::uint8_t>(packetSize % 255));
}

// Reads in three steps: the 27 fixed bytes to learn the segment count, then the header with its
// table, then the body. A short read at any step gives nullopt.
std::optional<OggPage> ReadOggPage(const InputFile& file, std::int64_t pos) {
  const auto fixed = file.ReadExactly(pos, OggPageHeader::kFixedSize);
  if (!fixed) return std::nullopt;
  const std::size_t segments = (*fixed)[26];
  const auto whole = file.ReadExactly(pos, OggPageHeader::kFixedSize + segments);
  if (!whole) return std::nullopt;
  auto header = OggPageHeader::Parse(*whole);
  if (!header) return std::nullopt;
  const std::int64_t bodyPos = pos + static_cast<std::int64_t>(header->HeaderSize());
  auto body = file.ReadExactly(bodyPos, header->BodySize());
  if (!body) return std::nullopt;
  return OggPage{pos, std::move(*header), std::move(*body)};
}

// current carries a packet's bytes from one page to the next; inPacket records whether the last
// segment was 255, so the next page must carry the continued flag. Because inPacket starts false,
// the first page must not be a continuation.
OggPacketRun ReadOggPackets(const InputFile& file, std::int64_t pos, std::size_t wanted) {
  OggPacketRun run;
  std::vector<std::uint8_t> current;
  bool inPacket = false;
  while (run.Packets.size() < wanted) {
    const auto fixed = file.ReadExactly(pos, OggPageHeader::kFixedSize);
    if (!fixed) break;
    const auto whole = file.ReadExactly(pos, OggPageHeader::kFixedSize + (*fixed)[26]);
    if (!whole) break;
    auto header = OggPageHeader::Parse(*whole);
    if (!header) break;
    const bool continued = (header->HeaderType & OggPageHeader::kContinued) != 0;
    // Every page is held to the serial number of the first page of the run.
    if (!run.Pages.empty() && header->SerialNumber != run.Pages.front().Header.SerialNumber) break;
    if (continued != inPacket) break;

    // The body may be cut short by the end of the file; take what is there.
    const std::int64_t bodyPos = pos + static_cast<std::int64_t>(header->HeaderSize());
    const std::size_t bodySize = header->BodySize();
    // The body is zero-filled past the end of the file; available is the count of bytes that are
    // really there, and only those are copied into packets.
    const auto body = file.ReadZeroFilled(bodyPos, bodySize);
    if (!body) break;
    const std::int64_t present =
        std::clamp<std::int64_t>(file.Size() - bodyPos, 0, static_cast<std::int64_t>(bodySize));
    const auto available = static_cast<std::size_t>(present);

    run.Pages.push_back({pos, *header});
    std::size_t offset = 0;
    for (std::size_t i = 0; i < header->Lacing.size(); ++i) {
      const std::size_t segment = header->Lacing[i];
      const std::size_t from = std::min(offset, available);
      const std::size_t to = std::min(offset + segment, available);
      current.insert(current.end(), body->begin() + static_cast<std::ptrdiff_t>(from),
                     body->begin() + static_cast<std::ptrdiff_t>(to));
      offset += segment;
      // A segment cut by the end of the file stops the page; its bytes stay in current and end up
      // in Unfinished.
      if (to - from < segment) break; // the file ends inside this segment
      inPacket = segment == 255;
      if (!inPacket) {
        run.Packets.push_back(std::move(current));
        run.PacketLastPage.push_back(run.Pages.size() - 1);
        current.clear();
        if (run.Packets.size() == wanted) {
          // For example, lacing 255, 10, 30 with one packet wanted yields a packet of 265 bytes
          // and 2 segments used.
          run.SegmentsUsedInLastPage = i + 1;
          return run;
        }
      }
    }
    // A body cut short ends the walk, since no page can follow it.
    if (available < bodySize) break;
    pos = bodyPos + static_cast<std::int64_t>(bodySize);
  }
  run.Unfinished = std::move(current);
  return run;
}

// Result stays NoPage until the capture pattern matches and then becomes CutShort until every part
// is read. End grows with each part learned, so a cut page reports the least length it needs.
OggPageCheck CheckOggPage(const InputFile& file, std::int64_t pos) {
  OggPageCheck check;
  check.Position = pos;
  const std::int64_t left = file.Size() - pos;
  // A negative position, or one at or past the end of the file, is NoPage.
  if (pos < 0 || left <= 0) return check;
  // The end of the file may cut the capture pattern itself.
  const auto pattern =
      file.ReadExactly(pos, static_cast<std::size_t>(std::min<std::int64_t>(left, kCapturePattern.size())));
  // A file ending in a prefix of the pattern, such as "Og", matches here and is reported as
  // CutShort.
  if (!pattern || !std::equal(pattern->begin(), pattern->end(), kCapturePattern.begin())) return check;
  check.Result = OggPageCheck::Status::CutShort;
  check.End = pos + static_cast<std::int64_t>(OggPageHeader::kFixedSize);
  const auto fixed = file.ReadExactly(pos, OggPageHeader::kFixedSize);
  if (!fixed) return check;
  if ((*fixed)[4] != 0) {
    check.Result = OggPageCheck::Status::NoPage; // RFC 3533: version 0 is the only one
    return check;
  }
  check.End += (*fixed)[kSegmentsOffset];
  const auto whole = file.ReadExactly(pos, OggPageHeader::kFixedSize + (*fixed)[kSegmentsOffset]);
  if (!whole) return check;
  // Parse cannot fail here: the pattern has matched and the whole segment table was read.
  check.Header = *OggPageHeader::Parse(*whole);
  check.End += static_cast<std::int64_t>(check.Header.BodySize());
  const auto body = file.ReadExactly(pos + static_cast<std::int64_t>(whole->size()), check.Header.BodySize());
  if (!body) return check;
  check.Result = OggPageChecksum(*whole, *body) == check.Header.Checksum ? OggPageCheck::Status::Valid
                                                                         : OggPageCheck::Status::BadChecksum;
  return check;
}

// Only the last kMaxPageSize bytes are read, since any page cut by the end of the file begins
// within them.
std::optional<OggPageCheck> FindLastOggPage(const InputFile& file, std::uint32_t serial) {
  const std::int64_t size = file.Size();
  const std::int64_t from = std::max<std::int64_t>(0, size - kMaxPageSize);
  const auto tail = file.ReadExactly(from, static_cast<std::size_t>(size - from));
  if (!tail) return std::nullopt;
  const auto& t = *tail;
  // From the last place a capture pattern fits backwards; the pattern, version
  // 0 and the serial number (as far as the file holds them) together rule out
  // chance matches. Fewer than the four bytes of the pattern cannot be told
  // from the sound before them.
  if (t.size() < kCapturePattern.size()) return std::nullopt;
  // The first value tested is t.size() - 4, the last start at which a whole pattern fits, and the
  // loop counts down to 0.
  for (std::size_t at = t.size() - kCapturePattern.size() + 1; at-- > 0;) {
    if (t[at] != 'O' ||
        !std::equal(kCapturePattern.begin(), kCapturePattern.end(), t.begin() + static_cast<std::ptrdiff_t>(at)))
      continue;
    // held counts the bytes from the candidate to the end of the tail; a field is tested only when
    // held covers it.
    const std::size_t held = t.size() - at;
    if (held > 4 && t[at + 4] != 0) continue;
    if (held >= kSerialOffset + 4) {
      std::uint32_t pageSerial = 0;
      // The serial number is read little-endian, taking bytes from the highest down.
      for (std::size_t i = 4; i-- > 0;) pageSerial = (pageSerial << 8) | t[at + kSerialOffset + i];
      if (pageSerial != serial) continue;
    }
    OggPageCheck check;
    check.Position = from + static_cast<std::int64_t>(at);
    check.Result = OggPageCheck::Status::CutShort;
    check.End = check.Position + static_cast<std::int64_t>(OggPageHeader::kFixedSize);
    if (held < OggPageHeader::kFixedSize) return check;
    const std::size_t segments = t[at + kSegmentsOffset];
    check.End += static_cast<std::int64_t>(segments);
    if (held < OggPageHeader::kFixedSize + segments) return check;
    // Parse succeeds because held covers the pattern and the whole table.
    check.Header = *OggPageHeader::Parse(std::span<const std::uint8_t>(t).subspan(at));
    check.End = check.Position + static_cast<std::int64_t>(check.Header.HeaderSize() + check.Header.BodySize());
    // Valid here means only that the page fits inside the file; its checksum is not tested.
    if (check.End <= size) check.Result = OggPageCheck::Status::Valid;
    return check;
  }
  return std::nullopt;
}

// For example, 50,000 damaged of 100,000 bytes gives 5,000; 3 of 100,000 gives 0.3, which rounds
// to 0 and is raised to 1. The result is capped at 10,000.
std::int32_t OggDamage::ErrorResult() const {
  if (DamagedBytes <= 0 || AudioBytes <= 0) return 0;
  const double share = static_cast<double>(DamagedBytes) * 10000.0 / static_cast<double>(AudioBytes);
  return std::max<std::int32_t>(1, static_cast<std::int32_t>(std::min(share + 0.5, 10000.0)));
}

namespace {

// The next position from pos on where a whole page whose checksum holds begins,
// or where a page the file cuts short begins; the end of the file when there is
// none. The file is searched in windows, so a long stretch of damage costs no
// more memory than a window.
std::int64_t NextOggPage(const InputFile& file, std::int64_t pos) {
  constexpr std::size_t kWindow = 64 * 1024;
  const std::int64_t size = file.Size();
  while (pos < size) {
    const auto count = static_cast<std::size_t>(std::min<std::int64_t>(size - pos, kWindow));
    const auto window = file.ReadExactly(pos, count);
    if (!window) return size;
    const auto* data = window->data();
    // CheckOggPage reads from the file itself rather than from the window, so a page starting near
    // the window's end is still checked in full.
    for (std::size_t at = 0; at < window->size(); ++at) {
      if (data[at] != 'O') continue;
      const OggPageCheck check = CheckOggPage(file, pos + static_cast<std::int64_t>(at));
      if (check.Result == OggPageCheck::Status::Valid || check.Result == OggPageCheck::Status::CutShort)
        return check.Position;
    }
    pos += static_cast<std::int64_t>(count);
  }
  return size;
}

} // namespace

// expected holds the sequence number the next page of the stream should carry; pages of other
// streams leave it untouched.
OggDamage FindOggDamage(const InputFile& file, std::int64_t audioStart, std::uint32_t serial,
                        std::uint32_t firstSequence) {
  using Kind = OggDamage::Finding::Kind;
  OggDamage damage;
  std::uint32_t expected = firstSequence;
  std::int64_t pos = audioStart;
  const auto damaged = [&damage](Kind what, std::int64_t at, std::uint32_t page, std::uint32_t wanted,
                                 std::int64_t bytes) {
    damage.Findings.push_back({what, at, page, wanted, bytes});
    damage.DamagedBytes += bytes;
  };
  // A negative audioStart skips the walk and returns no damage.
  while (pos >= 0 && pos < file.Size()) {
    const OggPageCheck page = CheckOggPage(file, pos);
    switch (page.Result) {
    case OggPageCheck::Status::CutShort:
      damage.AudioBytes += file.Size() - pos;
      // Page comes from the header when a segment table was read, else the expected number is
      // reported.
      damaged(Kind::CutShort, pos, page.Header.Lacing.empty() ? expected : page.Header.SequenceNumber, expected,
              file.Size() - pos);
      return damage;
    case OggPageCheck::Status::NoPage: {
      // The stretch up to the next page (or the end of the file) is counted as damaged; expected
      // stays as it was, since no page number was read.
      const std::int64_t next = NextOggPage(file, pos + 1);
      damage.AudioBytes += next - pos;
      damaged(Kind::NoPage, pos, expected, expected, next - pos);
      pos = next;
      continue;
    }
    case OggPageCheck::Status::BadChecksum:
    case OggPageCheck::Status::Valid: break;
    }
    const OggPageHeader& h = page.Header;
    const std::int64_t bytes = page.End - pos;
    // A page of another stream (a second stream, a chained link), unless its
    // checksum fails: then its serial number is no better than the rest of it.
    if (page.Result == OggPageCheck::Status::Valid && h.SerialNumber != serial) {
      pos = page.End;
      continue;
    }
    ++damage.Pages;
    damage.AudioBytes += bytes;
    if (page.Result == OggPageCheck::Status::BadChecksum) {
      // Its number may be what was damaged: it is taken as the one expected.
      damaged(Kind::BadChecksum, pos, h.SequenceNumber, expected, bytes);
      // A bad page counts as the expected one, so its possibly broken number cannot cause a false
      // gap.
      ++expected;
    } else {
      if (h.SequenceNumber != expected) damaged(Kind::SequenceGap, pos, h.SequenceNumber, expected, bytes);
      // After a gap, expected follows the page found, so each gap is reported once. For example,
      // expected 5 and found 8 reports a gap and sets expected to 9.
      expected = h.SequenceNumber + 1;
    }
    pos = page.End;
    // Only an end-of-stream flag on a page whose checksum holds ends the walk; the flag of a bad
    // page is not believed.
    if (page.Result == OggPageCheck::Status::Valid && (h.HeaderType & OggPageHeader::kLastPage) != 0) break;
  }
  return damage;
}
