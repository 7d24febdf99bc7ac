#pragma once

#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <sys/stat.h>

// One line of the journal of changes (journal.jsonl): a JSON object on a line of
// its own. Every change Sorvanto makes to a user's file is written down before it
// is made ("begin") and once more when it is done or has failed, so that it can
// be reversed later ("undo") and a change cut short by a kill can be told apart
// from one that happened.
//
//   {"op":"run","run":"20250612-153012","t":"2025-06-12T13:30:12.345Z","by":"watch","version":"1.0.0.0"}
//   {"op":"begin","run":"20250612-153012","n":1,"t":"...","act":"tag","path":"/In/a.mp3","format":"id3v2",
//    "offset":0,"old":"<sha256>","old_size":1034,"before":[size,mtime,mtime_ns,ino]}
//   {"op":"done","run":"20250612-153012","n":1,"t":"...","after":[...]}  ("after":"=": as "before" was)
//   {"op":"undo","run":"20250612-153012","n":1,"t":"..."}  then "undone" or "undo-skipped"
//   {"op":"end","run":"20250612-153012","t":"..."}  every action before it has its result
//
// Older journals give a file's identity as an object ({"size":..,"mtime":..,
// "mtime_ns":..,"ino":..}) and repeat it in "after"; such records are read as ever.
//
// File names are bytes: a name that is valid UTF-8 is written as a JSON string
// under its key ("path"); any other is written in base64 under the key with
// "_b64" added ("path_b64"), so that it comes back byte for byte.

// What identifies a file's state on disk: size, modification time and inode.
// A file that is not there has Size -1.
struct FileIdentity {
  std::int64_t Size = -1;
  std::int64_t MtimeSec = 0;
  std::int64_t MtimeNsec = 0;
  std::uint64_t Inode = 0;

  bool Exists() const { return Size >= 0; }
  bool operator==(const FileIdentity&) const = default;
  // The entry itself (a link is not followed).
  static FileIdentity Of(const std::filesystem::path& path);
  static FileIdentity Of(const struct stat& status);
};

// The changes that are journaled.
enum class JournalAction {
  Tag,      // a tag save: the ID3v2 tag, or the Ogg Vorbis comment header
  Move,     // a move into the processed tree (a filed song or a rest file)
  DoubleId, // a file already filed renamed to its "(Double IDn)" twin (earlier versions; still undone)
  Deleted,  // a bad file moved into a "Deleted" folder
  Trash,    // a file moved into the freedesktop.org trash
  Folder,   // a folder made in the processed tree
  Script,   // an UndoRename.sh made in a processed folder
  Mode,     // a read-only file made writable by its owner before its analysis
};
std::string_view ActionName(JournalAction action);
std::optional<JournalAction> ActionFromName(std::string_view name);

struct JournalRecord {
  enum class Op {
    Run,         // a run begins (written with its first action)
    Begin,       // an action is about to be made
    Done,        // it was made
    Failed,      // it was not made (Error says why)
    UndoBegin,   // its reversal is about to be made
    Undone,      // it was reversed
    UndoSkipped, // it could not be reversed (Error says why); a later undo tries again
    End,         // every action of the run so far has its result
  };
  Op Kind = Op::Begin;
  std::string Run;
  std::uint32_t N = 0; // the action's number within its run, from 1
  std::string Time;    // UTC, ISO 8601 with milliseconds

  // Run.
  std::string By;      // "watch", "window", "analyse"
  std::string Version; // of the program

  // Begin.
  JournalAction Action = JournalAction::Move;
  std::filesystem::path Path; // the file as it was (the folder made, for Folder)
  std::filesystem::path To;   // where it went (moves and renames)
  FileIdentity Before;        // the file just before the action
  std::string Format;         // Tag: "id3v2", "ogg", "flac", "mp4", or "text" (a whole file)
  std::uint64_t Offset = 0;   // Tag: where the replaced bytes begin in the file
  std::string OldHash;        // Tag: SHA-256 (hex) of the replaced bytes, stored beside the journal
  std::int64_t OldSize = 0;   // Tag: their length
  bool Unknown = false;       // Move: the artist stayed unknown
  bool Rest = false;          // Move, Trash: a rest file (or the older file a rest file displaced)
  // Move: the names of the UndoRename.sh line appended for it (empty: none).
  // DoubleId: ScriptNew is the name the line of the older file followed.
  std::string ScriptNew;
  std::string ScriptOld;
  std::uint32_t OldMode = 0; // Mode: the permission bits before

  // Done / Undone.
  FileIdentity After;              // the result on disk
  bool AfterAsBefore = false;      // Done: the file is as its Begin found it (After is then read from there)
  std::filesystem::path Where;     // Trash (Done): the file in the trash
  std::filesystem::path TrashInfo; // Trash (Done): the .trashinfo written for it
  bool Recovered = false;          // written at start-up for an action cut short

  // Failed / UndoSkipped.
  QString Error;

  // The record as one JSON line, line feed included.
  std::string Render() const;
  // A line read back; nullopt (and why) when it is not a record.
  static std::optional<JournalRecord> Parse(std::string_view line, QString* why = nullptr);
};

// The time now as a record gives it.
std::string JournalTimeNow();

// A name put into a JSON object the way the journal writes it: under key when it
// is UTF-8, else in base64 under key + "_b64".
void SetPathField(QJsonObject& object, const char* key, const std::filesystem::path& path);
