#pragma once

#include <QString>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// "UndoRename.sh" of one processed folder: a fixed header, then one line per
// good file moved into the folder that renames it back,
//
//   mv -n -- 'NEW' 'OLD'
//
// names without folder, each single-quoted for sh with a "'" inside written
// '\'' and every other byte as it is (a name that is not UTF-8 keeps its bytes).
// Inside single quotes sh gives no byte a meaning, so `sh UndoRename.sh` run in
// the folder renames the files back and runs nothing else, whatever the names
// hold; -n never overwrites and -- ends the options before a name that starts
// with "-". The script is run with the folder as its working folder.
class UndoScript {
public:
  static constexpr const char* FileName = "UndoRename.sh";

  // Opens folder/UndoRename.sh for appending; when it does not exist it is
  // created with mode 0755 and its twelve header lines, which name caption
  // ("Sorvanto Version 1.0.0.0"). Raises std::runtime_error when the file cannot
  // be created, opened or written.
  UndoScript(const std::filesystem::path& folder, const QString& caption);
  ~UndoScript();
  UndoScript(const UndoScript&) = delete;
  UndoScript& operator=(const UndoScript&) = delete;

  // Appends the line that renames newName back to oldName; raises on failure.
  // An object kept open for many lines looks at the script's end only before
  // its first (or after a failed write): nothing else appends to it meanwhile.
  void AppendMove(std::string_view newName, std::string_view oldName);

  // An older file filed as `name` was renamed to `renamedTo` to make room for a
  // newcomer: the last line of folder's script that renames `name` back now
  // renames `renamedTo`, so that the script still brings both files back. The
  // script is rewritten into a new file that replaces it whole. False when the
  // script or such a line is missing, or it could not be rewritten. A script
  // open in an UndoScript must be reopened afterwards (Reopen), or its next line
  // would go to the replaced file.
  static bool FollowRename(const std::filesystem::path& folder, std::string_view name, std::string_view renamedTo);
  // Opens the script again for appending; raises on failure.
  void Reopen();

  // An undo of the journal took the file back: the last line of folder's
  // script that renames newName back to oldName goes, and the script itself
  // when only its header is left. The script is rewritten whole, as by
  // FollowRename. False when there is no such line or it could not be rewritten.
  static bool RemoveMove(const std::filesystem::path& folder, std::string_view newName, std::string_view oldName);
  // Several of the changes above to one folder's script, made in their order
  // with one rewrite: an undo taking back many files of a folder rewrites its
  // script once for them all. Each is a RemoveMove(First, Second) or, with
  // Renamed, a FollowRename(First, Second); one that finds no line changes
  // nothing. The script goes when only its header is left; when only its last
  // lines go, it is cut short in place (durable once the file is synced).
  struct Change {
    bool Renamed = false;
    std::string First;
    std::string Second;
  };
  static void Apply(const std::filesystem::path& folder, const std::vector<Change>& changes);
  // Removes folder's script when it holds its header and nothing else (an undo
  // took back every file it names). True when it was removed or is not there.
  static bool RemoveIfOnlyHeader(const std::filesystem::path& folder);

  // The header, line for line, each line ending in LF.
  // intoOwnFolder: the script first changes into the folder it lies in, so that
  // it works wherever it is run from (scripts written before did not).
  static std::string Header(const QString& caption, bool intoOwnFolder = true);
  // A name single-quoted for sh.
  static std::string ShellQuote(std::string_view bytes);

private:
  void EndWithWholeLine();
  void Write(std::string_view bytes);

  std::filesystem::path m_path;
  int m_fd = -1;
  // The script ends with a whole line this object wrote or saw: the next line
  // needs no look at its end.
  bool m_endsWhole = false;
};
