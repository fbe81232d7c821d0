#pragma once
// The output file of an "e" or "d" run, as the program looks after it around the library's
// run. It is created with the ending signals held and watched until the run has finished it, so
// that SIGINT, SIGTERM or SIGHUP remove an unfinished output (see signals.h); once finished it
// gets the input's permission bits (without the set-id bits) and times, as the other Unix
// compressors do.
//
// Only a regular file that is not the process's standard output is watched and given
// attributes. A device (/dev/null), a pipe, or the standard output in any spelling (/dev/stdout,
// or the name of the file it is redirected to) stay as they are.
//
// A run that ends in an error keeps what it wrote, as its message says. A compressed file cut
// short that way, or by SIGKILL or a crash of the machine, still holds the header's placeholder
// for its length, which the decoder refuses as corrupt data.

#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <string>

#include "app/console.h"
#include "app/signals.h"
#include "common/byte_stream.h"

namespace tavik {

// What an output takes from its input.
struct InputAttributes {
  bool regular = false;  // only a regular file passes its attributes on
  mode_t mode = 0;
  timespec accessed{};
  timespec modified{};
};

// Read from an open input before the run reads it (reading may move its access time).
InputAttributes attributesOf(std::FILE* input);

class OutputFile {
 public:
  OutputFile() = default;
  // Stops watching; the file keeps what was written.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates or truncates the file for writing raw bytes; the stream is not open when that
  // fails.
  std::unique_ptr<OutputStream> create(const std::string& name);
  // The run has closed the output: a signal no longer removes it.
  void finished();
  // Gives a finished regular output the input's permission bits and times. A failure is a
  // warning on the console, not an error of the run.
  void takeAttributes(const InputAttributes& input, Console& console);

 private:
  std::string name_;
  int descriptor_ = -1;  // the created file, open beyond the run's close for its attributes
  WatchedFile watched_{};
};

}  // namespace tavik
