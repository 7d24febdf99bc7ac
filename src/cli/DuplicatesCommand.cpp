// sorvanto duplicates: the copies of the same song a library holds, found by
// their sound, each group ranked as the watch would rank a newcomer against
// the copy it finds. Changes nothing in the library; reads and brings up to
// date the index of sound prints beside the journal.

#include "cli/Commands.h"
#include "cli/ConsoleHost.h"
#include "engine/SongAnalyser.h"
#include "journal/JournalRecord.h"
#include "platform/PathText.h"
#include "settings/CheckedSettings.h"
#include "sound/SoundIndex.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <cstdio>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Exit codes: 0 for success; 1 when the index cannot be opened, a file cannot be measured or
// output cannot be written; 2 for bad arguments, unreadable settings or a missing folder or file.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
// Without a terminal, a line of progress every this many files measured.
constexpr std::size_t kProgressEvery = 100;

const QString kDuplicatesHelp = QStringLiteral(
    "Usage: sorvanto duplicates [--json] [--order LIST] [--file FILE] [FOLDER]\n"
    "\n"
    "The copies of the same song in a library (FOLDER; by default the processed\n"
    "folder of the settings), recognised by their sound: their lengths agree within\n"
    "3 seconds and 3 %, and so do their sound prints. Each group is ranked, the copy\n"
    "to keep first, with the reason it wins. Nothing in the library is changed.\n"
    "\n"
    "The sound prints are kept in an index beside the journal\n"
    "($XDG_STATE_HOME/Kelmor/Sorvanto/sound/); the first run over a large library\n"
    "measures every file (progress on standard error), later runs only new and\n"
    "changed ones.\n"
    "\n"
    "  --json        one JSON object per group (per line)\n"
    "  --order LIST  the order of the ranking criteria, separated by commas\n"
    "                (default damage,lossless,quality,samplerate,tags); a tie\n"
    "                on every one keeps the copy already in the library\n"
    "  --file FILE   only FILE, a song not in the library: the copy of the same\n"
    "                song the library holds, if any, and which of the two is better\n"
    "  -h, --help    this text\n");

QJsonObject FactsJson(const CopyFacts& f) {
  QJsonObject o;
  o.insert(QStringLiteral("label"), f.Label());
  o.insert(QStringLiteral("codec"), f.Codec);
  o.insert(QStringLiteral("lossless"), f.Lossless);
  if (!f.Preset.isEmpty()) o.insert(QStringLiteral("preset"), f.Preset);
  o.insert(QStringLiteral("bitrate"), f.BitRate);
  o.insert(QStringLiteral("vbr"), f.Vbr);
  o.insert(QStringLiteral("samplerate"), f.SampleRate);
  // Rounded to two decimals: a damage of 3.14159 becomes round(314.159) / 100 = 3.14.
  o.insert(QStringLiteral("damage"), std::round(f.DamagePercent * 100) / 100);
  o.insert(QStringLiteral("incomplete"), f.Incomplete);
  o.insert(QStringLiteral("tags"), f.TagsFilled);
  return o;
}

// True only when every byte went out and the flush succeeded, so a closed output ends the command
// with exit code 1.
bool Write(const QByteArray& bytes) {
  const auto size = static_cast<std::size_t>(bytes.size());
  return std::fwrite(bytes.constData(), 1, size, stdout) == size && std::fflush(stdout) == 0;
}

// Progress of a long measuring on standard error: one line rewritten on a
// terminal, else a line every kProgressEvery files.
SoundIndex::Progress ProgressReport() {
  // Decided once, when the callback is made, not on each call.
  const bool terminal = ::isatty(STDERR_FILENO) == 1;
  return [terminal](std::size_t done, std::size_t total) {
    if (terminal) {
      std::fprintf(stderr, "\rMeasuring the sound of the library: %zu of %zu files", done, total);
      if (done == total) std::fputc('\n', stderr);
      std::fflush(stderr);
    } else if (done > 0 && (done % kProgressEvery == 0 || done == total) && total >= kProgressEvery) {
      std::fprintf(stderr, "Measured the sound of %zu of %zu files\n", done, total);
      std::fflush(stderr);
    }
  };
}

