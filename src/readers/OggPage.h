#pragma once

#include "readers/InputFile.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// RFC 3533 page header (numbers little-endian):
//
//    0  "OggS"              capture pattern
//    4  version             0
//    5  header type         0x01 continued packet, 0x02 first page, 0x04 last page
//    6  granule position    64 bits; all ones when no packet ends on the page
//   14  serial number       of the logical stream
//   18  sequence number     of the page in its logical stream
//   22  checksum            CRC of the whole page with this field zero
//   26  page segments n
//   27  segment table       n lacing values; a value below 255 ends a packet
struct OggPageHeader {
  static constexpr std::size_t kFixedSize = 27;
  static constexpr std::size_t kMaxSegments = 255;
  static constexpr std::uint8_t kContinued = 0x01;
  static constexpr std::uint8_t kFirstPage = 0x02;
  static constexpr std::uint8_t kLastPage = 0x04;
  static constexpr std::uint64_t kNoGranule = ~std::uint64_t{0};

  std::uint8_t Version = 0;
  std::uint8_t HeaderType = 0;
  std::uint64_t GranulePosition = 0;
  std::uint32_t SerialNumber = 0;
  std::uint32_t SequenceNumber = 0;
  std::uint32_t Checksum = 0;
  std::vector<std::uint8_t> Lacing;

  // nullopt unless the bytes begin with "OggS" and hold the whole segment table.
  static std::optional<OggPageHeader> Parse(std::span<const std::uint8_t> bytes);
  // The header as stored, with Checksum as it stands.
  std::vector<std::uint8_t> Render() const;

  std::size_t HeaderSize() const { return kFixedSize + Lacing.size(); }
  std::size_t BodySize() const;
};

// The page checksum: Ogg CRC-32 over the header with its checksum field taken as
// zero, then over the body.
std::uint32_t OggPageChecksum(std::span<const std::uint8_t> header, std::span<const std::uint8_t> body);

// Appends the lacing values of one packet of the given size: size / 255 values
// of 255, then size % 255 (a 0 ends a packet whose size is a multiple of 255).
void AppendLacing(std::vector<std::uint8_t>& lacing, std::size_t packetSize);

// A whole page read from a file.
struct OggPage {
  std::int64_t Position = 0;
  OggPageHeader Header;
  std::vector<std::uint8_t> Body;

  std::int64_t End() const { return Position + static_cast<std::int64_t>(Header.HeaderSize() + Header.BodySize()); }
};

// The page at pos with its whole body; nullopt when there is no page header there
// or the file ends inside the page.
std::optional<OggPage> ReadOggPage(const InputFile& file, std::int64_t pos);

// What stands at a position where a page should begin.
struct OggPageCheck {
  enum class Status {
    Valid,       // a version 0 page, whole, whose checksum holds
    NoPage,      // no capture pattern, or a version other than 0
    BadChecksum, // a whole page whose checksum does not hold
    CutShort,    // the file ends inside the page (its header or its body)
  };
  Status Result = Status::NoPage;
  std::int64_t Position = 0;
  OggPageHeader Header; // as far as it could be read
  // Where the page ends (for a page cut inside its segment table, where its
  // header would end at the least).
  std::int64_t End = 0;
};
OggPageCheck CheckOggPage(const InputFile& file, std::int64_t pos);

// The last page of the logical stream with the given serial number that begins
// where a page cut by the end of the file could begin (a page is at most 65,307
// bytes long). Result is CutShort when the page runs past the end of the file
// (Header then as read, and empty when the file cuts the header itself), else
// Valid (its checksum unchecked).
std::optional<OggPageCheck> FindLastOggPage(const InputFile& file, std::uint32_t serial);

// The first packets of a logical stream, assembled from the pages starting at a
// given position (which must begin a packet). The walk stops at the first page
// that does not continue the run: no page header, another serial number, a
// missing continuation flag, or a page the file cuts short.
struct OggPacketRun {
  struct PageRef {
    std::int64_t Position = 0;
    OggPageHeader Header;
  };
  std::vector<PageRef> Pages;                     // every page the walk entered
  std::vector<std::vector<std::uint8_t>> Packets; // complete packets, in order
  std::vector<std::size_t> PacketLastPage;        // index into Pages where each packet ends
  std::vector<std::uint8_t> Unfinished;           // bytes of a packet the walk could not finish
  // Lacing values of the last page taken up by the packets asked for.
  std::size_t SegmentsUsedInLastPage = 0;

  bool Complete(std::size_t wanted) const { return Packets.size() >= wanted; }
};
OggPacketRun ReadOggPackets(const InputFile& file, std::int64_t pos, std::size_t wanted);

// The damage a walk over the audio pages of a logical stream finds: pages whose
// checksum fails, jumps in the page sequence numbers, and bytes that are no page
// where one should begin. The walk ends at the stream's end-of-stream page (what
// follows it, a trailing tag or padding, is not the stream's), at the end of the
// file, or inside a page the file cuts short.
struct OggDamage {
  struct Finding {
    enum class Kind {
      BadChecksum, // a whole page whose checksum does not hold
      SequenceGap, // a page numbered other than the one expected: pages are missing
      NoPage,      // bytes that are no page, up to the next page of the stream
      CutShort,    // the file ends inside the page
    };
    Kind What = Kind::BadChecksum;
    std::int64_t Position = 0;  // where the page (or the stretch) begins
    std::uint32_t Page = 0;     // its sequence number; for NoPage the one expected there
    std::uint32_t Expected = 0; // SequenceGap: the number expected
    std::int64_t Bytes = 0;     // the bytes counted as damaged
  };
  std::vector<Finding> Findings;
  std::int64_t AudioBytes = 0;   // bytes walked: the stream's pages and what lies between them
  std::int64_t DamagedBytes = 0; // bytes of bad pages (a page behind a gap counts: it cannot join the one before)
  std::uint32_t Pages = 0;       // pages of the stream walked

  // The damaged share in hundredths of a percent, as FrameCheck gives it: at
  // least 1 when anything is damaged.
  std::int32_t ErrorResult() const;
};
// Walks from audioStart (where a page of the stream should begin, numbered
// firstSequence) to the end of the stream. Pages of other streams are stepped
// over and counted neither way.
OggDamage FindOggDamage(const InputFile& file, std::int64_t audioStart, std::uint32_t serial,
                        std::uint32_t firstSequence);
