// Writing: SaveToFile brings every frame into the form its wanted flags ask for,
// lays out the tag (ID3v2.3 or ID3v2.4), chooses the padding and writes it.
//
// Every check runs before the file is touched. When the bytes before the audio
// keep their size the tag is overwritten in place (and put back from a copy if
// a write fails); otherwise the whole file is rebuilt in a temporary file beside
// it (bytes before the tag, the new tag, the audio copied unchanged) and renamed
// over it once it is on disk. Either way a failed save leaves the file as it was.

#include "id3v2/Id3v2Tag.h"

#include "bytes/SaveBatch.h"

#include "bytes/Crc.h"
#include "id3v2/FileReplacer.h"
#include "id3v2/TagHeader.h"
#include "id3v2/TagRegion.h"
#include "id3v2/Unsync.h"

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace TagResult;

constexpr std::size_t BlockSize = 16384;

std::uint64_t PageSize() {
  const long size = ::sysconf(_SC_PAGESIZE);
  return size > 0 ? static_cast<std::uint64_t>(size) : 4096;
}
// A tag's size field has 28 bits.
constexpr std::uint64_t MaxTagBody = 0x10000000;

void PutU32BE(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void PutSyncsafe(std::vector<std::uint8_t>& out, std::uint32_t v) {
  const auto bytes = EncodeSyncsafe(v);
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// The 16 KiB buffer in front of the output: bytes are gathered and handed on in
// blocks of 16384, the rest on Flush.
class BlockWriter {
public:
  using Sink = std::function<void(std::span<const std::uint8_t>)>;
  explicit BlockWriter(Sink sink) : m_sink(std::move(sink)) { m_buffer.reserve(BlockSize); }

  void Put(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
      const std::size_t run = std::min(bytes.size(), BlockSize - m_buffer.size());
      m_buffer.insert(m_buffer.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(run));
      bytes = bytes.subspan(run);
      if (m_buffer.size() == BlockSize) Flush();
    }
  }
  void PutZeros(std::uint64_t count) {
    static constexpr std::array<std::uint8_t, BlockSize> zeros{};
    while (count > 0) {
      const std::size_t run = static_cast<std::size_t>(std::min<std::uint64_t>(count, zeros.size()));
      Put(std::span(zeros.data(), run));
      count -= run;
    }
  }
  void Flush() {
    if (m_buffer.empty()) return;
    m_sink(m_buffer);
    m_buffer.clear();
  }

private:
  Sink m_sink;
  std::vector<std::uint8_t> m_buffer;
};

// CRC-32 of count zero bytes following previous.
std::uint32_t Crc32OfZeros(std::uint64_t count, std::uint32_t previous) {
  static constexpr std::array<std::uint8_t, BlockSize> zeros{};
  while (count > 0) {
    const std::size_t run = static_cast<std::size_t>(std::min<std::uint64_t>(count, zeros.size()));
    previous = bytes::Crc32(std::span(zeros.data(), run), previous);
    count -= run;
  }
  return previous;
}

// Padding that makes the new file size a multiple of the block: P between 1 and
// B, or 0 when the file without padding already ends on a block boundary just
// past the old size. Worked in 64-bit signed arithmetic and brought into (0, B]
// by a floored remainder, which is what repeated subtraction from a wrapped
// unsigned value gives for a power-of-two block, without looping 2^32 / B times.
std::uint32_t RealignedPadding(std::uint64_t fileSize, std::uint64_t existing, std::uint64_t newSize,
                               std::uint32_t block) {
  if (block == 0) return 0;
  const auto b = static_cast<std::int64_t>(block);
  const auto f = static_cast<std::int64_t>(fileSize);
  std::int64_t p = (f / b + 1) * b + static_cast<std::int64_t>(existing) - f - static_cast<std::int64_t>(newSize);
  if (p > b || p < 0) p = (((p - 1) % b) + b) % b + 1;
  return static_cast<std::uint32_t>(p);
}

// A frame header with its extra bytes, as written (ID3v2.3.0 section 3.3,
// ID3v2.4.0 structure section 4.1). When crc is given, the CRC-32 is continued
// over header and data as the version counts them: version 3 before
// unsynchronisation, version 4 as written.
std::vector<std::uint8_t> RenderFrameHeader(const FrameEntry& e, bool v4, bool unsyncV3, std::uint32_t* crc) {
  const std::uint8_t w1 = e.WantedFlags[0];
  const std::uint8_t w2 = e.WantedFlags[1];
  std::vector<std::uint8_t> h(e.ID.begin(), e.ID.end());
  if (v4) {
    const std::uint32_t extras = ((w2 & FrameFlag::Grouping) ? 1u : 0u) + ((w2 & FrameFlag::Encryption) ? 1u : 0u) +
                                 ((w2 & FrameFlag::DataLengthIndicator) ? 4u : 0u);
    PutSyncsafe(h, static_cast<std::uint32_t>(e.Data.size()) + extras);
    h.push_back(static_cast<std::uint8_t>(w1 & 0x70));
    h.push_back(static_cast<std::uint8_t>(w2 & 0x4F));
    if (w2 & FrameFlag::Grouping) h.push_back(e.GroupID);
    if (w2 & FrameFlag::Encryption) h.push_back(e.EncryptionMethod);
    if (w2 & FrameFlag::DataLengthIndicator) PutSyncsafe(h, e.DataLength);
    if (crc != nullptr) *crc = bytes::Crc32(e.Data, bytes::Crc32(h, *crc));
    return h;
  }

  // The size describes the frame before unsynchronisation, which the reader
  // removes from the whole body before it reads any header.
  std::vector<std::uint8_t> plainData;
  const std::vector<std::uint8_t>* dataBefore = &e.Data;
  if (unsyncV3) {
    plainData = e.Data;
    DeunsyncInPlace(plainData);
    dataBefore = &plainData;
  }
  const std::uint32_t extras = ((w2 & FrameFlag::Compression) ? 4u : 0u) + ((w2 & FrameFlag::Encryption) ? 1u : 0u) +
                               ((w2 & FrameFlag::Grouping) ? 1u : 0u);
  PutU32BE(h, static_cast<std::uint32_t>(dataBefore->size()) + extras);
  h.push_back(static_cast<std::uint8_t>((w1 & 0x70) << 1));
  h.push_back(static_cast<std::uint8_t>(((w2 & FrameFlag::Compression) ? 0x80 : 0) |
                                        ((w2 & FrameFlag::Encryption) ? 0x40 : 0) |
                                        ((w2 & FrameFlag::Grouping) ? 0x20 : 0)));
  if (w2 & FrameFlag::Compression) PutU32BE(h, e.DataLength);
  if (w2 & FrameFlag::Encryption) h.push_back(e.EncryptionMethod);
  if (w2 & FrameFlag::Grouping) h.push_back(e.GroupID);
  if (crc != nullptr) *crc = bytes::Crc32(*dataBefore, bytes::Crc32(h, *crc));
  if (unsyncV3) {
    // Unsynchronised together with the first data byte, so that a final 0xFF
    // of the header gets its 0x00 where the data needs it.
    if (!e.Data.empty()) h.push_back(e.Data.front());
    UnsyncInPlace(h);
    if (!e.Data.empty()) h.pop_back();
  }
  return h;
}

} // namespace

