// Writing a new comment header into an Ogg Vorbis or Ogg Opus file.

#include "readers/OggVorbisFile.h"

#include "bytes/ByteWriter.h"
#include "bytes/UnicodeText.h"
#include "readers/ReplacementFile.h"

#include <algorithm>
#include <string>

namespace {

constexpr std::array<std::uint8_t, 7> kSetupMarker{5, 'v', 'o', 'r', 'b', 'i', 's'};
// The comment header's magic: "\x03vorbis", "OpusTags" (RFC 7845 section 5.2),
// or for FLAC the metadata block header, whose last three bytes give the length
// of the block behind it.
constexpr std::size_t kVorbisCommentMarkerSize = 7;
constexpr std::size_t kOpusCommentMarkerSize = 8;
constexpr std::size_t kFlacBlockHeaderSize = 4;
constexpr std::size_t kFlacMaxBlock = (std::size_t{1} << 24) - 1;

std::size_t CommentMarkerSize(OggCodec codec) {
  switch (codec) {
  case OggCodec::Opus: return kOpusCommentMarkerSize;
  case OggCodec::Flac: return kFlacBlockHeaderSize;
  case OggCodec::Vorbis: break;
  }
  return kVorbisCommentMarkerSize;
}

// The header packets behind the identification header: Vorbis has a comment
// and a setup header, Opus the comment header alone, FLAC its metadata blocks.
std::size_t HeaderPackets(const OggFileInfo& info) { return info.HeaderPackets; }

void SetChecksum(OggPageHeader& header, std::span<const std::uint8_t> body) {
  header.Checksum = 0;
  header.Checksum = OggPageChecksum(header.Render(), body);
}

bool WritePage(ReplacementFile& out, const OggPageHeader& header, std::span<const std::uint8_t> body) {
  return out.Write(header.Render()) && out.Write(body);
}

// Lays the comment and setup packets out on new pages of full segment tables.
// A page on which no packet ends carries the granule position "none"; the others
// carry 0, as every header page does.
std::vector<std::pair<OggPageHeader, std::vector<std::uint8_t>>> Paginate(
    std::span<const std::vector<std::uint8_t>> packets, const OggPageHeader& model, bool lastPageFlag) {
  std::vector<std::pair<OggPageHeader, std::vector<std::uint8_t>>> pages;
  OggPageHeader header;
  std::vector<std::uint8_t> body;
  bool packetEnded = false;
  bool continued = false;
  const auto close = [&] {
    header.Version = 0;
    header.HeaderType = continued ? OggPageHeader::kContinued : 0;
    header.GranulePosition = packetEnded ? 0 : OggPageHeader::kNoGranule;
    header.SerialNumber = model.SerialNumber;
    header.SequenceNumber = model.SequenceNumber + static_cast<std::uint32_t>(pages.size());
    pages.emplace_back(std::move(header), std::move(body));
    header = OggPageHeader{};
    body.clear();
    packetEnded = false;
  };
  for (const auto& packet : packets) {
    std::vector<std::uint8_t> lacing;
    AppendLacing(lacing, packet.size());
    std::size_t offset = 0;
    for (const std::uint8_t value : lacing) {
      if (header.Lacing.size() == OggPageHeader::kMaxSegments) {
        close();
        continued = offset > 0; // the packet began on the page just closed
      }
      header.Lacing.push_back(value);
      body.insert(body.end(), packet.begin() + static_cast<std::ptrdiff_t>(offset),
                  packet.begin() + static_cast<std::ptrdiff_t>(offset + value));
      offset += value;
      if (value < 255) packetEnded = true;
    }
  }
  close();
  if (lastPageFlag) pages.back().first.HeaderType |= OggPageHeader::kLastPage;
  for (auto& [pageHeader, pageBody] : pages) SetChecksum(pageHeader, pageBody);
  return pages;
}

// Copies the pages from pos to the end with their sequence numbers moved by delta
// and their checksums made anew. Only sound pages of the stream itself are
// renumbered; a page of another stream, one whose checksum fails, and whatever
// follows bytes that are no page (a trailing tag, damage) are copied as they are.
bool CopyRenumbered(ReplacementFile& out, const InputFile& file, std::int64_t pos, std::uint32_t serial,
                    std::uint32_t delta) {
  bool renumber = true;
  while (pos < file.Size()) {
    auto page = ReadOggPage(file, pos);
    if (!page) return out.CopyFrom(file, pos, file.Size() - pos);
    auto& h = page->Header;
    if (h.SerialNumber == serial && (h.HeaderType & OggPageHeader::kFirstPage)) renumber = false; // a new link
    const std::vector<std::uint8_t> rendered = h.Render();
    const bool sound = OggPageChecksum(rendered, page->Body) == h.Checksum;
    if (renumber && sound && h.SerialNumber == serial && h.Version == 0) {
      h.SequenceNumber += delta;
      SetChecksum(h, page->Body);
      if (!WritePage(out, h, page->Body)) return false;
    } else if (!out.Write(rendered) || !out.Write(page->Body)) {
      return false;
    }
    pos = page->End();
  }
  return true;
}

} // namespace

