#pragma once
// The output file of an "e" or "d" run, as the program looks after it around the library's
// run. An existing file of the output's name is replaced only by a run that has finished well:
// a refusal, damaged data, a CRC mismatch, a failed write, a signal or a kill leave it as it was.
//
// How: the run writes a new file under a temporary name beside the target (".NAME.XXXXXX" in
// the same directory, with as much of NAME as fits the directory's longest name; beside the
// file a symbolic link points to, so that the link stays, and for a link that points nowhere,
// beside the name it points to), and commit() gives it the input's permission bits and times,
// flushes it to storage and renames it over the target in one step. Until then SIGINT, SIGTERM
// and SIGHUP remove the temporary file (see signals.h), and so does an end without commit(). A
// kill leaves at most the temporary file, never a changed target. The new file never takes the
// set-user-id, set-group-id or sticky bit of the file it replaces.
//
// Where no file can be made beside the target (a directory without write permission), a new
// output is made under its own name, as the run's own file that it removes when it does not
// finish well; an existing file is refused before it is touched (create() throws a Refusal
// that says why), since written in place it could not survive such a run. The outputs that are
// no regular files of their own (a device such as /dev/null, a FIFO, the process's standard
// output in any spelling: "-", /dev/stdout, or the name of the file it is redirected to) are
// written in place as they come, and stay as written.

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

// Whether the name denotes the file that the process's standard output is (same device and
// inode), such as /dev/stdout or /proc/self/fd/1, or a file that standard output is
// redirected to.
bool isStandardOutput(const std::string& name);

class OutputFile {
 public:
  OutputFile() = default;
  // Without commit(): removes the temporary file, or a regular file written in place.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Opens the output for writing raw bytes; the stream is not open when that fails. An
  // existing file that cannot be replaced safely is a Refusal.
  std::unique_ptr<OutputStream> create(const std::string& name);
  // The run has finished well and closed its stream: the output gets the input's attributes
  // (a failure there is a warning on the console) and takes the target's place. False when
  // the file cannot be flushed or renamed (the target then stays as it was).
  bool commit(const InputAttributes& input, Console& console);
  // The run has not finished well: removes the file that this run made. True when such a file
  // was made and is gone now; false when the output was written in place (it stays as written),
  // or was never made.
  bool discard();

 private:
  std::string target_;    // the name the output ends under (a symbolic link's target)
  std::string written_;   // the name written to: a temporary one, or target_ in place
  bool regular_ = false;  // written_ is a regular file of this run's own
  int descriptor_ = -1;   // that file, open beyond the run's close for its attributes
  bool committed_ = false;
  WatchedFile watched_{};
};

}  // namespace tavik
