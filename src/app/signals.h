#pragma once
// The program's signal dispositions. They are the program's alone: the library installs no
// handler and keeps no process-wide state.
//
// SIGPIPE is ignored, so that a console or an output pipe that goes away shows as a failed
// write instead of ending the process (see Console). SIGINT, SIGTERM and SIGHUP still end the
// process, by the same signal, but first remove the output file that an unfinished run is
// writing, if one is being watched. A signal that the parent ignores (nohup, a background job
// of a shell without job control) stays ignored.

#include <signal.h>
#include <sys/types.h>

namespace tavik {

void installSignalHandlers();

// An output file to remove when one of the three signals ends the process. The name is
// removed only while it still denotes the regular file that was created (device and inode).
// The record must stay alive until stopWatching().
struct WatchedFile {
  const char* path;
  dev_t device;
  ino_t inode;
};

void watchForRemoval(const WatchedFile* file);
void stopWatching();

// Holds SIGINT, SIGTERM and SIGHUP back for the life of the object, so that creating a file and
// starting to watch it happen as one step; a signal that arrives meanwhile is delivered after.
class SignalsHeld {
 public:
  SignalsHeld();
  ~SignalsHeld();
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t saved_;
};

}  // namespace tavik
