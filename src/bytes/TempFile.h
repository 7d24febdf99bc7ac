#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

// The temporary files Sorvanto writes beside a user's file while it rebuilds or
// copies it. Every writer names them the same way, ".NAME.sorvanto-XXXXXX.tmp"
// in the folder of the file they stand for: hidden, so no walk of the incoming
// folder takes them for music or for a rest file, and recognisable, so that the
// ones a killed program left behind can be found and removed.
//
// The writer holds an exclusive flock on its temporary file for as long as it
// writes; a file whose lock can be taken belongs to no running save.

// An open, locked, empty temporary file beside target, or fd -1 and errno set.
struct TempFile {
  int fd = -1;
  std::filesystem::path path;
};
TempFile CreateTempFileBeside(const std::filesystem::path& target);

// True for a file name of the form CreateTempFileBeside gives.
bool IsTempFileName(std::string_view name);

// Removes the temporary files left behind in folder and every folder below it
// (links are not followed), skipping any that a running save still holds.
// Returns how many were removed.
std::size_t RemoveStaleTempFiles(const std::filesystem::path& folder);