// The state of one save: released when SaveToFile returns, whatever happens.
struct Id3v2Tag::SaveWork {
  explicit SaveWork(const FileFaultHook* hook) : Faults(hook) {}
  FaultPoint Faults;
  std::unique_ptr<TagFile> File;
  std::filesystem::path Path;
  std::uint64_t TagStart = 0;
  std::uint16_t Warnings = 0; // kept when a file fault ends the save
};

std::uint16_t Id3v2Tag::SaveToFile(const std::filesystem::path& fileName, std::uint8_t version, std::uint8_t revision,
                                   std::int64_t offset) {
  const bool lastFile = fileName.native() == LastFile;
  SaveWork work(&m_faultHook);
  if (offset >= 0)
    work.TagStart = static_cast<std::uint64_t>(offset) & 0xFFFFFFFFu;
  else
    work.TagStart = lastFile ? m_tagPosition : 0;
  work.Path = lastFile ? m_fileName : fileName;

  if (IsFailure(m_lastResult)) return Malformed;
  struct stat info {};
  if (::lstat(work.Path.c_str(), &info) != 0) return OpenFailed;
  // A save never writes through a symbolic link: the rename would replace the
  // link itself, and a link in the collection is not ours to follow.
  if (S_ISLNK(info.st_mode)) return OpenFailed;
  if ((info.st_mode & S_IWUSR) == 0) return ReadOnlyFile;

  std::uint16_t result = Ok;
  try {
    work.File = std::make_unique<TagFile>(work.Path, TagFile::Mode::ReadWrite, &work.Faults);
    result = SaveTag(work, version, revision);
    if (!IsFailure(result)) m_fileName = work.Path;
  } catch (const FileFault& fault) {
    result = WithError(fault.Code, work.Warnings);
  }
  return result;
}

