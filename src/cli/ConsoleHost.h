#pragma once

#include "watch/Host.h"

// The headless user interface: every log line goes to standard output as the
// state text, a tab and the message, one line each, flushed at once; messages go
// to standard error; an MPEG read error is logged and answered with Ignore.
class ConsoleHost : public Host {
public:
  void WriteLog(LogState state, const QString& message) override;
  void AddDeleted(const QString& text) override;
  void AddUnknown(const QString& text) override;
  void SetEyes(bool eye1On, bool eye2On, EyeColor color) override;
  void ProcessEvents() override;
  ReadErrorAnswer AnswerReadError(const QString& fileName) override;
  void ShowMessage(const QString& text) override;
  void ShowError(const QString& text) override;
  // A dry run's account, as lines that start with "Plan" and a tab: the file,
  // then its verdict, its target and each tag value that would change.
  void ReportDryRun(const DryRunFile& file) override;
  // The headless watch takes no undo requests (`sorvanto undo` is the
  // command-line undo, its arguments the answer): no.
  bool ConfirmUndo(const QString& question) override;

  // Set when an error escaped a tick: the headless watch then ends with code 1.
  bool Failed() const { return m_failed; }

private:
  bool m_failed = false;
};

// Writes text to standard output or standard error as UTF-8, flushed; carriage
// returns inside a message become line breaks on the terminal.
void PrintOut(const QString& text);
void PrintErr(const QString& text);