std::vector<std::uint8_t> OggVorbisFile::BuildCommentPacket(const OggFileInfo& info, const OggReplacements& replaced) {
  const auto packet = std::span<const std::uint8_t>(info.CommentPacket);
  const auto slotOf = [](const std::string& name) {
    return static_cast<std::size_t>(std::find(kOggSlotNames.begin(), kOggSlotNames.end(), name) -
                                    kOggSlotNames.begin());
  };

  // The comments in their order. A comment whose name is replaced gives way to
  // the new value: the first of its name takes it (under the name as spelt
  // there), the others of that name go. Every other comment (repeated names,
  // replay gain, identifiers, cover art, names we do not know) is kept byte for
  // byte; only a value that is not UTF-8, as the Vorbis comment header requires,
  // is written as the text it was read as (Latin-1), every character kept.
  std::vector<std::string> entries;
  std::array<bool, kOggSlotCount> written{};
  const auto entryText = [](std::string_view name, const std::string& value) {
    return std::string(name) + "=" + value;
  };
  for (const auto& entry : info.Entries) {
    const auto bytes = packet.subspan(entry.Offset, entry.Length);
    const std::size_t slot = slotOf(entry.Name);
    if (slot < kOggSlotCount && replaced[slot]) {
      if (!written[slot] && !replaced[slot]->empty()) {
        const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        std::string_view name = text.substr(0, text.find('='));
        while (!name.empty() && static_cast<unsigned char>(name.front()) <= 0x20) name.remove_prefix(1);
        entries.push_back(entryText(name, *replaced[slot]));
      }
      written[slot] = true;
      continue;
    }
    if (bytes::Utf8ValidPrefix(bytes) == bytes.size())
      entries.emplace_back(bytes.begin(), bytes.end());
    else
      entries.push_back(bytes::Latin1ToUtf8(bytes));
  }
  // A replaced name the file did not have follows the others.
  for (std::size_t slot = 0; slot < kOggSlotCount; ++slot) {
    if (replaced[slot] && !written[slot] && !replaced[slot]->empty())
      entries.push_back(entryText(kOggSlotNames[slot], *replaced[slot]));
  }

  bytes::ByteWriter w;
  const std::size_t marker = CommentMarkerSize(info.Codec);
  w.WriteBytes(packet.first(std::min<std::size_t>(marker, packet.size())));
  w.WriteU32LE(static_cast<std::uint32_t>(info.VendorLength));
  w.WriteBytes(packet.subspan(info.VendorOffset, info.VendorLength));
  w.WriteU32LE(static_cast<std::uint32_t>(entries.size()));
  for (const std::string& entry : entries) {
    w.WriteU32LE(static_cast<std::uint32_t>(entry.size()));
    w.WriteBytes({reinterpret_cast<const std::uint8_t*>(entry.data()), entry.size()});
  }
  std::vector<std::uint8_t> out = w.Take();
  if (info.Codec == OggCodec::Flac && out.size() >= kFlacBlockHeaderSize) {
    // The block header gives the new length (its type and last-block flag stay).
    const std::size_t length = std::min(out.size() - kFlacBlockHeaderSize, kFlacMaxBlock);
    out[1] = static_cast<std::uint8_t>(length >> 16);
    out[2] = static_cast<std::uint8_t>(length >> 8);
    out[3] = static_cast<std::uint8_t>(length);
  }
  return out;
}

