/*
 * Turns a run's events and figures into console text. During the run ConsoleEvents prints the
 * findings, the memory line and a progress field that overwrites itself; afterwards a report
 * function prints the totals. The decompression and test reports share one body steered by a
 * Decoding value, and compression has its own, but time, speed and ratio come from the same
 * helpers.
 */
#include "app/report.h"

#include <termios.h>
#include <unistd.h>

namespace tavik {

namespace {

// One key press without echo. Returns at once when standard input is not a terminal.
void waitForKey() {
  if (!isatty(STDIN_FILENO)) return;
  termios saved{};
  if (tcgetattr(STDIN_FILENO, &saved) != 0) return;
  // Without ICANON a key arrives without Enter; VMIN 1 and VTIME 0 make read block until one byte
  // is there.
  termios raw = saved;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  char key;
  [[maybe_unused]] ssize_t got = read(STDIN_FILENO, &key, 1);
  // The settings belong to the terminal and would outlast the process, so they are put back.
  tcsetattr(STDIN_FILENO, TCSANOW, &saved);
}

void printTimeAndSpeed(Console& console, float seconds, int64_t bytes) {
  console.inform("Done   ");
  console.inform("\nTime      : %.2f sec\n", static_cast<double>(seconds));
  if (seconds != 0.0f) {
    // Bytes per millisecond equal kB (1000 bytes) per second, with one millisecond added to the
    // time: 5000000 bytes in 2 s give 5000000 / 2001, printed as 2498.
    float speed = static_cast<float>(bytes) / (seconds * 1000.0f + 1.0f);
    console.inform("Speed     : %ld kB/sec\n", static_cast<long>(speed));
  }
}

void printRatio(Console& console, double ratio, double bitsPerChar) {
  console.inform("Ratio     : %6.2f %%          %6.4f bpc\n", ratio, bitsPerChar);
}

// A whole of 0 counts as 1, so an empty original gives a finite percentage.
double percentOf(int64_t part, int64_t whole) {
  return static_cast<double>(part) / static_cast<double>(whole != 0 ? whole : 1) * 100.0;
}

}  // namespace

void ConsoleEvents::analysis(Finding finding) {
  switch (finding) {
    case Finding::kExecutable: console_.inform("Looks like an executable\n"); break;
    case Finding::kEnglishText: console_.inform("Looks like an English text\n"); break;
    case Finding::kRussianText: console_.inform("Looks like a Russian text (cp866)\n"); break;
    case Finding::kNotText: console_.inform("This is not a text\n"); break;
  }
}

void ConsoleEvents::modelReady(int memoryMb) {
  console_.inform("Using %d Mb memory model\n\n", memoryMb);
  console_.inform("Progress  : ");
  console_.flush();
}

bool ConsoleEvents::progress(double percent, int64_t bytes) {
  if (percent >= 0) {
    // Three digits, a space, the percent sign and a space fill six columns, one for each
    // backspace.
    console_.inform("%3.0f %% %c%c%c%c%c%c", percent, 8, 8, 8, 8, 8, 8);
    console_.flush();
    return true;
  }
  // A negative percent means that the total is unknown. The shift rounds down, so 10000 MB shows
  // as 9 Gb.
  const int64_t mb = bytes >> 20;
  if (mb < 10000)
    console_.inform("%4ld Mb%c%c%c%c%c%c%c", static_cast<long>(mb), 8, 8, 8, 8, 8, 8, 8);
  else
    console_.inform("%4ld Gb%c%c%c%c%c%c%c", static_cast<long>(mb >> 10), 8, 8, 8, 8, 8, 8, 8);
  console_.flush();
  return true;
}

void printCompressionReport(Console& console, float seconds, const RunFigures& figures,
                            bool letters) {
  printTimeAndSpeed(console, seconds, figures.inputLength);
  double ratio = percentOf(figures.outputLength, figures.inputLength);
  // From percent to bits per original byte: 25 % gives 25 * 8 / 100 = 2 bpc.
  printRatio(console, ratio, ratio * 8.0 / 100.0);
  console.inform("Original  : %ld\n", static_cast<long>(figures.inputLength));
  console.inform("Compressed: %ld\n", static_cast<long>(figures.outputLength));
  if (letters) console.inform("Letters   : %d\n", figures.lettersMapped);
}

namespace {

enum class Decoding { kToFile, kTest };

void printDecodingReport(Console& console, float seconds, const RunFigures& figures, Decoding kind,
                         bool keyWait) {
  // Decoding reverses the roles: the run's input is the compressed side, and the speed counts
  // restored bytes.
  const int64_t compressedLength = figures.inputLength;
  const int64_t restoredCount = figures.outputLength;
  printTimeAndSpeed(console, seconds, restoredCount);
  if (figures.crcOk) {
    console.inform("CRC       : OK\n");
  } else if (kind == Decoding::kTest) {
    console.inform("CRC       : ERROR\n");  // the test names the file after the report
  } else {
    console.always("CRC       : ERROR\n");
    // Flushed before the wait, so that the error is visible while the program blocks on the key.
    console.flush();
    if (keyWait) waitForKey();
  }
  double ratio = percentOf(compressedLength, restoredCount);
  printRatio(console, ratio, ratio * 0.08);
  console.inform("Compressed: %ld\n", static_cast<long>(compressedLength));
  if (kind == Decoding::kToFile) console.inform("Extracted : %ld\n", static_cast<long>(restoredCount));
}

}  // namespace

void printDecompressionReport(Console& console, float seconds, const RunFigures& figures,
                              bool keyWait) {
  printDecodingReport(console, seconds, figures, Decoding::kToFile, keyWait);
}

void printTestReport(Console& console, float seconds, const RunFigures& figures) {
  printDecodingReport(console, seconds, figures, Decoding::kTest, false);
}

std::string runFailureMessage(Status status, const std::string& inputName,
                              const std::string& outputName) {
  switch (status) {
    case Status::kWriteFailed: return "Can't write file: " + outputName;
    case Status::kReadFailed: return "Can't read file: " + inputName;
    case Status::kNoMemory:  // only the model's pools are large enough to be refused
      return "Not enough memory for the model";
    case Status::kInternal:
      return "Internal error: a thread could not be started, or another failure";
    default: return statusText(status);
  }
}

}  // namespace tavik
