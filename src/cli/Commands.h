#pragma once

#include <QStringList>

#include <string>
#include <vector>

// The subcommands of the program. Each takes the arguments after its own name and
// returns the exit code: 0 success, 1 a file or run failed, 2 bad usage or settings.
int RunCheckCommand(const QStringList& args);
// The same with the arguments as the bytes the program was given: file names that
// are not valid UTF-8 survive.
int RunCheckCommand(const std::vector<std::string>& args);
// sorvanto analyse, with the arguments as bytes for the same reason.
int RunAnalyseCommand(const std::vector<std::string>& args);
int RunWatchCommand(const QStringList& args);
int RunSettingsCommand(const QStringList& args);
// sorvanto history and sorvanto undo: the journal of changes.
int RunHistoryCommand(const QStringList& args);
int RunUndoCommand(const QStringList& args);

// The program's own help and version texts.
QString ProgramHelpText();
QString ProgramVersionText();
