#pragma once

#include "cli/CheckCommand.h"
#include "cli/ProgramText.h"

#include <QFile>
#include <QStringList>

#include <string>
#include <vector>

// The commands that run in QtCore: what the program's module of commands runs
// (everything but check, help and version, which the program runs itself),
// with the same arguments as main(). inTray: "--tray" without a display.
int RunCommands(int argc, char** argv, bool inTray);

// The subcommands of the program. Each takes the arguments after its own name and
// returns the exit code: 0 success, 1 a file or run failed, 2 bad usage or settings.
// sorvanto check (cli/CheckCommand.h) from text arguments.
inline int RunCheckCommand(const QStringList& args) {
  std::vector<std::string> raw;
  for (const QString& arg : args) raw.push_back(QFile::encodeName(arg).toStdString());
  return RunCheckCommand(raw);
}
// sorvanto analyse, with the arguments as the bytes the program was given, as
// check takes them.
int RunAnalyseCommand(const std::vector<std::string>& args);
int RunWatchCommand(const QStringList& args);
int RunSettingsCommand(const QStringList& args);
// sorvanto history and sorvanto undo: the journal of changes.
int RunHistoryCommand(const QStringList& args);
int RunUndoCommand(const QStringList& args);
// sorvanto duplicates: the copies of the same song in a library, ranked; run
// from its own module (cli/SoundModule.h).
int RunDuplicatesCommand(const QStringList& args);

// The program's own help and version texts.
inline QString ProgramHelpText() { return QString::fromUtf8(kProgramHelpText); }
inline QString ProgramVersionText() { return QString::fromUtf8(kProgramVersionText); }
