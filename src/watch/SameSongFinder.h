#pragma once

#include <QString>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

struct SongRecord;

// The library's copy of a newcomer's song, and which of the two is better.
struct SameSong {
  std::filesystem::path LibraryCopy; // absolute
  // One line of what each copy is ("FLAC, 44100 Hz, 6 of 6 tags, 3:12").
  QString NewcomerFacts;
  QString LibraryFacts;
  // The newcomer is the better copy (false: the library's copy is, or they tie).
  bool NewcomerBetter = false;
  // Why, one line: "kept the FLAC: lossless over MP3 V0".
  QString Reason;
};

// What the watch asks of the sound of the songs (Duplicates=better or ask):
// whether the library already holds a newcomer's song. It decodes audio, so it
// lives in the sound module (cli/SoundModule.h), which the watch never links:
// the program hands the watch a SameSongFinderSource, and the module is loaded
// only when the setting asks for it.
class SameSongFinder {
public:
  virtual ~SameSongFinder() = default;
  // (files measured so far, files to measure)
  using Progress = std::function<void(std::size_t done, std::size_t total)>;
  // Brings what it knows of the library in line with it (the first time, a
  // library unknown to it is measured whole). Nothing, or why it cannot.
  virtual std::optional<QString> Prepare(const Progress& progress) = 0;
  // A good song about to be filed, with its analysis: the library's copy of
  // the same song, if it holds one. The newcomer is measured here; what was
  // measured is kept for Filed.
  virtual std::optional<SameSong> Find(const std::filesystem::path& newcomer, const SongRecord& song) = 0;
  // The newcomer asked about last was filed into the library as file.
  virtual void Filed(const std::filesystem::path& newcomer, const std::filesystem::path& file) = 0;
  // A file of the library was taken out of it.
  virtual void Removed(const std::filesystem::path& file) = 0;
  // A file of the library was renamed within it.
  virtual void Renamed(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
};

// Makes the finder for a library folder (the processed folder), copies with
// more damage than maxErrorsPercent counting as damaged; nullptr, and why in
// error, when it cannot be made.
using SameSongFinderSource = std::function<std::unique_ptr<SameSongFinder>(const std::filesystem::path& library,
                                                                           double maxErrorsPercent, QString* error)>;

namespace samesong {

// The file name of the sound module, and the C name of its finder factory:
// SameSongFinder* (const char* library, double maxErrorsPercent, char** error),
// the error (malloc'ed, freed by the caller) when it returns nullptr.
inline constexpr char kModuleName[] = "libsorvanto-sound.so";
inline constexpr char kFactoryName[] = "SorvantoMakeSameSongFinder";
using FactoryFunction = class SameSongFinder*(const char* library, double maxErrorsPercent, char** error);

// The source that loads the sound module at module (on the first call, never
// before) and makes each finder with it.
SameSongFinderSource FromModule(std::filesystem::path module);
// The sound module as installed beside the module (or program) this code was
// linked into: the program's modules share one folder.
std::filesystem::path ModuleBesideThis();

} // namespace samesong