bool OggVorbisFile::SaveTag(const std::filesystem::path& path) {
  InputFile file;
  file.OpenOrThrow(path);
  OggFileInfo info;
  if (!GetFileInfo(file, info)) return false;
  if (!info.HasCommentHeader || !info.CommentPacketComplete || info.HeaderPackets == 0) return false;

  const auto trimmed = [](const std::string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && static_cast<unsigned char>(text[begin]) <= 0x20) ++begin;
    while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 0x20) --end;
    return text.substr(begin, end - begin);
  };
  // A value is replaced only where it differs from what the file holds now, as
  // a read of it gives it (ARTIST falling back to PERFORMER, COMMENT to
  // DESCRIPTION); PERFORMER and DESCRIPTION themselves are never replaced.
  const auto& read = info.Slots;
  OggReplacements replaced;
  const auto replaceIfChanged = [&](OggSlot slot, const std::string& value, const std::string& now) {
    const std::string wanted = trimmed(value);
    if (wanted != now) replaced[slot] = wanted;
  };
  replaceIfChanged(kOggSlotTitle, Title, read[kOggSlotTitle]);
  replaceIfChanged(kOggSlotArtist, Artist,
                   read[kOggSlotArtist].empty() ? read[kOggSlotPerformer] : read[kOggSlotArtist]);
  replaceIfChanged(kOggSlotAlbum, Album, read[kOggSlotAlbum]);
  // A track of 0 leaves the file's own; "5/12" is track 5 and stays as written.
  if (Track != 0 && Track != TrackFromText(read[kOggSlotTrackNumber]))
    replaced[kOggSlotTrackNumber] = std::to_string(Track);
  replaceIfChanged(kOggSlotDate, Date, read[kOggSlotDate]);
  replaceIfChanged(kOggSlotGenre, Genre, read[kOggSlotGenre]);
  replaceIfChanged(kOggSlotComment, Comment,
                   read[kOggSlotComment].empty() ? read[kOggSlotDescription] : read[kOggSlotComment]);
  replaceIfChanged(kOggSlotAlbumArtist, AlbumArtist, read[kOggSlotAlbumArtist]);
  replaceIfChanged(kOggSlotCompilation, Compilation, read[kOggSlotCompilation]);

  std::vector<std::uint8_t> packet = BuildCommentPacket(info, replaced);
  const auto tail = std::span<const std::uint8_t>(info.CommentPacket).subspan(info.ParsedSize);
  if (info.Codec == OggCodec::Flac) {
    // A metadata block's length is its own: no framing bit, and bytes behind
    // the comments are not kept. A block too long for its 24-bit length is not written.
    if (packet.size() - kFlacBlockHeaderSize > kFlacMaxBlock) return false;
  } else if (info.Codec == OggCodec::Opus) {
    // RFC 7845 section 5.2: bytes behind the comments whose first bit is set
    // are data to keep (binary metadata); otherwise they are padding, dropped.
    // OpusTags has no framing bit.
    if (!tail.empty() && (tail[0] & 1u) != 0) packet.insert(packet.end(), tail.begin(), tail.end());
  } else if (tail.empty() || (tail[0] & 1u) == 0) {
    // The old packet's bytes behind its last field (normally the framing byte)
    // stay in the packet; a packet that had no framing bit gets one, without
    // which a decoder refuses the header.
    packet.push_back(1);
  } else {
    packet.insert(packet.end(), tail.begin(), tail.end());
  }
  return RebuildFile(path, file, info, packet);
}

bool OggVorbisFile::RebuildFile(const std::filesystem::path& path, const InputFile& file, const OggFileInfo& info,
                                std::span<const std::uint8_t> packet) {
  ReplacementFile out;
  if (!out.Create(path)) return false;

  // The usual case: the comment packet ends inside the second page and the new
  // one fits its segment table. Only that page changes; every other byte of the
  // file, sequence numbers included, stays as it was.
  const auto second = ReadOggPage(file, info.SecondPagePos);
  if (second) {
    const auto& lacing = second->Header.Lacing;
    const auto endOfPacket = std::find_if(lacing.begin(), lacing.end(), [](std::uint8_t v) { return v < 255; });
    if (endOfPacket != lacing.end() && (second->Header.HeaderType & OggPageHeader::kContinued) == 0) {
      const auto k = static_cast<std::size_t>(endOfPacket - lacing.begin()) + 1;
      std::size_t oldSize = 0;
      for (std::size_t i = 0; i < k; ++i) oldSize += lacing[i];
      std::vector<std::uint8_t> newLacing;
      AppendLacing(newLacing, packet.size());
      newLacing.insert(newLacing.end(), lacing.begin() + static_cast<std::ptrdiff_t>(k), lacing.end());
      if (oldSize == info.CommentPacket.size() && newLacing.size() <= OggPageHeader::kMaxSegments) {
        OggPageHeader header = second->Header;
        header.Lacing = std::move(newLacing);
        std::vector<std::uint8_t> body(packet.begin(), packet.end());
        body.insert(body.end(), second->Body.begin() + static_cast<std::ptrdiff_t>(oldSize), second->Body.end());
        SetChecksum(header, body);
        return out.CopyFrom(file, 0, info.SecondPagePos) && WritePage(out, header, body) &&
               out.CopyFrom(file, second->End(), file.Size() - second->End()) && out.Commit();
      }
    }
  }

  // Otherwise the header pages are written anew: the comment and setup packets
  // (for Opus the comment packet alone) are laid out on new pages, and the
  // pages behind them are renumbered.
  const std::size_t headers = HeaderPackets(info);
  const auto run = ReadOggPackets(file, info.SecondPagePos, headers);
  if (!run.Complete(headers)) return false;
  std::vector<std::vector<std::uint8_t>> packets{{packet.begin(), packet.end()}};
  if (info.Codec == OggCodec::Vorbis) {
    const auto& setup = run.Packets[1];
    if (setup.size() < kSetupMarker.size() || !std::equal(kSetupMarker.begin(), kSetupMarker.end(), setup.begin()))
      return false;
  }
  // The setup header, or FLAC's other metadata blocks (pictures among them), as they are.
  for (std::size_t i = 1; i < headers; ++i) packets.push_back(run.Packets[i]);
  const std::size_t lastIndex = run.PacketLastPage[headers - 1];
  const auto& lastPage = run.Pages[lastIndex];
  // Audio data must begin on a fresh page; a page that mixes it with the last
  // header cannot be laid out anew without moving audio, so it is left alone.
  if (run.SegmentsUsedInLastPage != lastPage.Header.Lacing.size()) return false;
  const std::int64_t headerEnd =
      lastPage.Position + static_cast<std::int64_t>(lastPage.Header.HeaderSize() + lastPage.Header.BodySize());
  const auto pages =
      Paginate(packets, run.Pages.front().Header, (lastPage.Header.HeaderType & OggPageHeader::kLastPage) != 0);
  const auto delta = static_cast<std::uint32_t>(pages.size() - (lastIndex + 1));

  if (!out.CopyFrom(file, 0, info.SecondPagePos)) return false;
  for (const auto& [header, body] : pages)
    if (!WritePage(out, header, body)) return false;
  const bool copied = delta == 0 ? out.CopyFrom(file, headerEnd, file.Size() - headerEnd)
                                 : CopyRenumbered(out, file, headerEnd, run.Pages.front().Header.SerialNumber, delta);
  return copied && out.Commit();
}

