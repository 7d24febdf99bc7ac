#pragma once

#include "id3v2/FrameStore.h"
#include "id3v2/Id3v2Results.h"
#include "id3v2/TagFile.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

class TagReader;

// The comment SetComment writes. Description and Text are UTF-8 text; they are
// stored in the frame in the encoding Encoding names (0 ISO-8859-1, 1 UTF-16
// with byte-order mark, 2 UTF-16 big-endian, 3 UTF-8), except that a text that
// does not fit ISO-8859-1 is stored as UTF-16 (version-3 tag) or UTF-8
// (version-4 tag) instead.
struct Id3v2Comment {
  std::uint8_t Encoding = 0;
  std::string Language;    // three characters
  std::string Description; // UTF-8
  std::string Text;        // UTF-8; empty deletes the matching comment
};

// A decoded text and the TextResult code that goes with it.
struct DecodedText {
  std::uint8_t Result = TextResult::Ok;
  std::string Text; // UTF-8
};

// One ID3v2.3 or ID3v2.4 tag of an audio file: read from a file into the frame
// store, changed through the text accessors, and written back. Reused for many
// files; every load starts from an empty frame store.
//
// The working state of one load or save (the open file, the 64 KiB read window,
// the write buffer) lives in local objects of that call, so two tag objects may
// load and save at the same time on different threads.
class Id3v2Tag {
public:
  // SaveToFile's file name for "the file last loaded or saved".
  static constexpr std::string_view LastFile = "=";
  // SaveToFile's version and revision for "the tag's own".
  static constexpr std::uint8_t KeepOwn = 255;

  Id3v2Tag();
  ~Id3v2Tag();
  Id3v2Tag(const Id3v2Tag&) = delete;
  Id3v2Tag& operator=(const Id3v2Tag&) = delete;

  // Reads the ID3v2 tag that starts at offset (of which the low 32 bits are
  // used). Returns the result word (TagResult).
  std::uint16_t LoadFromFile(const std::filesystem::path& fileName, std::int64_t offset);
  // LoadFromFile for a file already read whole: bytes its content, status what
  // fstat gave for it. The same result, the file not opened again; a save
  // afterwards writes to fileName.
  std::uint16_t LoadFromBytes(const std::filesystem::path& fileName, std::span<const std::uint8_t> bytes,
                              const struct stat& status, std::int64_t offset);

  // Writes the tag held here into a file as ID3v2.3 or ID3v2.4. fileName "="
  // is FileName(); version or revision 255 keeps the tag's own; a negative offset
  // is TagPosition() for "=" and 0 otherwise. When the bytes before the audio
  // keep their size the tag is written in place; otherwise the file is rebuilt
  // beside the original and renamed over it. A failed save leaves the file as it
  // was. Returns the result word (TagResult).
  std::uint16_t SaveToFile(const std::filesystem::path& fileName, std::uint8_t version, std::uint8_t revision,
                           std::int64_t offset);

  // Text frames. IDs are compared exactly; texts are UTF-8.
  static DecodedText DecodeText(std::span<const std::uint8_t> data, std::size_t start, std::size_t limit,
                                std::uint8_t encoding, bool allowLineBreaks);
  DecodedText GetTextFrame(std::string_view id);
  std::uint8_t SetTextFrame(std::string_view id, std::string_view text);
  std::uint8_t SetComment(const Id3v2Comment& data, std::string_view description, std::string_view language);

  FrameStore& Frames() { return m_frames; }
  const FrameStore& Frames() const { return m_frames; }

  std::uint8_t Version() const { return m_version; }
  std::uint8_t Revision() const { return m_revision; }
  // After a load: the size field of the header (bytes after it). After a save:
  // every byte written for the tag, header included.
  std::uint32_t TagSize() const { return m_tagSize; }
  std::uint8_t Flags() const { return m_flags; }
  std::uint8_t ExtFlags() const { return m_extFlags; } // always in the ID3v2.4 layout
  std::uint32_t PaddingSize() const { return m_paddingSize; }
  void SetPaddingSize(std::uint32_t value) { m_paddingSize = value; } // used by padding mode 0
  std::uint32_t ExtHeaderSize() const { return m_extHeaderSize; }
  std::uint32_t CRC() const { return m_crc; }
  std::uint8_t Restrictions() const { return m_restrictions; }
  void SetRestrictions(std::uint8_t value) { m_restrictions = value; }
  std::uint16_t LastResult() const { return m_lastResult; }
  bool Modified() const { return m_modified; }
  bool ReadOnly() const { return m_readOnly; }
  const std::filesystem::path& FileName() const { return m_fileName; }
  std::uint32_t TagPosition() const { return m_tagPosition; }
  bool Ready() const { return m_ready; }
  std::uint8_t Progress() const { return m_progress; }
  const std::string& Status() const { return m_status; }

