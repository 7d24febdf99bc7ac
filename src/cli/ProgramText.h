#pragma once

// The program's own help and version texts (UTF-8), in plain C++: the program
// prints them without loading Qt.
extern const char kProgramHelpText[];
extern const char kProgramVersionText[];
