/*
 * Starts QtCore under the program's application and organisation names, then hands the first
 * argument to one command, with watch as the default. The remaining Qt arguments go to the
 * command; analyse instead gets the raw argv. Any other name prints the program help to stderr
 * with exit code 2.
 */
#include "cli/Commands.h"
#include "cli/ConsoleHost.h"

#include <QCoreApplication>

#include <string>
#include <vector>

int RunCommands(int argc, char** argv, bool inTray) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("Sorvanto"));
  QCoreApplication::setOrganizationName(QStringLiteral("Kelmor"));
  QStringList args = QCoreApplication::arguments();
  // Drops the program's own path, so the command name is first.
  args.removeFirst();
  // A tray start carries only "--tray", which no command accepts: it becomes a plain watch.
  if (inTray) args.clear();
  const QString command = args.isEmpty() ? QStringLiteral("watch") : args.takeFirst();

  if (command == QLatin1String("watch")) return RunWatchCommand(args);
  // argv + 2 skips the program path and "analyse".
  if (command == QLatin1String("analyse")) return RunAnalyseCommand(std::vector<std::string>(argv + 2, argv + argc));
  if (command == QLatin1String("settings")) return RunSettingsCommand(args);
  if (command == QLatin1String("history")) return RunHistoryCommand(args);
  if (command == QLatin1String("undo")) return RunUndoCommand(args);
  PrintErr(QStringLiteral("sorvanto: unknown command \"%1\"\n\n").arg(command) + ProgramHelpText());
  return 2;
}
