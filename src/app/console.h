#pragma once
// Console output of a run: everything goes to standard output, or to standard error when the
// data goes to standard output. `inform` is silenced by -SI; `always` is not (errors and the
// CRC verdict).

#include <cstdarg>
#include <cstdio>

namespace tavik {

class Console {
 public:
  explicit Console(std::FILE* out = stdout) : out_(out) {}

  bool quiet() const { return quiet_; }
  void setOutput(std::FILE* out) { out_ = out; }
  void setQuiet(bool quiet) { quiet_ = quiet; }

  [[gnu::format(printf, 2, 3)]] void inform(const char* format, ...) {
    if (quiet_) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(out_, format, args);
    va_end(args);
  }

  [[gnu::format(printf, 2, 3)]] void always(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(out_, format, args);
    va_end(args);
  }

  void flush() { std::fflush(out_); }

 private:
  std::FILE* out_;
  bool quiet_ = false;
};

}  // namespace tavik
