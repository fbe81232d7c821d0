#pragma once
// Console output of a run: everything goes to standard output, or to standard error when the
// data goes to standard output. `inform` is silenced by -SI; `always` is not (errors, warnings
// and the CRC verdict).
//
// The console may go away while a run goes on (a closed terminal, a pipe whose reader has
// ended). Losing it must not lose the work: the first failed write silences the console for the
// rest of the run, and the run finishes its output file as if nothing had happened. The exit
// status still tells whether the data was written.

#include <cstdarg>
#include <cstdio>

namespace tavik {

class Console {
 public:
  explicit Console(std::FILE* out = stdout) : out_(out) {}

  void setOutput(std::FILE* out) { out_ = out; }
  void setQuiet(bool quiet) { quiet_ = quiet; }

  [[gnu::format(printf, 2, 3)]] void inform(const char* format, ...) {
    if (quiet_ || lost_) return;
    va_list args;
    va_start(args, format);
    print(format, args);
    va_end(args);
  }

  [[gnu::format(printf, 2, 3)]] void always(const char* format, ...) {
    if (lost_) return;
    va_list args;
    va_start(args, format);
    print(format, args);
    va_end(args);
  }

  void flush() {
    if (!lost_ && std::fflush(out_) != 0) lost_ = true;
  }

 private:
  void print(const char* format, va_list args) {
    if (std::vfprintf(out_, format, args) < 0) lost_ = true;
  }

  std::FILE* out_;
  bool quiet_ = false;
  bool lost_ = false;
};

}  // namespace tavik
