#pragma once

#include "bytes/SaveBatch.h"
#include "engine/SongRecord.h"
#include "journal/Journal.h"
#include "journal/UndoScript.h"
#include "watch/Correction.h"
#include "watch/Host.h"
#include "watch/PassSummary.h"

#include <QString>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

class DryRunPlan;
class ErrorLog;
class FilesLeftAlone;
class PassJournal;
class SameSongFinder;
struct CheckedSettings;
class SongAnalyser;
struct AnalyseOptions;

// One audio file of the incoming tree between its analysis and its verdict: what
// the analysis found and where the file belongs. Nothing of it outlives the
// file's disposition.
// The switches and names an analysis takes from the settings, the same for the
// watch and for `analyse`, so that the command shows what the watch would do.
AnalyseOptions AnalyseOptionsOf(const CheckedSettings& settings, bool allowTagWrite);

struct AnalysedFile {
  std::filesystem::path File;
  std::string FileName;            // as found in the incoming tree
  std::filesystem::path TargetDir; // ProcessedDir + SubDir, with its trailing "/"
  // With a LibraryLayout, the folders below ProcessedDir the layout gives a good
  // file ("Artist/Album"), which TargetDir then ends with; empty otherwise.
  std::filesystem::path LibraryFolder;
  // Where its move took it (in a dry run: would take it); empty while it stays.
  std::filesystem::path FiledAs;
  SongRecord Song;
  bool BadQuality = false;
  QString QualityReason;
  // Its folder's undo script takes a line for it (the settings keep one, and
  // the script could be opened) while the verdict is carried out.
  bool UndoLine = false;
  DryRunFile Report;
  // The journal's record of its tag save, while the save waits for its batch.
  std::optional<std::uint32_t> TagAction;
  // The analysis found names that differ from the tags (a repair deferred
  // until the album is known, with a LibraryLayout).
  bool TagsDiffer = false;
};

// The artist an album is filed under when its songs name several artists.
inline constexpr const char16_t* kVariousArtists = u"Various Artists";

// The artist without the artists it features: "A feat. B", "A ft. B",
// "A featuring B", "A with B" and "A (feat. B)" give "A".
QString PrimaryArtist(const QString& artist);

// The disposition of one audio file: its analysis (and tag repair), its verdict
// against the quality limits, its new name, the log line, the lists and the
// totals, then its move into the processed tree or the setting aside of a bad
// file, and the undo script's line. In a dry run (given a plan) it does all of
// that but writes nothing, and gives the plan's account of each file instead.
class FileDisposition {
public:
  // filesProcessed, mbProcessed: the running totals each file is added to.
  // plan: the dry run's plan, or nullptr for a real run. errors: where a file
  // that cannot be filed is logged and counted.
  FileDisposition(Host& host, const CheckedSettings& settings, SongAnalyser& engine, PassJournal& journal,
                  ErrorLog& errors, FilesLeftAlone& leftAlone, DryRunPlan* plan, quint32& filesProcessed,
                  quint32& mbProcessed);
  FileDisposition(const FileDisposition&) = delete;
  FileDisposition& operator=(const FileDisposition&) = delete;

  // Analyses and judges the file, and repairs the tags of a good one (the save
  // perhaps waiting for a batch); a file set aside is never written. nullptr for
  // a file left alone: it could not be moved before, or cannot be read.
  // deferRepair: the tags are only read; RepairDeferred repairs them later,
  // once PlaceAlbums has decided the album of the file.
  std::unique_ptr<AnalysedFile> Analyse(const std::filesystem::path& file, bool deferRepair = false);
  // With a LibraryLayout: the songs of one incoming folder (its disc folders
  // included) analysed with deferRepair, gathered into albums; each album gets
  // its album artist (the one artist its songs share, the primary one when the
  // others only feature, "Various Artists" when they are several or a tag says
  // compilation) and each good song its folder of the library.
  void PlaceAlbums(std::vector<std::unique_ptr<AnalysedFile>>& files);
  // The repair a deferred analysis left for later (the names, the album artist
  // and the compilation flag), journaled as any repair; the album artist alone
  // makes a save only on a compilation or where it is not the song's artist.
  // False when the file cannot be filed (its folder or undo script cannot be
  // made) and stays.
  bool RepairDeferred(AnalysedFile& d);
  // The saves of a batch were made (or failed) together: each analysed file
  // hears how its own went.
  void SavesMade(const std::vector<SaveBatch::Outcome>& outcomes, std::vector<std::unique_ptr<AnalysedFile>>& batch);
  // The verdict, log lines, lists and totals, then the move or the setting aside.
  void Finish(AnalysedFile& d);

