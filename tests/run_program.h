#pragma once
// Runs the built tavik executable in a directory and captures its standard output and exit
// status (or the signal that ended it), with standard input closed (so that no key wait can
// block).

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Defined when the tests (and so the program) are built with AddressSanitizer, whose shadow
// memory and quarantines count in the program's resident memory.
#if defined(__SANITIZE_ADDRESS__)
#define TAVIK_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAVIK_UNDER_ASAN 1
#endif
#endif

namespace tavik::testing {

struct ProgramResult {
  std::string out;
  int status = -1;          // the exit status, or -1 when a signal ended the program
  int signal = 0;           // the signal that ended the program, or 0
  long peakResidentKb = 0;  // the child's largest resident set
};

// How a program is started, beyond its arguments.
struct Launch {
  bool outputClosed = false;   // standard output: a pipe whose reading end is already closed
  bool hangupIgnored = false;  // SIGHUP ignored, as nohup starts a program
  // Once standard output shows `signalAfter`, the program gets `signal` (once).
  std::string signalAfter;
  int signal = 0;
};

// Runs a program (argv[0] is its path) in `dir` with standard input closed.
inline ProgramResult runCommand(const std::filesystem::path& dir, std::vector<std::string> argv,
                                const Launch& launch = {}) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return {};
  // With the reading end closed before the start, the program's first write fails (EPIPE).
  if (launch.outputClosed) close(pipeFds[0]);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipeFds[1], STDOUT_FILENO);
    if (!launch.outputClosed) close(pipeFds[0]);
    close(pipeFds[1]);
    int devNull = open("/dev/null", O_RDONLY);
    dup2(devNull, STDIN_FILENO);
    // The dispositions a shell gives a command, whatever the test runner's are.
    signal(SIGPIPE, SIG_DFL);
    signal(SIGHUP, launch.hangupIgnored ? SIG_IGN : SIG_DFL);
    if (chdir(dir.c_str()) != 0) _exit(127);
    std::vector<char*> pointers;
    for (std::string& a : argv) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    execv(pointers[0], pointers.data());
    _exit(127);
  }
  close(pipeFds[1]);
  ProgramResult result;
  if (!launch.outputClosed) {
    bool signalled = launch.signal == 0;
    char buffer[4096];
    ssize_t got;
    while ((got = read(pipeFds[0], buffer, sizeof buffer)) > 0) {
      result.out.append(buffer, static_cast<size_t>(got));
      if (!signalled && result.out.find(launch.signalAfter) != std::string::npos) {
        kill(pid, launch.signal);
        signalled = true;
      }
    }
    close(pipeFds[0]);
  }
  int wstatus = 0;
  rusage usage{};
  wait4(pid, &wstatus, 0, &usage);
  result.peakResidentKb = usage.ru_maxrss;
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  result.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
  return result;
}

inline ProgramResult runTavik(const std::filesystem::path& dir, const std::vector<std::string>& args,
                              const Launch& launch = {}) {
  std::vector<std::string> argv = {TAVIK_EXE};
  argv.insert(argv.end(), args.begin(), args.end());
  return runCommand(dir, std::move(argv), launch);
}

// Runs a shell command line in `dir`, with $TAVIK standing for the program.
inline ProgramResult shell(const std::filesystem::path& dir, const std::string& script,
                           const Launch& launch = {}) {
  return runCommand(dir, {"/bin/sh", "-c", "TAVIK=" TAVIK_EXE "; " + script}, launch);
}

// A fresh empty directory for one test.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tavik-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline void writeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<uint8_t> readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The names of the files in a directory: what a run made, replaced or left.
inline std::set<std::string> namesIn(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.insert(entry.path().filename().string());
  return names;
}

// The two lines every run of the program starts with (unless -SI).
inline const std::string kBanner =
    "- TAVIK v1.00b1+ Not so fast PPM compressor   // SEE'text was enhanced for TOLVEK\n"
    "- Written by the tavik developers; free to use, no warranty\n\n";

// The time and speed of a run vary, and with them where the progress line stands when the run
// ends; everything else is exact. Replaces the time line by "Time", drops the speed line, and
// keeps of a progress line only what follows its last backspace.
inline std::string withoutTiming(const std::string& out) {
  std::string text;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    end = end == std::string::npos ? out.size() : end + 1;
    std::string line(out, start, end - start);
    const size_t lastBackspace = line.rfind('\b');
    if (line.starts_with("Progress  : ") && lastBackspace != std::string::npos)
      line = "Progress  : " + line.substr(lastBackspace + 1);
    if (line.starts_with("Time      : "))
      text += "Time\n";
    else if (!line.starts_with("Speed     : "))
      text += line;
    start = end;
  }
  return text;
}

}  // namespace tavik::testing