namespace {

// Where the comment and setup headers' pages (Opus: the comment header's) lie in a file now.
struct HeaderSpan {
  std::int64_t Begin = 0;
  std::int64_t End = 0;
  std::size_t Pages = 0;
  std::uint32_t Serial = 0;
};

std::optional<HeaderSpan> FindHeaderSpan(const InputFile& file) {
  OggFileInfo info;
  if (!OggVorbisFile::GetFileInfo(file, info)) return std::nullopt;
  const auto run = ReadOggPackets(file, info.SecondPagePos, HeaderPackets(info));
  if (run.Packets.empty() || run.Pages.empty()) return std::nullopt;
  const std::size_t last = run.PacketLastPage.back();
  const auto& page = run.Pages[last];
  HeaderSpan span;
  span.Begin = info.SecondPagePos;
  span.End = page.Position + static_cast<std::int64_t>(page.Header.HeaderSize() + page.Header.BodySize());
  span.Pages = last + 1;
  span.Serial = run.Pages.front().Header.SerialNumber;
  return span;
}

} // namespace

std::optional<OggVorbisFile::HeaderPages> OggVorbisFile::ReadHeaderPages(const std::filesystem::path& path) {
  InputFile file;
  std::error_code ec;
  if (!file.Open(path, ec)) return std::nullopt;
  const auto span = FindHeaderSpan(file);
  if (!span) return std::nullopt;
  auto bytes = file.ReadExactly(span->Begin, static_cast<std::size_t>(span->End - span->Begin));
  if (!bytes) return std::nullopt;
  return HeaderPages{span->Begin, std::move(*bytes)};
}

bool OggVorbisFile::RestoreHeaderPages(const std::filesystem::path& path, std::int64_t position,
                                       std::span<const std::uint8_t> bytes, std::string* why) {
  const auto fail = [why](const char* reason) {
    if (why) *why = reason;
    return false;
  };
  InputFile file;
  std::error_code ec;
  if (!file.Open(path, ec)) return fail("the file cannot be opened");
  const auto span = FindHeaderSpan(file);
  if (!span || span->Begin != position) return fail("the file's header pages are not where they were");

  // The pages of the bytes given, each whole and of the same stream.
  InputFile old;
  old.OpenBuffer(bytes);
  std::size_t oldPages = 0;
  for (std::int64_t pos = 0; pos < old.Size();) {
    const auto page = ReadOggPage(old, pos);
    if (!page || page->Header.SerialNumber != span->Serial) return fail("the stored header pages are not whole");
    ++oldPages;
    pos = page->End();
  }
  if (oldPages == 0) return fail("no header pages were stored");

  ReplacementFile out;
  if (!out.Create(path)) return fail("the new file cannot be created");
  // The pages behind get back the numbers they had: the difference is taken
  // modulo 2^32, as the sequence numbers themselves are.
  const auto delta = static_cast<std::uint32_t>(oldPages) - static_cast<std::uint32_t>(span->Pages);
  const bool copied = out.CopyFrom(file, 0, position) && out.Write(bytes) &&
                      (delta == 0 ? out.CopyFrom(file, span->End, file.Size() - span->End)
                                  : CopyRenumbered(out, file, span->End, span->Serial, delta));
  if (!copied || !out.Commit()) return fail("the file could not be rewritten");
  return true;
}
