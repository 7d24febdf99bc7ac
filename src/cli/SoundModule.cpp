/*
 * Is the sound module's exported entry. It starts QtCore under the program's names, drops the
 * program path, and runs the command named by the next argument; only duplicates is known,
 * anything else returns 2.
 */
#include "cli/SoundModule.h"
#include "cli/Commands.h"

#include <QCoreApplication>

#include <type_traits>

// The module's own object, as the commands module's entry is (CommandsModule.cpp).
extern "C" __attribute__((visibility("default"))) int SorvantoRunSoundCommands(int argc, char** argv) {
  // Keeps the signature equal to the type the loader casts the symbol to.
  static_assert(std::is_same_v<decltype(SorvantoRunSoundCommands), sound_module::EntryFunction>);
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("Sorvanto"));
  QCoreApplication::setOrganizationName(QStringLiteral("Kelmor"));
  QStringList args = QCoreApplication::arguments();
  args.removeFirst();
  // main calls this entry only when argv[1] is "duplicates", so a command is there.
  const QString command = args.takeFirst();
  if (command == QLatin1String("duplicates")) return RunDuplicatesCommand(args);
  return 2;
}
