#pragma once

#include <QString>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

struct SongRecord;

// The new name of a filed file, and the texts its log line shows.

// The template filled in: "%ARTIST%", "%TITLE%", "%TRACK%" (two digits at least)
// and "%ALBUM%", then "%ALBUMARTIST%" (the artist when the album has none),
// "%YEAR%", "%DISC%" and "%GENRE%", each replaced in this order, letter case
// ignored, each on the result of the one before; then StripIllegalChars. In the
// names ":" becomes "~" and '"', "<" and ">" are dropped.
QString BuildTargetName(const SongRecord& Song, const QString& FileNaming);

// The name a good file takes in a library laid out by LibraryLayout: the same
// tokens, filled in once each, but a token without value is dropped together
// with its separator (" - ", ". ", a pair of brackets around it), so that a song
// without number is "Title", not "00 - Title".
QString BuildLibraryName(const SongRecord& Song, const QString& FileNaming);

// The folders LibraryLayout gives a song below the processed folder, "/"
// between them, each filled in like BuildLibraryName, except that an empty
// "%ALBUM%" reads "Unknown Album" and an empty "%ARTIST%" or "%ALBUMARTIST%"
// "Unknown Artist"; each made safe by SafeFolderName. An empty part of the
// layout ("a//b") gives no folder.
std::filesystem::path BuildLibraryFolder(const SongRecord& Song, const QString& LibraryLayout);

// A folder name made safe as file names are: StripIllegalChars, spaces trimmed,
// no leading dots (so never "." or ".."), at most kMaxNameBytes; a name left
// empty becomes fallback.
std::string SafeFolderName(const QString& name, const QString& fallback);

// Removes "?", "*", "\" and "/" (so a template cannot make folders), and the
// control characters (codes below 32, and 127), which a file name should never
// carry: a newline in a name breaks every list and script that shows it.
QString StripIllegalChars(const QString& text);
// The same on the bytes of a name found on disk. Every byte removed is ASCII, and
// no byte of a multi-byte UTF-8 sequence is below 128, so a name keeps its
// encoding whatever it is.
std::string StripIllegalNameBytes(std::string_view name);

// The name without its leading dots: a filed file is never hidden (".38 Special
// - Hold On Loosely.mp3" is filed as "38 Special - ...").
std::string WithoutLeadingDots(std::string_view name);

// The longest file name most Linux file systems take, in bytes.
inline constexpr std::size_t kMaxNameBytes = 255;

// stem + tail, with stem cut at a character boundary so that the whole fits
// kMaxNameBytes; tail (an extension, or " (Double ID12).mp3") is kept whole.
// stem is UTF-8 when valid; otherwise it is cut by bytes.
std::string FitName(std::string_view stem, std::string_view tail);

// The extension of a name, dot included ("song.mp3" gives ".mp3"); empty
// without one. A name that starts with its only dot has no stem and no extension.
std::string_view ExtensionOf(std::string_view name);
std::string_view StemOf(std::string_view name);

// A file size in kilobytes with at most two decimals, no leading zero and the
// user's decimal separator: 512 bytes give ".5", 1536 give "1.5", 0 gives "0".
QString KilobytesText(std::int64_t bytes);
// The damaged share with two decimals and the user's decimal separator: "2.50".
QString ErrorPercentText(float percent);
// Megabytes for the running total: bytes / 1048576, halves away from zero.
std::uint32_t RoundedMegabytes(std::int64_t bytes);
