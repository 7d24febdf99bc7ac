// Writing a new comment block into a FLAC file, and putting an old metadata
// region back.

#include "readers/FlacFile.h"

#include "bytes/ByteWriter.h"
#include "bytes/FileIo.h"
#include "bytes/SaveBatch.h"
#include "readers/ReplacementFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <string>

namespace {

constexpr std::uint32_t kMaxBlockLength = 0xFFFFFF; // a block's length field has 24 bits
constexpr std::size_t kOggMarkerSize = 7;           // "\x03vorbis" in front of an Ogg comment packet
constexpr std::string_view kOwnVendor = "Sorvanto";

std::uint64_t PageSize() {
  const long size = ::sysconf(_SC_PAGESIZE);
  return size > 0 ? static_cast<std::uint64_t>(size) : 4096;
}

std::string Trimmed(const std::string& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 0x20) --end;
  return text.substr(begin, end - begin);
}

// The comment block of a file that has none: our vendor string, no comments.
OggFileInfo EmptyComments() {
  bytes::ByteWriter w;
  w.WriteBytes(std::array<std::uint8_t, 7>{3, 'v', 'o', 'r', 'b', 'i', 's'});
  w.WriteU32LE(static_cast<std::uint32_t>(kOwnVendor.size()));
  w.WriteBytes({reinterpret_cast<const std::uint8_t*>(kOwnVendor.data()), kOwnVendor.size()});
  w.WriteU32LE(0);
  OggFileInfo info;
  info.CommentPacket = w.Take();
  info.HasCommentHeader = true;
  info.CommentPacketComplete = true;
  info.VendorOffset = kOggMarkerSize + 4;
  info.VendorLength = kOwnVendor.size();
  info.ParsedSize = info.CommentPacket.size();
  return info;
}

// The blocks of a metadata region, each whole, the last one (and only it)
// flagged last, the first a STREAMINFO block; false for anything else.
bool IsWholeRegion(std::span<const std::uint8_t> bytes) {
  std::size_t pos = 0;
  bool first = true;
  while (pos + 4 <= bytes.size()) {
    const bool last = (bytes[pos] & 0x80) != 0;
    if (first && (bytes[pos] & 0x7F) != FlacBlock::kStreamInfo) return false;
    first = false;
    const std::size_t length =
        (std::size_t{bytes[pos + 1]} << 16) | (std::size_t{bytes[pos + 2]} << 8) | bytes[pos + 3];
    if (length > bytes.size() - pos - 4) return false;
    pos += 4 + length;
    if (last) return pos == bytes.size();
  }
  return false;
}

bool Rebuild(const std::filesystem::path& path, const InputFile& file, std::int64_t regionStart, std::int64_t regionEnd,
             std::span<const std::uint8_t> region) {
  ReplacementFile out;
  return out.Create(path) && out.CopyFrom(file, 0, regionStart) && out.Write(region) &&
         out.CopyFrom(file, regionEnd, file.Size() - regionEnd) && out.Commit();
}

// bytes written over old at offset of the file, in one write that stays in one
// page of the page cache, so that a kill leaves the old bytes or the new. A
// write failing half-way puts the old bytes back.
bool WriteInPlace(const std::filesystem::path& path, std::uint64_t offset, std::vector<std::uint8_t> bytes,
                  std::vector<std::uint8_t> old) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  if (SaveBatch* const batch = SaveBatch::Active()) {
    batch->AddInPlaceWrite(fd, path, offset, std::move(bytes), std::move(old));
    return true;
  }
  bool ok = bytes::PwriteAll(fd, bytes, offset).Error == 0 && ::fsync(fd) == 0;
  if (!ok) (void)bytes::PwriteAll(fd, old, offset);
  ok = ::close(fd) == 0 && ok;
  return ok;
}

} // namespace

std::vector<std::uint8_t> FlacFile::BuildMetadata(const InputFile& file, const FlacFileInfo& info,
                                                  std::span<const std::uint8_t> commentBody, std::int64_t room) {
  struct Part {
    std::uint8_t Kind = 0;
    std::vector<std::uint8_t> Body;
  };
  std::vector<Part> parts;
  for (std::size_t i = 0; i < info.Blocks.size(); ++i) {
    const FlacBlock& block = info.Blocks[i];
    Part part{block.Kind, {}};
    if (static_cast<int>(i) == info.CommentBlock) {
      part.Body.assign(commentBody.begin(), commentBody.end());
    } else {
      auto body = file.ReadExactly(block.Position + 4, block.Length);
      if (!body) return {};
      part.Body = std::move(*body);
    }
    parts.push_back(std::move(part));
    if (i == 0 && info.CommentBlock < 0)
      parts.push_back(Part{FlacBlock::kVorbisComment, {commentBody.begin(), commentBody.end()}});
  }
  // The first padding block gives or takes the difference, so that the region
  // keeps its size; a padding block that would need less than no room goes
  // when exactly its header is too much, else it stays as it was.
  std::int64_t total = 0;
  for (const Part& part : parts) total += 4 + static_cast<std::int64_t>(part.Body.size());
  const auto padding =
      std::find_if(parts.begin(), parts.end(), [](const Part& p) { return p.Kind == FlacBlock::kPadding; });
  if (padding != parts.end() && total != room) {
    const std::int64_t length = static_cast<std::int64_t>(padding->Body.size()) + room - total;
    if (length >= 0 && length <= kMaxBlockLength)
      padding->Body.assign(static_cast<std::size_t>(length), 0);
    else if (length == -4 && parts.size() > 2)
      parts.erase(padding);
  }
  bytes::ByteWriter w;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::size_t length = parts[i].Body.size();
    w.WriteU8(static_cast<std::uint8_t>(parts[i].Kind | (i + 1 == parts.size() ? 0x80 : 0)));
    w.WriteU8(static_cast<std::uint8_t>(length >> 16));
    w.WriteU8(static_cast<std::uint8_t>(length >> 8));
    w.WriteU8(static_cast<std::uint8_t>(length));
    w.WriteBytes(parts[i].Body);
  }
  return w.Take();
}

