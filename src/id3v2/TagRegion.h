#pragma once

#include "id3v2/TagFile.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

// The bytes of a file that a tag save replaces: the ID3v2 tag starting at a
// given position, header, body and an ID3v2.4 footer (ID3v2.4.0 structure,
// section 3.4), as far as the file holds them. A save writes its new tag in their
// place and leaves every other byte of the file as it was, so putting these bytes
// back gives the file exactly as it was before the save.

// The length of the tag at tagStart (0 when no tag header starts there) in a
// file of fileSize bytes.
std::uint64_t MeasureTagAt(TagFile& file, std::uint64_t tagStart, std::uint64_t fileSize);

// The tag bytes at tagStart as a save would replace them (empty when there is no
// tag); nullopt when the file cannot be opened or read. info, when given,
// receives the file's status as it was read.
std::optional<std::vector<std::uint8_t>> ReadTagRegion(const std::filesystem::path& path, std::uint64_t tagStart,
                                                       struct stat* info = nullptr);

// Replaces the tag that starts at tagStart by bytes (which may be empty, for a
// file that had no tag), through the crash-safe FileReplacer: a crash leaves the
// old file or the new one. Never through a symbolic link. The error text, or
// nothing on success.
std::optional<std::string> ReplaceTagRegion(const std::filesystem::path& path, std::uint64_t tagStart,
                                            std::span<const std::uint8_t> bytes);
