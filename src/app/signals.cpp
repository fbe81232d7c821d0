#include "app/signals.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>

namespace tavik {

namespace {

// The one piece of process-wide state: signal handlers can reach nothing else. A lock-free
// atomic pointer is safe to read in a handler.
std::atomic<const WatchedFile*> watched{nullptr};
static_assert(std::atomic<const WatchedFile*>::is_always_lock_free);

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t endingSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kEndingSignals) sigaddset(&set, sig);
  return set;
}

// Only async-signal-safe calls here: lstat, unlink, signal, raise.
extern "C" void removeOutputAndEnd(int sig) {
  if (const WatchedFile* file = watched.exchange(nullptr)) {
    struct stat info {};
    // lstat: a symbolic link of that name is not the file that was created, and stays.
    if (lstat(file->path, &info) == 0 && S_ISREG(info.st_mode) && info.st_dev == file->device &&
        info.st_ino == file->inode)
      unlink(file->path);
  }
  // End by the same signal, so that the parent sees how the process ended. The signal is
  // blocked while its handler runs and arrives on return, with the default action.
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

}  // namespace

void installSignalHandlers() {
  std::signal(SIGPIPE, SIG_IGN);
  struct sigaction action {};
  action.sa_handler = removeOutputAndEnd;
  action.sa_mask = endingSignals();
  for (int sig : kEndingSignals) {
    struct sigaction previous {};
    if (sigaction(sig, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    sigaction(sig, &action, nullptr);
  }
}

void watchForRemoval(const WatchedFile* file) { watched.store(file); }

void stopWatching() { watched.store(nullptr); }

SignalsHeld::SignalsHeld() {
  const sigset_t set = endingSignals();
  pthread_sigmask(SIG_BLOCK, &set, &saved_);
}

SignalsHeld::~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

}  // namespace tavik
