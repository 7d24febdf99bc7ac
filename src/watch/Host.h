#pragma once

#include "watch/LogState.h"
#include "watch/PassSummary.h"

#include <QString>

#include <vector>

// The colour of both eyes: red while watching, green while halted.
enum class EyeColor { Red, Green };

// Answers to the MPEG read-error question, with the codes the readers expect.
enum class ReadErrorAnswer { Cancel = 2, Retry = 4, Ignore = 5 };

// What a tick run as a dry run would do with one file: where it would go, and
// every tag value the analysis would write into it.
struct DryRunFile {
  // One frame (ID3v2: "TIT2") or comment (Ogg Vorbis: "TITLE"), its text now and
  // the text it would get (empty: it would go).
  struct TagChange {
    QString Name;
    QString OldText;
    QString NewText;
  };
  QString File;    // the file's full path
  QString Verdict; // "good", "bad: <reason>", "no artist or title", "rest file", "stays: <reason>"
  QString Target;  // the full path it would get, "the trash", or empty when it would stay
  std::vector<TagChange> TagChanges;
};

// A song arrived that the library holds already: which copy stays.
enum class DuplicateAnswer {
  KeepBoth,        // both stay, the newcomer under a "(Double IDn)" name
  KeepNewcomer,    // the newcomer stays, the library's copy goes
  KeepLibraryCopy, // the library's copy stays, the newcomer goes
};

// What the user is shown to choose between two copies of one song.
struct DuplicateQuestion {
  QString NewcomerPath;  // the file that arrived, its full path
  QString NewcomerFacts; // one line of what it is ("FLAC, 44100 Hz, 16 bit, 3:12")
  QString LibraryPath;   // the library's copy, its full path
  QString LibraryFacts;
  DuplicateAnswer Suggested = DuplicateAnswer::KeepBoth;
  QString Reason; // why the suggestion ("kept the FLAC: lossless over MP3 V0")
};

// What the watch cycle needs of its user interface. The window implements it with
// widgets; the headless front end prints and answers on its own.
class Host {
public:
  virtual ~Host() = default;

  // One activity-log line.
  virtual void WriteLog(LogState state, const QString& message) = 0;
  // An entry of the "Deleted" and of the "Unknown" list.
  virtual void AddDeleted(const QString& text) = 0;
  virtual void AddUnknown(const QString& text) = 0;
  // The two eyes as they should look now; called after every change.
  virtual void SetEyes(bool eye1On, bool eye2On, EyeColor color) = 0;
  // Lets pending events run (timer, buttons, closing) in the middle of a tick.
  virtual void ProcessEvents() = 0;
  // An MPEG file could not be read: Cancel, Retry (repeat the read) or Ignore.
  virtual ReadErrorAnswer AnswerReadError(const QString& fileName) = 0;
  // A message for the user that holds the caller until acknowledged
  // ("RemoveList not found!!").
  virtual void ShowMessage(const QString& text) = 0;
  // An error that escaped a tick; the watch stays halted afterwards.
  virtual void ShowError(const QString& text) = 0;
  // A dry run's account of one file, after the log lines the real tick would
  // have written for it.
  virtual void ReportDryRun(const DryRunFile& file) = 0;
  // Undo of a run takes files back out of the processed folder: the user says
  // yes first. question names the run and what would be taken back.
  virtual bool ConfirmUndo(const QString& question) = 0;
  // Duplicates=ask: which of two copies of one song stays. Without anyone to
  // ask (headless, the tests) both stay; the caller logs the answer.
  virtual DuplicateAnswer AskDuplicate(const DuplicateQuestion& question) {
    (void)question;
    return DuplicateAnswer::KeepBoth;
  }
  // A pass that changed anything ended; its line is in the log already.
  virtual void PassDone(const PassSummary& summary) { (void)summary; }
};
