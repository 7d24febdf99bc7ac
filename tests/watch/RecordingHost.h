#pragma once

#include "engine/QtPrinters.h"
#include "settings/CheckedSettings.h"
#include "watch/Host.h"

#include <QCoreApplication>
#include <QStringList>

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

struct LogLine {
  LogState state;
  QString text;
  bool operator==(const LogLine&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const LogLine& line) {
  return out << LogStateText(line.state).toStdString() << '|' << line.text.toStdString();
}

// A Host that keeps everything the watch tells it; the line that ends a pass is
// kept apart from the rest of the log (summaries), as are the summaries
// themselves and the lines about files left where they are (notices).
class RecordingHost : public Host {
public:
  void WriteLog(LogState state, const QString& message) override {
    if (message.startsWith(QLatin1String("Pass done: "))) {
      summaries.push_back({state, message});
    } else if (message.startsWith(QLatin1String("Rest files stay in ")) ||
               message.startsWith(QLatin1String("Waiting for the download to finish: ")) ||
               message.startsWith(QLatin1String("Left alone: "))) {
      notices.push_back({state, message});
    } else {
      log.push_back({state, message});
    }
  }
  void PassDone(const PassSummary& summary) override { passes.push_back(summary); }
  void AddDeleted(const QString& text) override { deleted << text; }
  void AddUnknown(const QString& text) override { unknown << text; }
  void SetEyes(bool on1, bool on2, EyeColor c) override {
    eye1 = on1;
    eye2 = on2;
    color = c;
    ++eyeChanges;
  }
  void ProcessEvents() override { QCoreApplication::processEvents(); }
  ReadErrorAnswer AnswerReadError(const QString& fileName) override {
    readErrors << fileName;
    return ReadErrorAnswer::Ignore;
  }
  void ShowMessage(const QString& text) override { messages << text; }
  void ShowError(const QString& text) override { errors << text; }
  void ReportDryRun(const DryRunFile& file) override { dryRun.push_back(file); }
  bool ConfirmUndo(const QString& question) override {
    undoQuestions << question;
    return undoAnswer;
  }

  std::vector<LogLine> log;
  std::vector<LogLine> summaries;
  std::vector<LogLine> notices;
  std::vector<PassSummary> passes;
  QStringList deleted, unknown, messages, errors, readErrors, undoQuestions;
  bool undoAnswer = true;
  std::vector<DryRunFile> dryRun;
  bool eye1 = false, eye2 = false;
  EyeColor color = EyeColor::Red;
  int eyeChanges = 0;
};

// The stored settings, read and checked as the program does before it starts a
// watch on them.
inline CheckedSettings StoredSettings() {
  QString refusal;
  const std::optional<CheckedSettings> checked = ReadCheckedSettings({}, &refusal);
  EXPECT_TRUE(checked.has_value()) << refusal.toStdString();
  return checked.value_or(CheckedSettings());
}
