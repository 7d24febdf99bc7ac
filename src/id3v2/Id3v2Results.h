#pragma once

#include <cstdint>

// Result words of Id3v2Tag::LoadFromFile and Id3v2Tag::SaveToFile: the high
// byte is an error code (0 = none), the low byte collects warning bits. A word of
// 0x0100 or more is a failure; warnings alone never reach 0x0100.
namespace TagResult {
inline constexpr std::uint16_t Ok = 0x0000;
inline constexpr std::uint16_t OpenFailed = 0x0100;   // missing, not a regular file, or not openable
inline constexpr std::uint16_t ReadOnlyFile = 0x0200; // save: a file its owner may not write
inline constexpr std::uint16_t ReadError = 0x0300;
inline constexpr std::uint16_t WriteError = 0x0400;        // also: the disk is full
inline constexpr std::uint16_t IoError = 0x0500;           // the device reported EIO
inline constexpr std::uint16_t OffsetOutsideFile = 0x0800; // the tag start is not inside the file
inline constexpr std::uint16_t NoTag = 0x1000;             // no ID3v2 header at the offset
inline constexpr std::uint16_t BadVersion = 0x1100;        // not ID3v2.3 or ID3v2.4
inline constexpr std::uint16_t BadRevision = 0x1200;       // revision not 0 (and not accepted)
inline constexpr std::uint16_t TagPastEnd = 0x2000;        // the tag size runs past the end of the file
inline constexpr std::uint16_t BadFrameId = 0x2100;        // a frame ID outside A-Z 0-9
inline constexpr std::uint16_t TagTooLarge = 0x2200;       // save: 256 MiB or more after the header
inline constexpr std::uint16_t EncryptionUnsupported = 0xC000;
inline constexpr std::uint16_t GroupingUnsupported = 0xC100;
inline constexpr std::uint16_t DataLengthUnsupported = 0xC200;
inline constexpr std::uint16_t NoFrames = 0xFD00;
// Load: the tag is malformed. Save: the last load found a damaged tag, so the
// frames in memory may be incomplete and are not written.
inline constexpr std::uint16_t Malformed = 0xFE00;

// Warning bits of the low byte.
inline constexpr std::uint16_t WarnHeaderFlags = 0x80;    // undefined tag header flag bits
inline constexpr std::uint16_t WarnExtHeaderFlags = 0x40; // undefined extended header flags
inline constexpr std::uint16_t WarnRevision = 0x10;       // revision not 0, read all the same
inline constexpr std::uint16_t WarnDropped = 0x08;        // save: an unsupported request was dropped
inline constexpr std::uint16_t WarnPaddingSize = 0x04;    // v3: padding differs from the extended header

constexpr bool IsFailure(std::uint16_t word) { return word >= 0x0100; }
constexpr std::uint8_t ErrorCode(std::uint16_t word) { return static_cast<std::uint8_t>(word >> 8); }
constexpr std::uint16_t WithError(std::uint8_t code, std::uint16_t word) {
  return static_cast<std::uint16_t>((code << 8) | (word & 0xFF));
}
} // namespace TagResult

// Result bytes of the text frame operations (DecodeText, GetTextFrame,
// SetTextFrame, SetComment). Several values mean different things to different
// operations, as noted.
namespace TextResult {
inline constexpr std::uint8_t Ok = 0;
inline constexpr std::uint8_t NoFrame = 1; // GetTextFrame: no frame with that ID
// DecodeText: the start offset is at or past the end of the data. GetTextFrame:
// the frame holds no text. SetComment: a comment frame is shorter than 5 bytes.
inline constexpr std::uint8_t Empty = 2;
inline constexpr std::uint8_t BadId = 3;              // not a text frame ID (TXXX excluded)
inline constexpr std::uint8_t Unrepresentable = 4;    // unpaired surrogate or invalid UTF-8
inline constexpr std::uint8_t BadEncoding = 5;        // encoding byte not 0, 1, 2, 3 or 9
inline constexpr std::uint8_t BadCommentEncoding = 6; // SetComment: Encoding above 3
inline constexpr std::uint8_t BadLanguage = 7;        // SetComment: Language not three characters of 0x20 or above
// A control character, a UTF-16 text without byte-order mark, or a multi-byte
// sequence cut off by the end of the data.
inline constexpr std::uint8_t Malformed = 8;
inline constexpr std::uint8_t Encrypted = 9;
inline constexpr std::uint8_t Deleted = 255; // the frame was deleted (empty new text)
} // namespace TextResult

// The Status texts of a running load or save.
namespace TagStatus {
inline constexpr const char* Loading = "Loading tag";
inline constexpr const char* LoadComplete = "Load Complete";
inline constexpr const char* Preparing = "Preparing tag";
inline constexpr const char* Compressing = "Applying compression";
inline constexpr const char* Unsyncing = "Applying unsync";
inline constexpr const char* CalculatingCrc = "Calculating CRC-32";
inline constexpr const char* MovingAudio = "Re-positioning audio data";
inline constexpr const char* Writing = "Writing new tag";
inline constexpr const char* SaveComplete = "Save Complete";
} // namespace TagStatus