// Measures one file outside the library, asks the index for a copy of the same song, and prints
// the pair with the verdict, as one JSON line or as text. The exit code is 1 only when the file
// cannot be measured or the JSON line cannot be written.
int CompareOne(SoundIndex& index, SongAnalyser& engine, const fs::path& file, const RankRules& rules, bool json) {
  const MeasuredCopy newcomer = sound::MeasureCopy(file, engine);
  if (!newcomer.Error.isEmpty()) {
    PrintErr(QStringLiteral("sorvanto duplicates: %1: %2").arg(PathToText(file), newcomer.Error));
    return kExitFailed;
  }
  const std::optional<SameSongFound> found =
      index.FindSameSong(file, newcomer.Print, newcomer.Facts, rules, nullptr, &engine);
  if (json) {
    QJsonObject o;
    SetPathField(o, "file", file);
    o.insert(QStringLiteral("facts"), FactsJson(newcomer.Facts));
    // Seconds to three decimals: 183.45678 becomes 183.457.
    o.insert(QStringLiteral("duration"), std::round(newcomer.Duration * 1000) / 1000);
    // With no copy found, the object carries only the file, its facts and its duration.
    if (found) {
      SetPathField(o, "same_as", found->File);
      o.insert(QStringLiteral("same_as_facts"), FactsJson(found->Facts));
      o.insert(QStringLiteral("similarity"), std::round(found->Match.Print.Similarity * 1000) / 1000);
      o.insert(QStringLiteral("newcomer_better"), found->Verdict.NewcomerBetter);
      o.insert(QStringLiteral("reason"), found->Verdict.Reason);
    }
    return Write(QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n') ? kExitOk : kExitFailed;
  }
  if (!found) {
    PrintOut(QStringLiteral("%1 (%2): the library holds no other copy of this song")
                 .arg(PathToText(file), newcomer.Facts.Text()));
    return kExitOk;
  }
  PrintOut(QStringLiteral("%1 (%2) is the same song as %3 (%4): %5")
               .arg(PathToText(file), newcomer.Facts.Text(), PathToText(found->File), found->Facts.Text(),
                    found->Verdict.Reason));
  return kExitOk;
}

} // namespace

