/*
 * Finds, reads and replaces the bytes of an ID3v2 tag at a given offset. MeasureTagAt parses the
 * header, adds an ID3v2.4 footer when one is flagged and present, and clips the length to the
 * file. ReadTagRegion reads that range. ReplaceTagRegion writes the new bytes in place when they
 * fit the old region within one page, and otherwise rebuilds the file through FileReplacer. Each
 * FileFault is caught and becomes nullopt or error text.
 */
#include "id3v2/TagRegion.h"

#include "id3v2/FileReplacer.h"
#include "id3v2/TagHeader.h"

#include <algorithm>
#include <array>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

std::uint64_t MeasureTagAt(TagFile& file, std::uint64_t tagStart, std::uint64_t fileSize) {
  // Checks fileSize before subtracting so the difference cannot wrap; fewer than 10 bytes left
  // means no tag.
  if (fileSize < tagStart || fileSize - tagStart < TagHeader::Length) return 0;
  std::array<std::uint8_t, TagHeader::Length> bytes{};
  file.ReadExactAt(tagStart, bytes);
  const std::optional<TagHeader> header = TagHeader::Parse(bytes);
  if (!header) return 0;
  std::uint64_t length = std::uint64_t{header->Size} + TagHeader::Length;
  // Size 1000 gives length 1010; with flag 0x10 and 10 more bytes in the file, "3DI" at tagStart +
  // 1010 makes it 1020.
  if (header->Version == 4 && (header->Flags & 0x10) && fileSize - tagStart >= length + 10) {
    std::array<std::uint8_t, 3> footer{};
    file.ReadExactAt(tagStart + length, footer);
    if (footer[0] == '3' && footer[1] == 'D' && footer[2] == 'I') length += 10;
  }
  // A 500-byte file with a tag at 0 declaring Size 1000 gives 500.
  return std::min(length, fileSize - tagStart);
}

std::optional<std::vector<std::uint8_t>> ReadTagRegion(const std::filesystem::path& path, std::uint64_t tagStart,
                                                       struct stat* info) {
  try {
    TagFile file(path, TagFile::Mode::Read);
    const auto size = static_cast<std::uint64_t>(file.Stat().st_size);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(MeasureTagAt(file, tagStart, size)));
    file.ReadExactAt(tagStart, bytes);
    if (info != nullptr) *info = file.Stat();
    return bytes;
  } catch (const FileFault&) {
    return std::nullopt;
  }
}

std::optional<std::string> ReplaceTagRegion(const std::filesystem::path& path, std::uint64_t tagStart,
                                            std::span<const std::uint8_t> bytes) {
  try {
    TagFile file(path, TagFile::Mode::ReadWrite);
    const std::uint64_t fileSize = file.Size();
    if (fileSize < tagStart) return std::string("the file is shorter than where its tag began");
    // Without a tag, audioStart equals tagStart.
    const std::uint64_t audioStart = tagStart + MeasureTagAt(file, tagStart, fileSize);
    // Bytes of the region's own length inside one page are written in place
    // (the file keeps its inode): a kill cannot stop a write within a page half
    // way. Anything else is rebuilt beside the file and renamed over it.
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    // If sysconf fails, 4096 is used.
    const std::uint64_t page = pageSize > 0 ? static_cast<std::uint64_t>(pageSize) : 4096;
    // With 4096-byte pages, 1024 bytes at 0 stay in page 0 and are written in place; 200 bytes at
    // 4000 reach byte 4199 in page 1 and take the rebuild path.
    if (!bytes.empty() && bytes.size() == audioStart - tagStart &&
        tagStart / page == (tagStart + bytes.size() - 1) / page) {
      // The old bytes are kept so a failed write or flush can put them back.
      std::vector<std::uint8_t> old(bytes.size());
      file.ReadExactAt(tagStart, old);
      try {
        file.WriteAt(tagStart, bytes);
        file.Sync();
      } catch (const FileFault&) {
        try {
          file.WriteAt(tagStart, old);
        } catch (const FileFault&) {
          // The failure below is what is reported.
        }
        // The first fault is rethrown and turned into text by the outer catch.
        throw;
      }
      return std::nullopt;
    }
    FileReplacer replacer(path);
    // The new file is the bytes before the tag, the new tag, then everything after the old tag,
    // given the status of the opened file.
    if (tagStart > 0) replacer.CopyFrom(file, 0, tagStart);
    replacer.Write(bytes);
    replacer.CopyFrom(file, audioStart, fileSize - audioStart);
    replacer.Commit(file.Stat());
    return std::nullopt;
  } catch (const FileFault& fault) {
    // Errno 0 comes only from a short read.
    return std::string(fault.Errno != 0 ? std::strerror(fault.Errno) : "the file ended early");
  }
}
