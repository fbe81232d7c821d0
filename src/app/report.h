#pragma once
// What the program prints of a run: the analysis lines, the memory line, the progress line
// while coding, and the report at the end with the run's time.

#include <chrono>
#include <cstdint>
#include <string>

#include "app/console.h"
#include "common/error.h"
#include "container/run.h"

namespace tavik {

// Elapsed wall-clock milliseconds, read at the start and at the end of the run.
class RunClock {
 public:
  void start() { startMs_ = now(); }
  void stop() { stopMs_ = now(); }
  float seconds() const { return static_cast<float>(stopMs_ - startMs_) * 0.001f; }

 private:
  static int32_t now() {
    using namespace std::chrono;
    return static_cast<int32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
  }
  int32_t startMs_ = 0;
  int32_t stopMs_ = 0;
};

// A run's events as console lines; the clock stops when the coding is done.
class ConsoleEvents final : public RunEvents {
 public:
  ConsoleEvents(Console& console, RunClock& clock) : console_(console), clock_(clock) {}

  void analysis(Finding finding) override;
  void modelReady(int memoryMb) override;
  // Prints the percentage and six backspaces, so that the next output overwrites it; with an
  // unknown total, the megabytes done (gigabytes from 10000 MB on) in seven characters and as
  // many backspaces, which the report's "Done   " overwrites.
  bool progress(double percent, int64_t bytes) override;
  void codingDone() override { clock_.stop(); }

 private:
  Console& console_;
  RunClock& clock_;
};

// With `letters`, a last line gives the number of UTF-8 letters coded as single bytes.
void printCompressionReport(Console& console, float seconds, const RunFigures& figures,
                            bool letters = false);

// Prints the report of a decoding run; after a CRC mismatch it waits for a key press where a
// console can be read (and standard input is not the data: `keyWait`).
void printDecompressionReport(Console& console, float seconds, const RunFigures& figures,
                              bool keyWait = true);

// Prints the report of a test: that of decoding without the "Extracted" line (nothing is
// written), all of it silenced by -SI, and with no key wait after a CRC mismatch.
void printTestReport(Console& console, float seconds, const RunFigures& figures);

// The message of a run that the library ended early; `inputName` names the input that failed a
// read, `outputName` the output that failed a write.
std::string runFailureMessage(Status status, const std::string& inputName,
                              const std::string& outputName);

}  // namespace tavik
