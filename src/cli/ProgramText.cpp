/*
 * Supplies the two fixed texts of the program as a whole: the version line and the top-level
 * usage. The usage lists the commands with their main options and gives the exit codes the
 * commands return.
 */
#include "cli/Commands.h"

// SORVANTO_VERSION_TEXT is joined to the literal at compile time, so it must expand to a string
// literal.
QString ProgramVersionText() { return QStringLiteral("Sorvanto " SORVANTO_VERSION_TEXT); }

// The exit codes stated at the end are the 0, 1 and 2 that the command files define as kExitOk,
// kExitFailed and kExitUsage; each command's own options are in its --help.
QString ProgramHelpText() {
  return QStringLiteral(
      "Usage: sorvanto [COMMAND] [ARGUMENTS]\n"
      "\n"
      "Sorvanto files music automatically: MP3, Ogg Vorbis and WMA files dropped into\n"
      "the incoming folder are recognised, judged, renamed and moved into the\n"
      "processed folder.\n"
      "\n"
      "Commands:\n"
      "  (none)                    the window; without a display, the headless watch\n"
      "  watch [--once] [--dry-run] [--set NAME=VALUE]...\n"
      "                            watch the incoming folder without a window;\n"
      "                            --dry-run: show what would be done, write nothing\n"
      "  analyse [--fix] [--set NAME=VALUE]... FILE...\n"
      "                            the song record of each file as JSON lines;\n"
      "                            tags written only with --fix\n"
      "  check FILE...             the frame check report of each MP3 file\n"
      "  settings [NAME=VALUE]...  list the settings, or check and store the given ones\n"
      "  history [--json] [--run ID] [--prune DAYS]\n"
      "                            the journal of every change made to your files\n"
      "  undo [--run ID | --last] [--dry-run]\n"
      "                            take back what a run changed: files back, old tags back\n"
      "  help                      this text\n"
      "\n"
      "Options:\n"
      "  --tray                    the window, started in the notification area\n"
      "  -h, --help                this text ('sorvanto COMMAND --help' for a command)\n"
      "  --version                 the version\n"
      "\n"
      "Exit codes: 0 success, 1 a file or run failed, 2 bad usage or settings.\n");
}