  // The file the artists of filed songs are added to (KnownNames), so that
  // later names are read with them; empty: none are added.
  void LearnNamesInto(std::filesystem::path file) { m_knownNamesFile = std::move(file); }
  // The corrections made by hand (CorrectionsFile): a file that comes in under
  // a name corrected before is given the names the user gave it.
  void UseCorrections(std::filesystem::path file) { m_corrections = CorrectionsFile(std::move(file)); }
  // Duplicates=better or ask: the finder each good song is looked up in before
  // it is filed; nullptr: none is looked for.
  void UseFinder(SameSongFinder* finder) { m_finder = finder; }
  // What the files of this pass came to (filed, set aside); the watch clears it
  // as a pass begins.
  PassSummary& Summary() { return m_summary; }

private:
  bool DryRun() const { return m_plan != nullptr; }
  // The verdict: not audio, incomplete, or the quality limits (when
  // Check4Errors is on); sets BadQuality and QualityReason.
  void Judge(AnalysedFile& d);
  void SetAside(AnalysedFile& d);
  void FileGood(AnalysedFile& d, const QString& TargetName);
  void FileUnnamed(AnalysedFile& d);
  // The library holds the song already: which copy stays, by the policy or
  // the user's answer, and the other one put aside.
  // True when the newcomer is to be filed; false when it went (or stays
  // where it is after a failure).
  bool SettleDuplicate(AnalysedFile& d);
  // The same in a dry run: what would happen, said in the file's verdict.
  bool PlanDuplicate(AnalysedFile& d);
  // A file into the "Deleted" folder of folder or into the trash, as a bad file
  // goes (DontDelete), journaled; where it went (empty: the trash). The error,
  // or nullopt.
  std::optional<QString> PutAside(const std::filesystem::path& file, const std::filesystem::path& folder,
                                  std::filesystem::path& where);
  // what: the action as the journal records it (its kind and flags).
  bool Move(AnalysedFile& d, const std::filesystem::path& target, JournalRecord what);
  std::optional<std::filesystem::path> FreeDoubleIdName(const std::filesystem::path& folder, const std::string& stem,
                                                        const std::string& tail);
  bool IsTaken(const std::filesystem::path& path) const;
  bool InsideProcessedDir(const std::filesystem::path& target) const;
  void MoveFailed(AnalysedFile& d, const QString& message);
  // The undo script of the file's processed folder opened (when the settings
  // keep one; the journal keeps it open for the pass), d.UndoLine set; false,
  // the file failed and left alone, when the folder or its script cannot be
  // written.
  bool OpenUndoScript(AnalysedFile& d);
  // The script's line for a file just moved; a failure is logged, the move stands.
  void AppendUndoLine(AnalysedFile& d, std::string_view newName);
  std::filesystem::path ProcessedFolder() const;
  std::string SubDirOf(const std::filesystem::path& file) const;

  Host& m_host;
  const CheckedSettings& m_settings;
  SongAnalyser& m_engine;
  PassJournal& m_journal;
  ErrorLog& m_errors;
  FilesLeftAlone& m_leftAlone;
  DryRunPlan* m_plan;
  quint32& m_filesProcessed;
  PassSummary m_summary;
  quint32& m_mbProcessed;
  std::filesystem::path m_knownNamesFile;
  CorrectionsFile m_corrections;
  SameSongFinder* m_finder = nullptr;
  std::mt19937 m_random;
  // The processed folder with every link resolved, once a pass (InsideProcessedDir).
  mutable std::uint64_t m_rootPass = 0;
  mutable std::filesystem::path m_rootNamed;
  mutable std::filesystem::path m_rootResolved;
  // The folders below it this pass found to be folders and no links, each
  // looked at once a pass (InsideProcessedDir).
  mutable std::set<std::filesystem::path> m_plainFolders;
};
