#pragma once

#include <QString>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// File and folder routines shared by the engine and the watch. Paths are bytes
// (std::filesystem::path) throughout; a folder path ends with "/". Symbolic links
// are never followed: a linked folder is not entered and a link is listed as the
// link itself.

using PathList = std::vector<std::filesystem::path>;

// Lists the files (every entry that is not a folder) of folder, in the order the
// file system delivers them; with recurse, then the files of each visible
// sub-folder (name not starting with "."), depth first. mask "*.*" takes every
// file; any other mask is compared with the last four characters of the name,
// ASCII letter case ignored. processEvents, when given, runs after each file
// entry. Folders that cannot be read are skipped silently. True when at least one
// file was listed.
bool FindFiles(const std::filesystem::path& folder, const std::string& mask, bool recurse, PathList& list,
               const std::function<void()>& processEvents = {});

// Number of files in the folder and all its visible sub-folders.
std::size_t CountFiles(const std::filesystem::path& folder);

// Every visible sub-folder at any depth, each with its trailing "/", each before
// its own sub-folders. True when at least one was listed.
bool FindDirs(const std::filesystem::path& folder, PathList& list);

// Raised when a file cannot be opened; the message names the file and the reason.
class FileOpenError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Size in bytes of a file; FileOpenError when it cannot be opened.
std::int64_t GetFileSize(const std::filesystem::path& path);

// "a.b.c.d" for the running program (its version as built), "0" for any other file.
QString GetFileVersionText(const std::filesystem::path& path);
// The program's home page, named by the About box and the undo scripts.
QString ProgramHomePage();

// Moves a file into the freedesktop.org trash of its file system (the home trash,
// or the trash at the top of another mount), with its .trashinfo record. Never
// deletes: when no trash can take the file it stays where it is and an error text
// is returned.
std::optional<QString> DeleteToRecycleBin(const std::filesystem::path& path);
// The same, telling where the file went in the trash and where its .trashinfo is.
std::optional<QString> DeleteToRecycleBin(const std::filesystem::path& path, std::filesystem::path* trashedAs,
                                          std::filesystem::path* trashInfo);
// The trash folder (with its files/ and info/) that a file of folder would go to,
// when it exists; empty otherwise. Nothing is made.
std::filesystem::path ExistingTrashFor(const std::filesystem::path& folder);
// A move into the trash that was cut short may leave a .trashinfo for original
// whose file never arrived: such records are removed. Returns how many.
std::size_t RemoveTrashInfoWithoutFile(const std::filesystem::path& original);
// One entry of a trash: the file under files/ and its record under info/.
struct TrashEntry {
  std::filesystem::path File;
  std::filesystem::path Info;
};
// The entries of the trash whose .trashinfo names original as the place they
// came from (Path=, percent-decoded) and whose file is there, under the names
// DeleteToRecycleBin gives a file of that name. It looks in the home trash and
// in the trash of the mount holding the nearest folder of original that still
// exists, so a file is found when the folder it came from is gone.
std::vector<TrashEntry> TrashEntriesOf(const std::filesystem::path& original);
// A move into the trash killed between reserving its .trashinfo and writing it
// leaves that record empty, and its file never arrives. Such records of
// original are removed: empty, under a name DeleteToRecycleBin gives original's
// file, with no file of that name in files/ (a record with any content, or
// one whose file is there, is kept). Returns how many.
std::size_t RemoveEmptyTrashInfoOf(const std::filesystem::path& original);

// Moves a file or link to target without ever replacing an existing target.
// Within one file system a rename; across file systems a copy into the target's
// folder that is flushed and checked before it takes the target name, and only
// then the source is removed. After any failure the source is untouched and the
// error text is returned. copied, when given, tells whether the target is a copy
// (a new inode) rather than the source renamed (same inode, size and time).
std::optional<QString> MoveFileNoReplace(const std::filesystem::path& source, const std::filesystem::path& target,
                                         bool* copied = nullptr);

// Creates a folder with all missing parents; false when it does not exist afterwards.
bool ForceDirectories(const std::filesystem::path& folder);

// "Clears the attributes": makes the file or folder writable by its owner.
void ClearAttributes(const std::filesystem::path& path);

// The folder path with a trailing "/".
std::filesystem::path WithTrailingSeparator(const std::filesystem::path& folder);

// A short fingerprint of what an entry looks like now (type, size, time, inode);
// empty when it does not exist.
std::string EntrySignature(const std::filesystem::path& path);