std::uint16_t Id3v2Tag::SaveTag(SaveWork& work, std::uint8_t version, std::uint8_t revision) {
  if (version == KeepOwn) version = m_version;
  if (revision == KeepOwn) revision = m_revision;
  if (version != 3 && version != 4) return BadVersion;
  if (revision != 0) return BadRevision;
  if (m_frames.Count() == 0) return NoFrames;
  const bool v4 = version == 4;

  m_progress = 0;
  m_status = TagStatus::Preparing;
  const std::uint64_t fileSize = work.File->Size();
  if (fileSize < work.TagStart) return OffsetOutsideFile;

  std::uint16_t result = PrepareFrames(version, Ok);
  work.Warnings = result & 0xFF;
  if (IsFailure(result)) return result;

  // The bytes of the tag now at the tag start (any version), a version-4
  // footer included, limited to what the file holds.
  const std::uint64_t existing = MeasureTagAt(*work.File, work.TagStart, fileSize);

  // No footer is written, so the header does not announce one.
  m_flags = static_cast<std::uint8_t>(m_flags & ~0x10);
  const bool unsyncV3 = !v4 && Unsynchronisation();
  m_progress = 10;

  // The size of everything but the padding; version 3 adds the CRC of the
  // frames before unsynchronisation, version 4 that of the frames as written.
  std::uint64_t newSize = TagHeader::Length;
  if (CRCPresent()) m_flags |= 0x40;
  if (ExtendedHeader()) {
    if (!v4)
      newSize += CRCPresent() ? 14u : 10u;
    else
      newSize += 6u + (TagIsUpdate() ? 1u : 0u) + (CRCPresent() ? 6u : 0u) + (TagRestrictions() ? 2u : 0u);
  }
  if (CRCPresent()) m_status = TagStatus::CalculatingCrc;
  const std::uint32_t count = m_frames.Count();
  std::vector<std::vector<std::uint8_t>> frameHeaders(count);
  std::uint32_t crc = 0;
  for (std::uint32_t frame = 1; frame <= count; ++frame) {
    const FrameEntry& e = m_frames.Entry(frame);
    frameHeaders[frame - 1] = RenderFrameHeader(e, v4, unsyncV3, CRCPresent() ? &crc : nullptr);
    newSize += frameHeaders[frame - 1].size() + e.Data.size();
    if (newSize - TagHeader::Length >= MaxTagBody) return TagTooLarge | (result & 0xFF);
  }

  // Padding, from the size so far.
  const std::uint64_t n = newSize;
  const bool realign = PaddingMode == 2 || (PaddingMode == 1 && (n > existing || PaddingLimit >= PaddingBlock));
  if (PaddingMode == 1 && n <= existing) m_paddingSize = static_cast<std::uint32_t>(existing - n);
  if (realign) m_paddingSize = RealignedPadding(fileSize, existing, n, PaddingBlock);

  // The extended header, now that padding size and CRC are known.
  std::vector<std::uint8_t> extended;
  if (ExtendedHeader()) {
    if (!v4) {
      extended = {
          0, 0, 0, static_cast<std::uint8_t>(CRCPresent() ? 10 : 6), static_cast<std::uint8_t>(CRCPresent() ? 0x80 : 0),
          0};
      std::vector<std::uint8_t> tail;
      PutU32BE(tail, m_paddingSize);
      if (CRCPresent()) PutU32BE(tail, crc);
      if (unsyncV3) UnsyncInPlace(tail); // its bytes among themselves; the size field keeps its value
      extended.insert(extended.end(), tail.begin(), tail.end());
      newSize += tail.size() - (CRCPresent() ? 8 : 4);
    } else {
      if (CRCPresent()) crc = Crc32OfZeros(m_paddingSize, crc);
      const std::uint8_t size =
          static_cast<std::uint8_t>(6 + (TagIsUpdate() ? 1 : 0) + (CRCPresent() ? 6 : 0) + (TagRestrictions() ? 2 : 0));
      extended = {0, 0, 0, size, 1, static_cast<std::uint8_t>(m_extFlags & 0x70)};
      if (TagIsUpdate()) extended.push_back(0);
      if (CRCPresent()) {
        extended.push_back(5);
        for (int shift : {28, 21, 14, 7, 0}) extended.push_back(static_cast<std::uint8_t>((crc >> shift) & 0x7F));
      }
      if (TagRestrictions()) {
        extended.push_back(1);
        extended.push_back(m_restrictions);
      }
    }
  }
  newSize += m_paddingSize;
  if (newSize - TagHeader::Length >= MaxTagBody) return TagTooLarge | (result & 0xFF);
  m_progress = 15;

  // Write.
  TagHeader header;
  header.Version = version;
  header.Revision = revision;
  header.Flags = static_cast<std::uint8_t>(m_flags & 0xE0);
  header.Size = static_cast<std::uint32_t>(newSize - TagHeader::Length);
  const auto headerBytes = header.Render();

  // In place only when the new tag has the old one's size and the file's page
  // cache holds it in a single page: the kernel copies one write a page at a
  // time and a kill may stop it between two pages, so a larger tag written in
  // place could be left half new, half old. Anything larger is rebuilt beside
  // the original and renamed over it.
  const std::uint64_t page = PageSize();
  const bool inPlace =
      newSize == existing && newSize > 0 && work.TagStart / page == (work.TagStart + newSize - 1) / page;
  const std::uint64_t audioStart = work.TagStart + existing;
  const std::uint64_t audioSize = fileSize - audioStart;
  const std::uint64_t total = inPlace ? newSize : work.TagStart + newSize + audioSize;
  std::uint64_t written = 0;
  const auto advance = [this, &written, total](std::uint64_t bytes) {
    written += bytes;
    SetProgress(20 * total + 80 * written, 100 * total); // 20..100
  };
  const auto writeTag = [&](BlockWriter& writer) {
    m_status = TagStatus::Writing;
    writer.Put(headerBytes);
    writer.Put(extended);
    for (std::uint32_t frame = 1; frame <= count; ++frame) {
      writer.Put(frameHeaders[frame - 1]);
      writer.Put(m_frames.Data(frame));
    }
    writer.PutZeros(m_paddingSize);
    writer.Flush();
  };

  if (inPlace) {
    // One buffer, one write, then the data to the disk. The old tag is kept in
    // memory so that a write failing half-way can put the file back as it was.
    std::vector<std::uint8_t> old(static_cast<std::size_t>(existing));
    work.File->ReadExactAt(work.TagStart, old);
    std::vector<std::uint8_t> tag;
    tag.reserve(static_cast<std::size_t>(newSize));
    BlockWriter writer([&](std::span<const std::uint8_t> bytes) { tag.insert(tag.end(), bytes.begin(), bytes.end()); });
    writeTag(writer);
    // Inside a batch the write itself waits for the batch's flush, so that the
    // file changes no earlier than the files the batch replaces.
    const int batchFd = SaveBatch::Active() != nullptr ? ::dup(work.File->Descriptor()) : -1;
    if (batchFd >= 0) {
      advance(tag.size());
      SaveBatch::Active()->AddInPlaceWrite(batchFd, work.Path, work.TagStart, std::move(tag), std::move(old));
    } else {
      try {
        work.File->WriteAt(work.TagStart, tag);
        advance(tag.size());
        work.File->Sync();
      } catch (const FileFault&) {
        try {
          work.File->WriteAt(work.TagStart, old);
        } catch (const FileFault&) {
          // Nothing more can be done; the failure below is what is reported.
        }
        throw;
      }
    }
  } else {
    FileReplacer replacer(work.Path, &work.Faults);
    if (work.TagStart > 0) replacer.CopyFrom(*work.File, 0, work.TagStart);
    BlockWriter writer([&](std::span<const std::uint8_t> bytes) {
      replacer.Write(bytes);
      advance(bytes.size());
    });
    writeTag(writer);
    m_status = TagStatus::MovingAudio;
    std::uint64_t copied = 0;
    while (copied < audioSize) {
      const std::uint64_t run = std::min<std::uint64_t>(audioSize - copied, std::uint64_t{8} << 20);
      replacer.CopyFrom(*work.File, audioStart + copied, run);
      copied += run;
      advance(run);
    }
    replacer.Commit(work.File->Stat());
  }

  m_version = version;
  m_revision = revision;
  m_tagSize = static_cast<std::uint32_t>(newSize);
  m_crc = CRCPresent() ? crc : 0;
  m_lastResult = result;
  m_modified = false;
  m_tagPosition = static_cast<std::uint32_t>(work.TagStart);
  m_progress = 100;
  m_status = TagStatus::SaveComplete;
  return result;
}