bool FlacFile::SaveTag(const std::filesystem::path& path) {
  InputFile file;
  file.OpenOrThrow(path);
  FlacFileInfo info;
  if (!GetFileInfo(file, info) || !info.MetadataComplete) return false;

  // A value is replaced only where it differs from what the file holds now, as
  // a read gives it, exactly as the Ogg comment save decides.
  const auto& read = info.Comments.Slots;
  OggReplacements replaced;
  const auto replaceIfChanged = [&](OggSlot slot, const std::string& value, const std::string& now) {
    const std::string wanted = Trimmed(value);
    if (wanted != now) replaced[slot] = wanted;
  };
  replaceIfChanged(kOggSlotTitle, Title, read[kOggSlotTitle]);
  replaceIfChanged(kOggSlotArtist, Artist,
                   read[kOggSlotArtist].empty() ? read[kOggSlotPerformer] : read[kOggSlotArtist]);
  replaceIfChanged(kOggSlotAlbum, Album, read[kOggSlotAlbum]);
  if (Track != 0 && Track != OggVorbisFile::TrackFromText(read[kOggSlotTrackNumber]))
    replaced[kOggSlotTrackNumber] = std::to_string(Track);
  replaceIfChanged(kOggSlotDate, Date, read[kOggSlotDate]);
  replaceIfChanged(kOggSlotGenre, Genre, read[kOggSlotGenre]);
  replaceIfChanged(kOggSlotAlbumArtist, AlbumArtist, read[kOggSlotAlbumArtist]);
  replaceIfChanged(kOggSlotCompilation, Compilation, read[kOggSlotCompilation]);
  replaceIfChanged(kOggSlotComment, Comment,
                   read[kOggSlotComment].empty() ? read[kOggSlotDescription] : read[kOggSlotComment]);

  const OggFileInfo& comments = info.CommentBlock >= 0 ? info.Comments : EmptyComments();
  const std::vector<std::uint8_t> packet = OggVorbisFile::BuildCommentPacket(comments, replaced);
  const auto body = std::span<const std::uint8_t>(packet).subspan(kOggMarkerSize);
  if (body.size() > kMaxBlockLength) return false;

  const std::int64_t room = info.AudioStart - info.MetadataStart;
  std::vector<std::uint8_t> region = BuildMetadata(file, info, body, room);
  if (region.empty()) return false;
  if (static_cast<std::int64_t>(region.size()) == room) {
    auto old = file.ReadExactly(info.MetadataStart, static_cast<std::size_t>(room));
    if (!old) return false;
    const auto first = std::mismatch(region.begin(), region.end(), old->begin()).first - region.begin();
    if (first == static_cast<std::ptrdiff_t>(region.size())) return true; // nothing changes
    const auto last = region.rend() - std::mismatch(region.rbegin(), region.rend(), old->rbegin()).first;
    const auto offset = static_cast<std::uint64_t>(info.MetadataStart + first);
    const auto endOffset = static_cast<std::uint64_t>(info.MetadataStart + last);
    const std::uint64_t page = PageSize();
    if (offset / page == (endOffset - 1) / page) {
      return WriteInPlace(path, offset, {region.begin() + first, region.begin() + last},
                          {old->begin() + first, old->begin() + last});
    }
  }
  return Rebuild(path, file, info.MetadataStart, info.AudioStart, region);
}

std::optional<FlacFile::MetadataRegion> FlacFile::ReadMetadata(const std::filesystem::path& path) {
  InputFile file;
  std::error_code ec;
  if (!file.Open(path, ec)) return std::nullopt;
  FlacFileInfo info;
  if (!GetFileInfo(file, info) || !info.MetadataComplete) return std::nullopt;
  auto bytes = file.ReadExactly(info.MetadataStart, static_cast<std::size_t>(info.AudioStart - info.MetadataStart));
  if (!bytes) return std::nullopt;
  return MetadataRegion{info.MetadataStart, std::move(*bytes)};
}

bool FlacFile::RestoreMetadata(const std::filesystem::path& path, std::int64_t position,
                               std::span<const std::uint8_t> bytes, std::string* why) {
  const auto fail = [why](const char* reason) {
    if (why) *why = reason;
    return false;
  };
  InputFile file;
  std::error_code ec;
  if (!file.Open(path, ec)) return fail("the file cannot be opened");
  FlacFileInfo info;
  if (!GetFileInfo(file, info) || !info.MetadataComplete || info.MetadataStart != position)
    return fail("the file's FLAC metadata is not where it was");
  if (!IsWholeRegion(bytes)) return fail("the stored FLAC metadata is not whole");
  if (!Rebuild(path, file, info.MetadataStart, info.AudioStart, bytes)) return fail("the file could not be rewritten");
  return true;
}
