#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace bytes {

// Unicode text from and to the encodings found in tag formats. Every function
// here gives well-formed UTF-8: the form in which text leaves the byte level.

// Length of the longest prefix of the bytes made of whole, well-formed UTF-8
// sequences (one to four bytes; no overlong forms, no surrogates, nothing above
// U+10FFFF). A decoder that stops at the first fault keeps exactly this prefix.
std::size_t Utf8ValidPrefix(std::span<const std::uint8_t> bytes);

// The bytes up to the first fault in their UTF-8 (see Utf8ValidPrefix).
std::string Utf8UpToFault(std::span<const std::uint8_t> bytes);

// Every byte as the character of the same number (ISO/IEC 8859-1).
std::string Latin1ToUtf8(std::span<const std::uint8_t> bytes);

// The bytes as they are when they are well-formed UTF-8, else read as Latin-1:
// text from a writer that ignored the format's UTF-8 keeps every character
// instead of ending at its first accented letter.
std::string Utf8OrLatin1(std::span<const std::uint8_t> bytes);

// UTF-16 little-endian code units (an odd last byte is ignored) as UTF-8.
// Surrogate pairs become one character; a surrogate without its partner becomes
// U+FFFD, so nothing is silently merged or dropped.
std::string Utf16LeToUtf8(std::span<const std::uint8_t> bytes);

// Appends one code point (at most U+10FFFF, not a surrogate) as UTF-8.
void AppendUtf8(std::string& out, char32_t codePoint);

} // namespace bytes
