#include <csignal>

#include "app/signals.h"
#include "app/streams.h"
#include "tvk/tvk.h"

int main(int argc, char** argv) {
  tavik::openClosedStandardDescriptors();
  tavik::installSignalHandlers();
  // A reader of the output that goes away ends the run quietly, as it ends `cat` (tvk -dc | head).
  // Named outputs are files, which raise no SIGPIPE.
  std::signal(SIGPIPE, SIG_DFL);
  return tavik::runTvk(argc, argv);
}
