/*
 * Carries the headless Host's output to the terminal. The free functions PrintOut and PrintErr
 * send whole messages to standard output or standard error. The log and dry-run plans go to
 * standard output as tab-separated single lines. Window-only calls do nothing, questions get a
 * fixed answer, and ShowError also records the failure that Failed() reports.
 */
#include "cli/ConsoleHost.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

void Print(std::FILE* stream, const QString& text) {
  QString out = text;
  // A bare carriage return would let the terminal overwrite the line, so "a\rb" prints as two
  // lines.
  out.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  // Exactly one final line break: "done" gains one, while "done\n" keeps its own.
  if (!out.endsWith(QLatin1Char('\n'))) out += QLatin1Char('\n');
  const QByteArray utf8 = out.toUtf8();
  std::fwrite(utf8.constData(), 1, static_cast<std::size_t>(utf8.size()), stream);
  // Flushed on every call so that standard output and standard error appear in the order they were
  // written.
  std::fflush(stream);
}

} // namespace

void PrintOut(const QString& text) { Print(stdout, text); }
void PrintErr(const QString& text) { Print(stderr, text); }

void ConsoleHost::WriteLog(LogState state, const QString& message) {
  // One line per event, even when a message carries a line break of its own.
  QString flat = message;
  flat.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
  const QByteArray utf8 = (LogStateText(state) + QLatin1Char('\t') + flat + QLatin1Char('\n')).toUtf8();
  std::fwrite(utf8.constData(), 1, static_cast<std::size_t>(utf8.size()), stdout);
  std::fflush(stdout);
}

// The lists of the window have no place on a terminal: their entries are in the log.
void ConsoleHost::AddDeleted(const QString&) {}
void ConsoleHost::AddUnknown(const QString&) {}
void ConsoleHost::SetEyes(bool, bool, EyeColor) {}

void ConsoleHost::ProcessEvents() { QCoreApplication::processEvents(); }

ReadErrorAnswer ConsoleHost::AnswerReadError(const QString& fileName) {
  WriteLog(LogState::Error, QStringLiteral("Error openning file: ") + fileName);
  return ReadErrorAnswer::Ignore;
}

void ConsoleHost::ShowMessage(const QString& text) { PrintErr(text); }

void ConsoleHost::ShowError(const QString& text) {
  // Set before printing; once set, it stays set for the rest of the object's life.
  m_failed = true;
  PrintErr(QStringLiteral("sorvanto: ") + text);
}

bool ConsoleHost::ConfirmUndo(const QString& question) {
  PrintErr(question + QStringLiteral("\n(no one to answer here: not undone)\n"));
  return false;
}

void ConsoleHost::ReportDryRun(const DryRunFile& file) {
  auto line = [](const QString& text) {
    QString flat = text;
    flat.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QByteArray utf8 = (QStringLiteral("Plan\t") + flat + QLatin1Char('\n')).toUtf8();
    std::fwrite(utf8.constData(), 1, static_cast<std::size_t>(utf8.size()), stdout);
  };
  line(file.File);
  line(QStringLiteral("  verdict: ") + file.Verdict);
  // An empty target is spelled out rather than left as a blank field.
  line(QStringLiteral("  target: ") + (file.Target.isEmpty() ? QStringLiteral("none, the file stays") : file.Target));
  for (const DryRunFile::TagChange& change : file.TagChanges) {
    line(QStringLiteral("  %1: \"%2\" -> \"%3\"").arg(change.Name, change.OldText, change.NewText));
  }
  std::fflush(stdout);
}
