#pragma once

#include <QString>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

class Host;
class PassJournal;
struct CheckedSettings;

// A filed song corrected by hand: the names the user gives it in place of the
// ones the watch recognised.
struct CorrectedNames {
  QString Artist;
  QString Title;
  QString Album;
  std::uint16_t Track = 0;
  bool operator==(const CorrectedNames&) const = default;
};

// The names a filed file has now, read as the watch reads a file (its tags,
// else its file and folder names); nullopt when it cannot be read.
std::optional<CorrectedNames> CurrentNames(const std::filesystem::path& file, const CheckedSettings& settings);

struct CorrectionResult {
  std::filesystem::path NewPath; // where the file is now (empty: it stayed, see Error)
  QString Error;                 // empty when the correction was made
};

// Gives a filed file the names: its tags repaired and its name (and, with a
// LibraryLayout, its folder) made from them, both exactly as the watch would
// have with those names, as one run of the journal by "correct" so that an undo
// of the run takes both back. The file must lie in the processed folder; a name
// already taken by another file is refused. A correction made is remembered
// in the journal's folder (CorrectionsFile) under the name the file came in
// with, and the outcome is logged through the Host.
CorrectionResult CorrectFiledFile(const std::filesystem::path& file, const CorrectedNames& names,
                                  const CheckedSettings& settings, Host& host, PassJournal& journal,
                                  const std::filesystem::path& journalFolder);

// The corrections remembered, by the name a file came into the incoming folder
// with: corrections.tsv beside the journal, one line each (the name, artist,
// title, album and track, tab between them, "\t", "\n" and "\\" escaped),
// replaced whole at each change. A file of that name that comes in again is
// given the same names.
class CorrectionsFile {
public:
  static constexpr const char* kFileName = "corrections.tsv";

  explicit CorrectionsFile(std::filesystem::path file = {}) : m_file(std::move(file)) {}
  const std::filesystem::path& Path() const { return m_file; }

  // The names remembered for a file name; the file is read again when it
  // changed since the last look (a correction made in another process).
  std::optional<CorrectedNames> Find(const std::string& fileName);
  // Remembers the names for a file name and writes the file anew (beside
  // itself, then renamed over it); the error text, or nullopt.
  std::optional<QString> Remember(const std::string& fileName, const CorrectedNames& names);

private:
  void LoadIfChanged();

  std::filesystem::path m_file;
  std::map<std::string, CorrectedNames> m_names;
  std::optional<std::filesystem::file_time_type> m_loadedTime;
};
