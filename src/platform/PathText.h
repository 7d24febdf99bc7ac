#pragma once

#include <QString>

#include <filesystem>
#include <string_view>

// File names are bytes. A name becomes text only to be shown or recognised: as
// UTF-8 when the bytes are valid UTF-8, otherwise as Latin-1, so every byte gives
// a character and nothing is lost or replaced.

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool IsValidUtf8(std::string_view bytes);

// UTF-8 when valid, else Latin-1.
QString BytesToText(std::string_view bytes);
QString PathToText(const std::filesystem::path& path);

// The text as UTF-8 bytes: the form in which a new name is written to disk.
std::filesystem::path TextToPath(const QString& text);
