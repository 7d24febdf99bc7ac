#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Bytes from an MPEG file (ID3v1 fields, file names) become text here: taken as
// UTF-8 when they are well-formed UTF-8, otherwise as Latin-1, so every byte
// gives a character and nothing is lost. Pure ASCII reads the same either way, so
// in effect an ID3v1 field is Latin-1 unless it holds valid multi-byte sequences.
namespace mpeg {

// The bytes as UTF-8 text: unchanged when valid UTF-8, else each byte as the
// Latin-1 character of that code.
std::string BytesToUtf8(std::string_view bytes);

// The first maxChars characters of a UTF-8 text (the fixed capacities of the
// reader's text fields count characters, not bytes).
std::string CutChars(std::string_view utf8, std::size_t maxChars);

} // namespace mpeg