  // Flag properties; every setter sets Modified.
  bool Unsynchronisation() const { return (m_flags & 0x80) != 0; }
  void SetUnsynchronisation(bool on) { SetBit(m_flags, 0x80, on); }
  bool ExtendedHeader() const { return (m_flags & 0x40) != 0; }
  void SetExtendedHeader(bool on) { SetBit(m_flags, 0x40, on); }
  bool Experimental() const { return (m_flags & 0x20) != 0; }
  void SetExperimental(bool on) { SetBit(m_flags, 0x20, on); }
  bool Footer() const { return (m_flags & 0x10) != 0; }
  void SetFooter(bool on) { SetBit(m_flags, 0x10, on); }
  bool TagIsUpdate() const { return (m_extFlags & 0x40) != 0; }
  void SetTagIsUpdate(bool on) { SetBit(m_extFlags, 0x40, on); }
  bool CRCPresent() const { return (m_extFlags & 0x20) != 0; }
  void SetCRCPresent(bool on) { SetBit(m_extFlags, 0x20, on); }
  bool TagRestrictions() const { return (m_extFlags & 0x10) != 0; }
  void SetTagRestrictions(bool on) { SetBit(m_extFlags, 0x10, on); }

  // Settings.
  bool AcceptRevision = true;        // read tags whose revision byte is not 0
  bool DropUnsupported = false;      // save: drop unproducible encryption/grouping/length requests
  bool TidyFrames = true;            // save: add data length indicators, delete empty frames
  std::uint8_t CompressionLevel = 2; // 0 none, 1 fastest, 2 zlib default, 3 best
  std::uint8_t PaddingMode = 1;      // 0 keep PaddingSize, 1 reuse or realign, 2 always realign
  std::uint32_t PaddingBlock = 4096;
  std::uint32_t PaddingLimit = 4096;

  // Test seam: consulted before every read of a load and every read, write,
  // flush and rename of a save.
  void SetFaultHook(FileFaultHook hook) { m_faultHook = std::move(hook); }

private:
  struct LoadWork;
  struct SaveWork;

  void SetBit(std::uint8_t& flags, std::uint8_t bit, bool on);

  std::uint16_t LoadTag(LoadWork& work);
  // What LoadFromFile and LoadFromBytes share: the state for a new file.
  std::uint32_t BeginLoad(const std::filesystem::path& fileName, std::int64_t offset);
  std::uint16_t LoadOpened(LoadWork& work);
  std::uint16_t ParseTag(LoadWork& work, const std::uint8_t* header, std::uint16_t result);
  std::uint16_t ReadExtendedHeader3(TagReader& reader, std::uint16_t result);
  std::uint16_t ReadExtendedHeader4(TagReader& reader, std::uint16_t result);
  std::uint16_t ReadFrames(LoadWork& work, TagReader& reader, std::uint16_t result);
  void SetProgress(std::uint64_t done, std::uint64_t total);

  std::uint16_t SaveTag(SaveWork& work, std::uint8_t version, std::uint8_t revision);
  std::uint16_t PrepareFrames(std::uint8_t version, std::uint16_t result);

  FrameStore m_frames;
  std::uint8_t m_version = 3;
  std::uint8_t m_revision = 0;
  std::uint32_t m_tagSize = 0;
  std::uint8_t m_flags = 0;
  std::uint8_t m_extFlags = 0;
  std::uint32_t m_paddingSize = 0;
  std::uint32_t m_extHeaderSize = 0;
  std::uint32_t m_crc = 0;
  std::uint8_t m_restrictions = 0;
  std::uint16_t m_lastResult = 0;
  bool m_modified = false;
  bool m_readOnly = false;
  std::filesystem::path m_fileName;
  std::uint32_t m_tagPosition = 0;
  bool m_ready = true;
  std::uint8_t m_progress = 0;
  std::string m_status;
  FileFaultHook m_faultHook;
};
