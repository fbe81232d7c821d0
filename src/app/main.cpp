#include "app/cli.h"
#include "app/console.h"

int main(int argc, char** argv) {
  tavik::Console console;
  return tavik::runProgram(argc, argv, console);
}