// Parses the options, reads the settings for the folder and the damage limit, then opens and
// refreshes the sound index. It then either compares one file (--file) or prints every group of
// copies followed by a summary line.
int RunDuplicatesCommand(const QStringList& args) {
  bool json = false;
  QString folderText;
  QString fileText;
  RankRules rules;
  for (qsizetype i = 0; i < args.size(); ++i) {
    const QString& a = args[i];
    if (a == QLatin1String("-h") || a == QLatin1String("--help")) {
      PrintOut(kDuplicatesHelp);
      return kExitOk;
    }
    // Reset for each argument, so only an --order given by this argument is parsed below; a later
    // --order replaces an earlier one.
    std::optional<QString> order;
    if (a == QLatin1String("--json")) {
      json = true;
    } else if (a == QLatin1String("--order") && i + 1 < args.size()) {
      order = args[++i];
    } else if (a.startsWith(QLatin1String("--order="))) {
      // 8 is the length of "--order="; the 7 below is the length of "--file=".
      order = a.mid(8);
    } else if (a == QLatin1String("--file") && i + 1 < args.size()) {
      fileText = args[++i];
    } else if (a.startsWith(QLatin1String("--file="))) {
      fileText = a.mid(7);
    } else if (!a.startsWith(u'-') && folderText.isEmpty()) {
      folderText = a;
    } else {
      PrintErr(QStringLiteral("sorvanto duplicates: unexpected argument \"%1\"\n\n").arg(a) + kDuplicatesHelp);
      return kExitUsage;
    }
    if (order) {
      QString refusal;
      const auto parsed = RankRules::ParseOrder(*order, &refusal);
      if (!parsed) {
        PrintErr(QStringLiteral("sorvanto duplicates: ") + refusal + u'\n');
        return kExitUsage;
      }
      rules.Order = *parsed;
    }
  }

  QString refusal;
  const std::optional<CheckedSettings> settings = ReadCheckedSettings({}, &refusal);
  if (!settings) {
    PrintErr(QStringLiteral("sorvanto duplicates: ") + refusal + u'\n');
    return kExitUsage;
  }
  // The settings hold a percentage and the rules a fraction: a threshold of 5 gives 0.05.
  rules.MaxErrorsPercent = settings->ErrorThreshold / 100.0;
  const fs::path folder =
      folderText.isEmpty() ? settings->ProcessedDir : fs::path(QFile::encodeName(folderText).toStdString());
  std::error_code error;
  // The error_code forms keep the filesystem calls from throwing; a path that cannot be examined
  // counts as no folder.
  if (folder.empty() || !fs::is_directory(folder, error)) {
    PrintErr(QStringLiteral("sorvanto duplicates: there is no folder \"%1\"\n").arg(PathToText(folder)));
    return kExitUsage;
  }
  fs::path file;
  if (!fileText.isEmpty()) {
    // Made absolute against the current directory before it is checked.
    file = fs::absolute(fs::path(QFile::encodeName(fileText).toStdString()), error);
    if (!fs::is_regular_file(file, error)) {
      PrintErr(QStringLiteral("sorvanto duplicates: there is no file \"%1\"\n").arg(fileText));
      return kExitUsage;
    }
  }

  SoundIndex index(folder);
  if (const auto failure = index.Open()) {
    PrintErr(QStringLiteral("sorvanto duplicates: ") + *failure + u'\n');
    return kExitFailed;
  }
  if (index.DamagedLines() > 0)
    PrintErr(QStringLiteral("sorvanto duplicates: the sound index %1 had %2 damaged line(s); it was written anew "
                            "without them, and what they held is measured again\n")
                 .arg(PathToText(index.File()))
                 .arg(index.DamagedLines()));
  SongAnalyser engine;
  // The watch indexes a song by its names and length until a newcomer
  // proposes it; a look at the whole library compares every copy's sound.
  const SoundIndex::RefreshCounts counts = index.Refresh(engine, ProgressReport(), file.empty());
  // --file stops here: the groups and the summary are printed only for a look at the whole
  // library.
  if (!file.empty()) return CompareOne(index, engine, file, rules, json);

  // Each group's copies come ranked, the copy to keep first; Reasons[k - 1] belongs to copy k,
  // since the kept copy has no reason.
  const std::vector<SoundIndex::Group> groups = index.SameSongGroups(rules);
  for (const SoundIndex::Group& group : groups) {
    if (json) {
      QJsonArray copies;
      for (std::size_t k = 0; k < group.Copies.size(); ++k) {
        const IndexedCopy& copy = *group.Copies[k];
        QJsonObject o = FactsJson(copy.Facts);
        SetPathField(o, "path", copy.File);
        o.insert(QStringLiteral("duration"), std::round(copy.Duration * 1000) / 1000);
        o.insert(QStringLiteral("keep"), k == 0);
        if (k > 0) o.insert(QStringLiteral("reason"), group.Reasons[k - 1]);
        copies.append(o);
      }
      QJsonObject o;
      o.insert(QStringLiteral("copies"), copies);
      // One compact object per group and line; a failed write stops at once with exit code 1.
      if (!Write(QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n')) return kExitFailed;
      continue;
    }
    QString text = QStringLiteral("The same song, %1 copies (%2):\n")
                       .arg(group.Copies.size())
                       .arg(sound::MinutesText(group.Copies.front()->Duration));
    for (std::size_t k = 0; k < group.Copies.size(); ++k) {
      const IndexedCopy& copy = *group.Copies[k];
      text += QStringLiteral("  %1 %2 (%3)\n")
                  .arg(k == 0 ? QStringLiteral("keep ") : QStringLiteral("other"), PathToText(copy.File),
                       copy.Facts.Text());
      if (k > 0) text += QStringLiteral("        %1\n").arg(group.Reasons[k - 1]);
    }
    if (!Write(text.toUtf8())) return kExitFailed;
  }
  // The summary is left out under --json, so that standard output holds only group objects. The
  // count of failures appears only when some file could not be measured.
  if (!json)
    PrintOut(QStringLiteral("%1 song(s) with more than one copy among %2 file(s) of %3; nothing was changed%4")
                 .arg(groups.size())
                 .arg(index.Count())
                 .arg(PathToText(folder))
                 .arg(counts.Failed > 0 ? QStringLiteral(" (%1 file(s) could not be measured)").arg(counts.Failed)
                                        : QString()));
  return kExitOk;
}
