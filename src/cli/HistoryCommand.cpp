// sorvanto history: the journal of changes, run by run, or one run change by
// change; and --prune, which keeps the journal from growing without bound.

#include "cli/Commands.h"
#include "cli/ConsoleHost.h"
#include "journal/Journal.h"
#include "journal/JournalRuns.h"
#include "journal/JournalUndo.h"
#include "platform/PathText.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

namespace fs = std::filesystem;

namespace {

// Exit codes: 0 for success; 1 for a failed read, write, prune or run lookup, or any damaged
// journal line; 2 for a bad argument or option combination.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

const QString kHistoryHelp = QStringLiteral(
    "Usage: sorvanto history [--json] [--run ID] [--prune DAYS] [--check]\n"
    "\n"
    "The journal of every change Sorvanto made to your files. Each pass of the\n"
    "watch that changed anything is a run; without options, one line per run: its\n"
    "ID, when it began, how many songs it filed (and how many of those stayed\n"
    "unknown), set aside (into \"Deleted\" or the trash), rest files it moved, tags\n"
    "it wrote, and how many of its changes are undone ('sorvanto undo').\n"
    "\n"
    "  --run ID      each change of that run, in the order it was made\n"
    "  --json        one JSON object per line instead (file names that are not\n"
    "                UTF-8 come in base64, under the key with \"_b64\" added)\n"
    "  --prune DAYS  drop the runs begun more than DAYS days ago, and the stored\n"
    "                old tags that only they needed; their changes can no longer\n"
    "                be undone\n"
    "  --check       name every damaged line of the journal and what is wrong\n"
    "                with it (exit code 1 when there is one)\n"
    "  -h, --help    this text\n"
    "\n"
    "The journal is $XDG_STATE_HOME/Kelmor/Sorvanto/journal.jsonl (by default\n"
    "~/.local/state/Kelmor/Sorvanto/), the old tags in the folder \"tags\" beside it.\n"
    "Each line stands alone: a damaged line is skipped and reported (exit code 1),\n"
    "every line after it is read; pruning keeps it as it is.\n");

// A name as shown on a terminal: control characters written as escapes, so
// that a name with a line break still takes one line.
QString Shown(const fs::path& path) {
  QString text = PathToText(path);
  QString out;
  for (const QChar c : text) {
    // Tested before the general control range, so a line break shows as "\n" rather than "\x0a".
    if (c == u'\n') {
      out += QStringLiteral("\\n");
    } else if (c.unicode() < 0x20 || c.unicode() == 0x7F) {
      // Two lower-case hex digits, zero-padded: a tab (9) becomes "\x09" and DEL becomes "\x7f".
      out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
    } else {
      out += c;
    }
  }
  return out;
}

// "2025-06-12 15:30:12" in local time, from a record's UTC time.
QString LocalTime(const std::string& utc) {
  const QDateTime time = QDateTime::fromString(QString::fromStdString(utc), Qt::ISODateWithMs);
  // A time that does not parse is shown as stored rather than dropped.
  if (!time.isValid()) return QString::fromStdString(utc);
  return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

QString ResultWord(const JournalActionState& action) {
  switch (action.Outcome) {
  case JournalActionState::Result::Done: return QStringLiteral("done");
  case JournalActionState::Result::Failed: return QStringLiteral("failed");
  case JournalActionState::Result::Unfinished: return QStringLiteral("unfinished");
  }
  // Reached only for a value outside the enumeration, and yields an empty word.
  return {};
}

QString UndoWord(const JournalActionState& action) {
  switch (action.UndoState) {
  case JournalActionState::Undo::Done: return QStringLiteral("undone");
  case JournalActionState::Undo::Begun: return QStringLiteral("undo cut short");
  case JournalActionState::Undo::None: return QString();
  }
  return {};
}

// Empty when nothing is undone, so the last column of the run table stays blank. It gives "all"
// when every change is undone, otherwise a count such as "3 of 7".
QString UndoneText(const JournalRun& run) {
  if (run.UndoneCount == 0) return QString();
  if (run.UndoneCount == run.Made) return QStringLiteral("all");
  return QStringLiteral("%1 of %2").arg(run.UndoneCount).arg(run.Made);
}

// A run's summary as one compact JSON line; the times stay in UTC as stored, unlike in the text
// table.
QByteArray RunJson(const JournalRun& run) {
  QJsonObject o;
  o.insert(QStringLiteral("run"), QString::fromStdString(run.Id));
  o.insert(QStringLiteral("began"), QString::fromStdString(run.Time));
  o.insert(QStringLiteral("by"), QString::fromStdString(run.By));
  o.insert(QStringLiteral("filed"), run.Filed);
  o.insert(QStringLiteral("unknown"), run.Unknown);
  o.insert(QStringLiteral("set_aside"), run.SetAside);
  o.insert(QStringLiteral("rest_files"), run.RestFiles);
  o.insert(QStringLiteral("tags"), run.Tags);
  o.insert(QStringLiteral("changes"), run.Made);
  o.insert(QStringLiteral("undone"), run.UndoneCount);
  return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

// One change as a compact JSON line, keyed to its run and its number within it; the optional keys
// appear only when they carry something.
QByteArray ActionJson(const JournalRun& run, const JournalActionState& action) {
  const JournalRecord& b = action.Begin;
  QJsonObject o;
  o.insert(QStringLiteral("run"), QString::fromStdString(run.Id));
  o.insert(QStringLiteral("n"), static_cast<qint64>(b.N));
  o.insert(QStringLiteral("time"), QString::fromStdString(b.Time));
  o.insert(QStringLiteral("act"),
           QString::fromUtf8(ActionName(b.Action).data(), static_cast<qsizetype>(ActionName(b.Action).size())));
  SetPathField(o, "path", b.Path);
  if (!b.To.empty()) SetPathField(o, "to", b.To);
  // Both fields use the key "to": when the end record names a place, it replaces the destination
  // from the begin record, whereas the text line shows both.
  if (!action.End.Where.empty()) SetPathField(o, "to", action.End.Where);
  if (b.Action == JournalAction::Tag) {
    o.insert(QStringLiteral("format"), QString::fromStdString(b.Format));
    o.insert(QStringLiteral("old_tag"), QString::fromStdString(b.OldHash));
  }
  if (b.Unknown) o.insert(QStringLiteral("unknown"), true);
  if (b.Rest) o.insert(QStringLiteral("rest"), true);
  o.insert(QStringLiteral("result"), ResultWord(action));
  if (action.Outcome == JournalActionState::Result::Failed) o.insert(QStringLiteral("error"), action.End.Error);
  const QString undo = UndoWord(action);
  if (!undo.isEmpty()) o.insert(QStringLiteral("undo"), undo);
  // A skipped undo is reported only while the change is not fully undone.
  if (!action.LastUndoSkip.isEmpty() && action.UndoState != JournalActionState::Undo::Done)
    o.insert(QStringLiteral("undo_skipped"), action.LastUndoSkip);
  return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

QString ActionLine(const JournalActionState& action) {
  const JournalRecord& b = action.Begin;
  QString where = Shown(b.Path);
  if (!b.To.empty()) where += QStringLiteral(" -> ") + Shown(b.To);
  if (!action.End.Where.empty()) where += QStringLiteral(" -> ") + Shown(action.End.Where);
  // Fixed columns: the number right-aligned in 4, the action and the result left-aligned in 18 and
  // 10 (a negative width pads on the right), then the path.
  QString line =
      QStringLiteral("%1  %2 %3 %4").arg(b.N, 4).arg(ActionText(b.Action), -18).arg(ResultWord(action), -10).arg(where);
  if (action.Outcome == JournalActionState::Result::Failed) line += QStringLiteral(" (") + action.End.Error + u')';
  const QString undo = UndoWord(action);
  if (!undo.isEmpty()) line += QStringLiteral("  [") + undo + u']';
  return line;
}

// True only when all bytes were written and the flush succeeded; callers end with exit code 1
// otherwise.
bool Write(const QByteArray& bytes) {
  const auto size = static_cast<std::size_t>(bytes.size());
  return std::fwrite(bytes.constData(), 1, size, stdout) == size && std::fflush(stdout) == 0;
}

// Turns a count of days into a UTC cutoff, lets the journal drop the older runs, and prints how
// many runs were dropped and kept and how many stored tags were removed.
int Prune(Journal& journal, const QString& daysText) {
  bool ok = false;
  const int days = daysText.toInt(&ok);
  // 0 is allowed and makes the cutoff the present moment; a negative or non-numeric value is a
  // usage error.
  if (!ok || days < 0) {
    PrintErr(
        QStringLiteral("sorvanto history: --prune needs a number of days (0 or more), not \"%1\"\n").arg(daysText));
    return kExitUsage;
  }
  // The cutoff is the present UTC time moved back by that many days, written in ISO form with
  // milliseconds and a trailing Z.
  const std::string cutoff =
      QDateTime::currentDateTimeUtc().addDays(-days).toString(QStringLiteral("yyyy-MM-ddThh:mm:ss.zzzZ")).toStdString();
  Journal::PruneResult result;
  if (const auto error = journal.Prune(cutoff, result)) {
    PrintErr(QStringLiteral("sorvanto history: ") + *error);
    return kExitFailed;
  }
  // Damaged lines that survived the prune are mentioned only when there are some.
  PrintOut(QStringLiteral("%1 run(s) dropped, %2 kept; %3 stored tag(s) removed")
               .arg(result.RunsDropped)
               .arg(result.RunsKept)
               .arg(result.TagsRemoved) +
           (result.DamagedKept == 0
                ? QString()
                : QStringLiteral("; %1 damaged line(s) kept as they are ('sorvanto history --check' names them)")
                      .arg(result.DamagedKept)));
  return kExitOk;
}

// Every damaged line, "<journal>:<line>: what is wrong", one a line.
int Check(const Journal& journal) {
  // Read only for its totals and damage list; the records themselves are discarded.
  const Journal::Contents contents = journal.Read([](JournalRecord&&, std::size_t) {});
  const QString path = PathToText(journal.FilePath());
  if (contents.Missing) {
    PrintOut(QStringLiteral("There is no journal yet (%1).").arg(path));
    return kExitOk;
  }
  // No records, no damaged lines and no unfinished last line, yet a damage text: the file as a
  // whole could not be read, which is a failure rather than a sound journal.
  if (contents.RecordCount == 0 && contents.DamagedLines.empty() && !contents.UnfinishedLastLine &&
      !contents.Damage.isEmpty()) {
    PrintErr(QStringLiteral("sorvanto history: ") + contents.Damage); // it could not be read
    return kExitFailed;
  }
  for (const Journal::DamagedLine& line : contents.DamagedLines)
    PrintOut(QStringLiteral("%1:%2: %3").arg(path).arg(line.Line).arg(line.Why));
  // An unfinished last line is reported but does not count as damage, so on its own it still ends
  // with exit code 0.
  if (contents.UnfinishedLastLine)
    PrintOut(QStringLiteral("%1: the last line is unfinished: cut short by a crash, or being written now; the next "
                            "watch cuts it off (no damage)")
                 .arg(path));
  if (contents.DamagedLines.empty()) {
    PrintOut(QStringLiteral("The journal is sound: %1 record(s), no damaged line.").arg(contents.RecordCount));
    return kExitOk;
  }
  PrintOut(QStringLiteral("%1 damaged line(s), skipped when the journal is read; %2 record(s) read.")
               .arg(contents.DamagedLines.size())
               .arg(contents.RecordCount));
  return kExitFailed;
}

} // namespace

// Reads the options and sends --check and --prune to their own paths. Otherwise it streams the
// journal into runs and prints either the run table or the changes of one run.
int RunHistoryCommand(const QStringList& args) {
  bool json = false;
  bool check = false;
  QString runId;
  std::optional<QString> prune;
  // A later --run or --prune replaces an earlier one; an option missing its value at the end falls
  // to the unexpected-argument branch.
  for (qsizetype i = 0; i < args.size(); ++i) {
    const QString& a = args[i];
    if (a == QLatin1String("-h") || a == QLatin1String("--help")) {
      PrintOut(kHistoryHelp);
      return kExitOk;
    }
    if (a == QLatin1String("--json")) {
      json = true;
    } else if (a == QLatin1String("--check")) {
      check = true;
    } else if (a == QLatin1String("--run") && i + 1 < args.size()) {
      runId = args[++i];
    } else if (a.startsWith(QLatin1String("--run="))) {
      runId = a.mid(6);
    } else if (a == QLatin1String("--prune") && i + 1 < args.size()) {
      prune = args[++i];
    } else if (a.startsWith(QLatin1String("--prune="))) {
      prune = a.mid(8);
    } else {
      PrintErr(QStringLiteral("sorvanto history: unexpected argument \"%1\"\n\n").arg(a) + kHistoryHelp);
      return kExitUsage;
    }
  }
  Journal journal;
  // --check is tested first, so --check together with --prune is refused as "--check goes alone".
  if (check) {
    if (json || !runId.isEmpty() || prune) {
      PrintErr(QStringLiteral("sorvanto history: --check goes alone\n\n") + kHistoryHelp);
      return kExitUsage;
    }
    return Check(journal);
  }
  if (prune) {
    if (json || !runId.isEmpty()) {
      PrintErr(QStringLiteral("sorvanto history: --prune goes alone\n\n") + kHistoryHelp);
      return kExitUsage;
    }
    return Prune(journal, *prune);
  }

  // The journal is read as a stream: every run is counted, only the run asked
  // for is kept whole.
  const std::string wanted = runId.toStdString();
  RunCollector collector([&wanted](const std::string& run) { return run == wanted; });
  const Journal::Contents contents =
      journal.Read([&collector](JournalRecord&& record, std::size_t) { collector.Add(record); });
  // A line still being written is no damage; a damaged one is reported (and
  // skipped: the runs after it are all there), as is a journal not readable.
  const bool damaged = !contents.DamagedLines.empty() ||
                       (!contents.Damage.isEmpty() && !contents.UnfinishedLastLine && contents.RecordCount == 0);
  // The damage text is printed even when the only damage is an unfinished last line, which leaves
  // the exit code at 0.
  if (!contents.Damage.isEmpty())
    PrintErr(QStringLiteral("sorvanto history: ") + contents.Damage +
             (contents.DamagedLines.size() > 1 ? QStringLiteral(" ('sorvanto history --check' names them all)")
                                               : QString()));
  // Taken only after the read, once every record has been added.
  const std::vector<JournalRun> runs = collector.Take();

  if (!runId.isEmpty()) {
    const auto found =
        std::find_if(runs.begin(), runs.end(), [&](const JournalRun& r) { return r.Id == runId.toStdString(); });
    // A run that is not in the journal ends with exit code 1 and prints nothing on standard
    // output.
    if (found == runs.end()) {
      PrintErr(QStringLiteral("sorvanto history: there is no run %1 in the journal").arg(runId));
      return kExitFailed;
    }
    // The heading is text only; under --json, standard output holds just the change objects.
    if (!json)
      PrintOut(QStringLiteral("Run %1, begun %2 by %3")
                   .arg(runId, LocalTime(found->Time), QString::fromStdString(found->By)));
    for (const JournalActionState& action : found->Actions) {
      if (!Write(json ? ActionJson(*found, action) : (ActionLine(action) + u'\n').toUtf8())) return kExitFailed;
    }
    // The output may be complete and still end with 1 when any line of the journal was damaged.
    return damaged ? kExitFailed : kExitOk;
  }

  // The header widths match the row widths below, so the columns line up; a negative width pads on
  // the right.
  if (!json && !runs.empty())
    PrintOut(QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8")
                 .arg(QStringLiteral("RUN"), -18)
                 .arg(QStringLiteral("BEGAN"), -19)
                 .arg(QStringLiteral("FILED"), 6)
                 .arg(QStringLiteral("UNKNOWN"), 8)
                 .arg(QStringLiteral("SET ASIDE"), 10)
                 .arg(QStringLiteral("REST"), 5)
                 .arg(QStringLiteral("TAGS"), 5)
                 .arg(QStringLiteral("UNDONE")));
  for (const JournalRun& run : runs) {
    // trimmed() drops the padding left at the end of the line when the UNDONE column is empty.
    const QByteArray line = json ? RunJson(run)
                                 : (QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8")
                                        .arg(QString::fromStdString(run.Id), -18)
                                        .arg(LocalTime(run.Time), -19)
                                        .arg(run.Filed, 6)
                                        .arg(run.Unknown, 8)
                                        .arg(run.SetAside, 10)
                                        .arg(run.RestFiles, 5)
                                        .arg(run.Tags, 5)
                                        .arg(UndoneText(run))
                                        .trimmed() +
                                    u'\n')
                                       .toUtf8();
    if (!Write(line)) return kExitFailed;
  }
  // Under --json an empty journal produces no output at all.
  if (!json && runs.empty()) PrintOut(QStringLiteral("The journal holds no run yet."));
  return damaged ? kExitFailed : kExitOk;
}
