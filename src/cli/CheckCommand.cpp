#include "cli/Commands.h"

#include <cstdio>

int RunCheckCommand(const QStringList& args) {
  (void)args;
  std::fputs("sorvanto check: not available in this build\n", stderr);
  return 2;
}
