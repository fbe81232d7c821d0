#pragma once
// The usage text, the help and the version.

#include <string_view>

#include "app/console.h"

namespace tavik {

// The usage text that a command line without a valid command gets (whatever -SI says).
void printUsage(Console& console);

// "--help" and "--version" as the only command: prints the help (the usage text and the lines
// of the later commands and switches) or the program's name and version, and returns true.
// Any other command returns false and prints nothing.
bool printHelpOrVersion(std::string_view command, Console& console);

}  // namespace tavik
