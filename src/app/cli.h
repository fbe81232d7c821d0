#pragma once
// The program entry: command line, banner, settings lines and dispatch to the drivers (or to the
// test command).

#include "app/console.h"

namespace tavik {

// Runs the program as the command line says and returns the exit status: 0 after a finished
// run with a matching CRC (for "t": of every file), after --help and after --version; 1 after
// the usage text, a refusal, corrupt data or a CRC mismatch.
int runProgram(int argc, const char* const* argv, Console& console);

}  // namespace tavik
