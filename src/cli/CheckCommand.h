#pragma once

#include <string>
#include <vector>

// sorvanto check, with the arguments as the bytes the program was given: file
// names that are not valid UTF-8 survive. Needs nothing of Qt, so the program
// runs it without loading Qt (src/cli/main.cpp). Returns the exit code: 0 no
// file damaged, 1 a file damaged or unreadable, 2 bad usage.
int RunCheckCommand(const std::vector<std::string>& args);
