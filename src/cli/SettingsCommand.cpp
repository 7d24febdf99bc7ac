/*
 * Lists or changes the stored settings from the command line. A help flag anywhere wins before
 * anything is read. Otherwise the stored settings are read once. Without arguments each name is
 * printed with its value. With arguments the NAME=VALUE overrides are applied to that copy, the
 * whole set is checked the way the dialog's Ok checks it, and only then saved. Each step can end
 * the run, so a failed override or check stores nothing. Bad input exits with 2 and a failed write
 * with 1.
 */
#include "cli/Commands.h"
#include "cli/ConsoleHost.h"
#include "settings/CheckedSettings.h"
#include "settings/Settings.h"

namespace {

// Printed for -h or --help; its NAME list is what the user types on the left of NAME=VALUE.
const QString kSettingsHelp = QStringLiteral(
    "Usage: sorvanto settings [NAME=VALUE]...\n"
    "\n"
    "Without arguments, lists the settings as NAME=VALUE lines. With arguments,\n"
    "changes the named settings, checks them the way the options dialog's \"Ok\"\n"
    "does, and stores them only when every check passes.\n"
    "\n"
    "  CheckDir             the incoming folder that is watched\n"
    "  ProcessedDir         the folder that receives the filed music\n"
    "  MinFrequence         lowest acceptable sample rate in Hz\n"
    "  MinKBps              lowest acceptable bit rate in kbit/s\n"
    "  MaxErrorsPercentage  highest acceptable share of damaged frames, in percent\n"
    "  FileNaming           template of the new name: %ARTIST% %TITLE% %TRACK% %ALBUM%\n"
    "                       %ALBUMARTIST% %YEAR% %DISC% %GENRE%\n"
    "  LibraryLayout        folders below ProcessedDir, \"/\" between them, the same tokens\n"
    "                       (\"%ALBUMARTIST%/%ALBUM%\"); empty: keep the incoming folders\n"
    "  AlbumWaitMinutes     with a LibraryLayout, the minutes a folder whose songs miss a\n"
    "                       track or a disc waits for the rest after its last change;\n"
    "                       0: file at once (default 10)\n"
    "  Duplicates           a song that arrives when the library holds it already:\n"
    "                       keep (both stay, the newcomer under a \"(Double IDn)\" name;\n"
    "                       the default), better (the better copy stays), ask (the\n"
    "                       window asks; headless, both stay)\n"
    "  CustUnknown          a further text meaning an unknown artist\n"
    "  UnknownArtist        the artist set when none is found\n"
    "  DontDelete           1: bad files go to a \"Deleted\" folder, 0: to the trash\n"
    "  Check4Errors         1: judge the quality of every file\n"
    "  ForceFilenameRecogn  1: recognise names from the file name, not the tags\n"
    "  MoveRestFiles        1: move every other file of the incoming folder too\n"
    "  IgnoreArtistBuildFromTitle  1: always try \"Artist - Title\" in the title, whatever the artist tag says\n"
    "  FixID3Data           1: clean the names read from ID3 tags (title case, clean-up lists)\n"
    "  CreateUndoFile       1: write UndoRename.sh into each processed folder\n"
    "  Notifications        1: the window shows a desktop notification after each pass\n"
    "                       that changed anything (default 1)\n"
    "\n"
    "The settings live in ~/.config/Kelmor/Sorvanto.conf (or under XDG_CONFIG_HOME).\n");

} // namespace

int RunSettingsCommand(const QStringList& args) {
  // Scanned before any other argument is read, so "settings MinKBps=128 --help" prints the help
  // and stores nothing.
  for (const QString& a : args) {
    if (a == QLatin1String("-h") || a == QLatin1String("--help")) {
      PrintOut(kSettingsHelp);
      return 0;
    }
  }
  // Listing or changing the settings needs no processed folder; the watch makes it.
  Settings settings;
  settings.ReadSettings();
  if (args.isEmpty()) {
    // One NAME=VALUE line per name, in the order Settings::Names() gives them.
    for (const QString& name : Settings::Names()) PrintOut(name + QLatin1Char('=') + *settings.Value(name));
    return 0;
  }
  // Changes only the copy in memory; the first bad argument ends the run with exit code 2 before
  // anything is checked.
  if (const auto error = ApplyOverrides(settings, args)) {
    PrintErr(QStringLiteral("sorvanto settings: ") + *error);
    return 2;
  }
  // Checked after every override is applied, so settings that depend on each other (CheckDir and
  // ProcessedDir changed together) are judged as a pair.
  if (const auto refusal = ValidateForOk(settings)) {
    PrintErr(QStringLiteral("sorvanto settings: ") + *refusal);
    return 2;
  }
  // Reached only when every override and check passed; a write failure is exit code 1, kept apart
  // from 2 for bad input.
  if (const auto error = settings.SaveSettings()) {
    PrintErr(QStringLiteral("sorvanto settings: ") + *error);
    return 1;
  }
  return 0;
}