// Steps that bring the frames into the form their wanted flags ask for. They
// change only the frames in memory; the file is not touched yet.
std::uint16_t Id3v2Tag::PrepareFrames(std::uint8_t version, std::uint16_t result) {
  const bool v4 = version == 4;
  FrameStore& frames = m_frames;

  // Unsynchronisation is all or nothing.
  for (std::uint32_t frame = 1; frame <= frames.Count(); ++frame) {
    if (frames.UnsynchronisationWanted(frame)) m_flags |= 0x80;
  }
  if (Unsynchronisation()) {
    for (std::uint32_t frame = 1; frame <= frames.Count(); ++frame)
      frames.SetWantedFlags(frame, 2,
                            static_cast<std::uint8_t>(frames.WantedFlags(frame, 2) | FrameFlag::Unsynchronisation));
  }

  if (TidyFrames) {
    for (std::uint32_t frame = frames.Count(); frame >= 1; --frame) {
      if (frames.CompressionWanted(frame) && !frames.DataLengthIndicatorWanted(frame))
        frames.SetWantedFlags(frame, 2,
                              static_cast<std::uint8_t>(frames.WantedFlags(frame, 2) | FrameFlag::DataLengthIndicator));
      if (frames.DataSize(frame) == 0) frames.DeleteFrame(frame);
    }
    if (frames.Count() == 0) return NoFrames;
  }

  const auto dataSize = [&frames](std::uint32_t frame) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(frames.DataSize(frame), 0xFFFFFFFFu));
  };
  if (v4) {
    for (std::uint32_t frame = 1; frame <= frames.Count(); ++frame) {
      if (!frames.DataLengthIndicatorWanted(frame) || frames.DataLength(frame) != 0) continue;
      if (!frames.DataCompressed(frame) && !frames.DataEncrypted(frame) && !frames.DataUnsynchronised(frame)) {
        frames.SetDataLength(frame, dataSize(frame));
        continue;
      }
      if (frames.DataUnsynchronised(frame)) {
        frames.DeunsyncFrame(frame);
        frames.SetDataLength(frame, dataSize(frame));
      }
      if (frames.DataEncrypted(frame)) {
        if (!DropUnsupported) return WithError(ErrorCode(DataLengthUnsupported), result);
        frames.SetWantedFlags(
            frame, 2, static_cast<std::uint8_t>(frames.WantedFlags(frame, 2) & ~FrameFlag::DataLengthIndicator));
        result |= WarnDropped;
        frames.SetDataLength(frame, 0);
      } else if (frames.DataCompressed(frame)) {
        frames.DecompressFrame(frame);
        frames.SetDataLength(frame, dataSize(frame));
      }
    }
  }

  const std::uint32_t count = frames.Count();
  for (std::uint32_t frame = 1; frame <= count; ++frame) {
    SetProgress(std::uint64_t{frame} * 5, std::uint64_t{count} * 100);
    if (frames.DataCompressed(frame) == frames.CompressionWanted(frame)) continue;
    m_status = TagStatus::Compressing;
    // Unsynchronisation is the outer layer: it comes off before the compression
    // can change, and goes back on in the pass below.
    if (frames.DataUnsynchronised(frame)) frames.DeunsyncFrame(frame);
    if (frames.DataCompressed(frame))
      frames.DecompressFrame(frame);
    else
      frames.CompressFrame(frame, CompressionLevel);
  }

  // Encryption cannot be produced or removed here. With DropUnsupported the
  // request follows the data, so the frame is written as it is held.
  for (std::uint32_t frame = 1; frame <= count; ++frame) {
    if (frames.EncryptionWanted(frame) == frames.DataEncrypted(frame)) continue;
    if (!DropUnsupported) return WithError(ErrorCode(EncryptionUnsupported), result);
    const std::uint8_t wanted = frames.WantedFlags(frame, 2);
    frames.SetWantedFlags(frame, 2,
                          static_cast<std::uint8_t>(frames.DataEncrypted(frame) ? wanted | FrameFlag::Encryption
                                                                                : wanted & ~FrameFlag::Encryption));
    result |= WarnDropped;
  }

  for (std::uint32_t frame = 1; frame <= count; ++frame) {
    SetProgress(500 * std::uint64_t{count} + std::uint64_t{frame} * 500, std::uint64_t{count} * 10000);
    if (frames.DataUnsynchronised(frame) == frames.UnsynchronisationWanted(frame)) continue;
    m_status = TagStatus::Unsyncing;
    if (frames.DataUnsynchronised(frame))
      frames.DeunsyncFrame(frame);
    else
      frames.UnsyncFrame(frame);
  }

  for (std::uint32_t frame = 1; frame <= count; ++frame) {
    if (frames.GroupingWanted(frame) == frames.DataGrouped(frame)) continue;
    if (!DropUnsupported) return WithError(ErrorCode(GroupingUnsupported), result);
    const std::uint8_t wanted = frames.WantedFlags(frame, 2);
    frames.SetWantedFlags(frame, 2,
                          static_cast<std::uint8_t>(frames.DataGrouped(frame) ? wanted | FrameFlag::Grouping
                                                                              : wanted & ~FrameFlag::Grouping));
    result |= WarnDropped;
  }

  // A transformation that could not be done (a damaged zlib stream cannot be
  // decompressed) leaves the data as it was; the header then says what the
  // data is, so that the frame is written back as it came, never mislabelled.
  for (std::uint32_t frame = 1; frame <= count; ++frame) {
    std::uint8_t wanted = frames.WantedFlags(frame, 2);
    const std::uint8_t stored = frames.StoredFlags(frame, 2);
    for (std::uint8_t bit : {FrameFlag::Compression, FrameFlag::Unsynchronisation}) {
      if ((wanted & bit) != (stored & bit)) wanted = static_cast<std::uint8_t>((wanted & ~bit) | (stored & bit));
    }
    if (wanted != frames.WantedFlags(frame, 2)) frames.SetWantedFlags(frame, 2, wanted);
  }
  return result;
}
