/*
 * Fills closed standard descriptors and installs signal handling before the command line runs.
 */
#include "app/cli.h"
#include "app/console.h"
#include "app/signals.h"
#include "app/streams.h"

int main(int argc, char** argv) {
  tavik::openClosedStandardDescriptors();
  tavik::installSignalHandlers();
  tavik::Console console;
  return tavik::runProgram(argc, argv, console);
}
