/*
 * Turns a command line into compressing, restoring, testing or listing runs over the library's
 * streaming calls. The arguments are folded into one Settings object first; then the named inputs
 * are worked through in order, and a failure with one lets the next go on. The library pulls its
 * bytes from a Source and pushes its results into a Sink through two callbacks, which also keep
 * byte counts and errno values, since the ratio line and the failure messages are made after the
 * library has returned. Messages collects the exit status over the whole run.
 */
#include "tvk/tvk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/console.h"
#include "app/memory_limit.h"
#include "app/output_file.h"
#include "common/byte_stream.h"
#include "common/error.h"
#include "common/processors.h"
#include "container/limits.h"
#include "container/listing.h"
#include "container/run.h"
#include "tavik.h"

namespace tavik {

namespace {

constexpr const char* kDefaultSuffix = ".tvk";
// Suffixes that -d also takes off: the files of `tavik e` are named so in its examples.
constexpr const char* kOtherSuffix = ".tk";
// Bounds the digit options: applyFlag takes '1' to '0' + kMaxLevel as a level.
constexpr int kMaxLevel = 9;
constexpr uint64_t kMiB = uint64_t{1} << 20;

// The text repeats kDefaultSuffix and the range up to kMaxLevel in words, so a change of either
// constant needs a change here too.
constexpr const char* kHelp[] = {
    "Usage: tvk [OPTION]... [FILE]...\n",
    "Compress each FILE to FILE.tvk, or restore it (-d); inputs are kept.\n",
    "With no FILE, or when FILE is -, read standard input and write standard output.\n",
    "\n",
    "  -z, --compress      compress (the default)\n",
    "  -d, --decompress    decompress (also: untvk; tvkcat is tvk -dc)\n",
    "  -c, --stdout        write to standard output, keep the input files\n",
    "  -k, --keep          keep the input files (the default)\n",
    "      --rm            remove each input file once its output is complete\n",
    "  -f, --force         replace existing outputs; read or write compressed data on a\n",
    "                      terminal; compress files that have the suffix already\n",
    "  -t, --test          test compressed files: decode them, write nothing\n",
    "  -l, --list          list compressed files: sizes and ratio\n",
    "  -q, --quiet         no warnings\n",
    "  -v, --verbose       each file's ratio and sizes; progress on a terminal\n",
    "  -1 .. -9            preset strength, fastest to strongest (default: the settings of\n",
    "                      tavik e, order 5 with a 20 MB model)\n",
    "      --fast, --best  -1 and -9\n",
    "  -T, --threads=N     use N threads, 0: every processor (default: every processor, as\n",
    "                      memory allows)\n",
    "  -M, --memlimit=SIZE decode with at most SIZE of memory (bytes, or with K, M, G;\n",
    "                      0: no limit; default: a quarter of the physical memory)\n",
    "  -S, --suffix=.SUF   use the suffix .SUF instead of .tvk\n",
    "  -h, --help          print this help\n",
    "  -V, --version       print the version\n",
    "\n",
    "Short options combine (-dc, -9T4); -- ends the options.\n",
    "Exit status: 0 done, 1 an error, 2 a warning (a file skipped).\n",
    "The files are those of `tavik e - -`; tavik d restores them, and tvk -d restores tavik's.\n",
};

enum class Mode { kCompress, kDecompress, kTest, kList };

// Filled by parseArguments and read-only afterwards. The number fields keep "not given" apart from
// a given 0, because 0 has a meaning of its own for threads and for the memory limit.
struct Settings {
  Mode mode = Mode::kCompress;
  bool toStdout = false;
  bool force = false;
  bool removeInput = false;
  int verbosity = 1;         // 0: -q, 1: errors and warnings, 2 and more: -v
  int level = 0;             // 0: tavik e's settings
  int threads = -1;          // -1: the default
  int64_t memoryLimit = -1;  // bytes, -1: the default, 0: none
  std::string suffix = kDefaultSuffix;
  std::vector<std::string> files;
};

// The run's exit status and its messages.
class Messages {
 public:
  // Keeps a reference, so the settings must outlive this object; their verbosity is looked up at
  // each warning.
  explicit Messages(const Settings& settings) : settings_(settings) {}

  // Printed even with -q. Status 1 replaces a 2 left by an earlier warning. In the format
  // attribute the implicit object counts as argument 1, which makes the format string number 3.
  [[gnu::format(printf, 3, 4)]] void error(const std::string& name, const char* format, ...) {
    status_ = 1;
    va_list args;
    va_start(args, format);
    print(name, format, args);
    va_end(args);
  }
  [[gnu::format(printf, 3, 4)]] void warning(const std::string& name, const char* format, ...) {
    // A warning does not lower an earlier error's 1 to 2. The status is set before the verbosity
    // check, so with -q a skipped file still shows in the exit status.
    if (status_ == 0) status_ = 2;
    if (settings_.verbosity == 0) return;
    va_list args;
    va_start(args, format);
    print(name, format, args);
    va_end(args);
  }
  int status() const { return status_; }
  void fail() { status_ = 1; }

 private:
  static void print(const std::string& name, const char* format, va_list args) {
    std::fputs("tvk: ", stderr);
    // Messages about the run itself, such as the terminal checks, pass an empty name and get no
    // second prefix.
    if (!name.empty()) std::fprintf(stderr, "%s: ", name.c_str());
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
  }

  const Settings& settings_;
  int status_ = 0;
};

// The length comparison comes first because the subtraction is unsigned and would wrap for a text
// shorter than the ending.
bool endsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// A path without a slash is returned whole, and one ending in a slash gives an empty name. The
// result points into the argument's characters and is valid as long as they are.
std::string_view baseName(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The name of a compressed file without its suffix, or empty when it has none that -d knows
// (or is nothing but a suffix).
std::string restoredName(const std::string& name, const Settings& settings) {
  // The suffix in force is tried before the fixed one. With -S .x, "a.x" and "a.tk" both give "a",
  // while "a.tvk" is then unknown.
  for (std::string_view suffix :
       {std::string_view(settings.suffix), std::string_view(kOtherSuffix)}) {
    // The size is compared on the last path component: "dir/.tvk" has a base name of 4 characters,
    // no longer than the suffix, so it is refused rather than restored to "dir/".
    if (!suffix.empty() && endsWith(name, suffix) && baseName(name).size() > suffix.size())
      return name.substr(0, name.size() - suffix.size());
  }
  return {};
}

// An input: a file opened by name, or standard input; bytes peeked at its start are handed out
// again first.
struct Source {
  std::string name;  // as messages show it
  std::FILE* file = nullptr;
  bool standard = false;
  uint64_t length = 0;  // a regular file's length, else 0
  InputAttributes attributes;
  std::vector<uint8_t> peeked;
  size_t peekedPos = 0;
  // Bytes handed out by readSource. Peeked bytes count when they are handed out, not when they are
  // peeked, so none counts twice.
  uint64_t bytesRead = 0;
  // The errno value of a failed read, 0 while there was none; reportFailure turns it into text.
  int error = 0;

  Source() = default;
  // The object owns its FILE, and a copy would close it a second time.
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;
  ~Source() {
    // Standard input is left open, since this object did not open it.
    if (file != nullptr && !standard) std::fclose(file);
  }
};

// The library's read callback: returns the number of bytes delivered, 0 at the end of the input
// and -1 on an error. A call that hands out peeked bytes does not go on to the file, so it may
// deliver fewer than asked: with 4 peeked bytes and a request for 65536, the first call returns 4.
ptrdiff_t readSource(void* user, void* buffer, size_t size) {
  Source& source = *static_cast<Source*>(user);
  size_t got = 0;
  if (source.peekedPos < source.peeked.size()) {
    got = std::min(size, source.peeked.size() - source.peekedPos);
    std::memcpy(buffer, source.peeked.data() + source.peekedPos, got);
    source.peekedPos += got;
  } else {
    got = std::fread(buffer, 1, size, source.file);
    // Bytes that arrived before a read error are delivered first; the error is reported by a call
    // that gets nothing. A result of 0 without the error flag is the end of the input.
    if (got == 0 && std::ferror(source.file)) {
      source.error = errno != 0 ? errno : EIO;
      return -1;
    }
  }
  source.bytesRead += got;
  return static_cast<ptrdiff_t>(got);
}

// Reads up to n bytes from the start of the source and keeps them for readSource.
const std::vector<uint8_t>& peek(Source& source, size_t n) {
  // Replaces what was peeked before and leaves peekedPos alone, so this must run at most once per
  // source and before the first readSource.
  source.peeked.resize(n);
  size_t got = 0;
  while (got < n) {
    const size_t part = std::fread(source.peeked.data() + got, 1, n - got, source.file);
    if (part == 0) break;
    got += part;
  }
  if (got < n && std::ferror(source.file)) source.error = errno != 0 ? errno : EIO;
  // A shorter input leaves fewer than n bytes. Trimming keeps readSource from handing out the zero
  // bytes that resize put behind them.
  source.peeked.resize(got);
  return source.peeked;
}

// Whether the bytes begin as a single stream or a block container does (the library's
// decision: a start cut inside a signature is none either).
bool looksCompressed(const std::vector<uint8_t>& start) {
  return signatureStatus(start) == Status::kOk;
}

// Opens a named input; false (after its message) when it cannot be read or is skipped.
bool openSource(const std::string& name, const Settings& settings, Source& source,
                Messages& messages) {
  source.name = name;
  // Length and attributes keep their defaults for standard input, so progress is shown in MiB even
  // when it is redirected from a file.
  if (name == "-") {
    source.name = "(stdin)";
    source.file = stdin;
    source.standard = true;
    return true;
  }
  // Not blocking, so that a FIFO without a writer opens at once (it then waits in read()).
  const int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // The error text is taken before anything else runs; in the branches below it comes before
    // close() as well, which may change errno.
    messages.error(name, "%s", std::strerror(errno));
    return false;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    messages.error(name, "%s", std::strerror(errno));
    close(fd);
    return false;
  }
  // Opening a directory for reading succeeds, so it has to be recognized from its file type here.
  // errno is not set in this case, hence the fixed EISDIR.
  if (S_ISDIR(info.st_mode)) {
    messages.warning(name, "%s -- ignored", std::strerror(EISDIR));
    close(fd);
    return false;
  }
  // Devices and FIFOs are skipped when a named output would be written beside them. With standard
  // output, a test or a listing there is no such output, and they are read without -f.
  if (!S_ISREG(info.st_mode) && !settings.force && !settings.toStdout &&
      settings.mode != Mode::kTest && settings.mode != Mode::kList) {
    messages.warning(name, "not a regular file -- ignored (-f or -c reads it)");
    close(fd);
    return false;
  }
  // Reads must block again: on a FIFO whose writer has nothing ready yet, a nonblocking read would
  // fail with EAGAIN and look like a read error.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // From here on the descriptor belongs to source.file and is closed by the Source destructor;
  // before this, each failing path closes it by hand.
  source.file = fdopen(fd, "rb");
  if (source.file == nullptr) {
    messages.error(name, "%s", std::strerror(errno));
    close(fd);
    return false;
  }
  source.attributes = attributesOf(source.file);
  if (S_ISREG(info.st_mode)) source.length = static_cast<uint64_t>(info.st_size);
  return true;
}

// Where a run's bytes go: a file being written, standard output, or nowhere (a test).
struct Sink {
  std::string name;
  std::FILE* file = nullptr;  // nullptr: counted and dropped
  // Also counted when the bytes are dropped, as in a test.
  uint64_t bytesWritten = 0;
  int error = 0;
};

// The library's write callback: 0 for success, nonzero for a failure. A short write counts as a
// failure, and its errno is kept at once because later calls may overwrite it.
int writeSink(void* user, const void* data, size_t size) {
  Sink& sink = *static_cast<Sink*>(user);
  if (sink.file != nullptr && std::fwrite(data, 1, size, sink.file) != size) {
    sink.error = errno != 0 ? errno : EIO;
    return 1;
  }
  sink.bytesWritten += size;
  return 0;
}

// The progress line, on standard error when it is a terminal and -v is given: the share of
// the input read, or the MiB read where its length is not known.
struct Progress {
  const Source* source = nullptr;
  // Starts at -1 so that the first value, even 0, differs from it and is drawn.
  int shown = -1;
  bool drawn = false;
};

// The library's own figures are ignored; the value comes from what readSource has handed out. 300
// of 1200 bytes give 300 * 100 / 1200 = 25.
int showProgress(void* user, double, uint64_t) {
  Progress& progress = *static_cast<Progress*>(user);
  const Source& source = *progress.source;
  const int value =
      source.length > 0
          ? static_cast<int>(std::min<uint64_t>(100, source.bytesRead * 100 / source.length))
          : static_cast<int>(source.bytesRead / kMiB);
  // The callback may come far more often than the value changes, so a line is written for a new
  // whole number alone.
  if (value == progress.shown) return 0;
  progress.shown = value;
  progress.drawn = true;
  if (source.length > 0)
    std::fprintf(stderr, "\r%s: %3d%%", source.name.c_str(), value);
  else
    std::fprintf(stderr, "\r%s: %d MiB", source.name.c_str(), value);
  std::fflush(stderr);
  return 0;
}

// Overwrites the line with blanks so that the next message starts on an empty one. The 16 extra
// columns fit the longer form: ": " is 2, a number up to 10 digits, and " MiB" is 4. Without a
// drawn line it does nothing, which keeps escape-free output for runs without -v.
void clearProgress(Progress& progress) {
  if (!progress.drawn) return;
  std::fprintf(stderr, "\r%*s\r", static_cast<int>(progress.source->name.size()) + 16, "");
  progress.drawn = false;
}

// A given 0 counts as a limit of its own, namely none, and does not fall back to the default.
uint64_t memoryLimitBytes(const Settings& settings) {
  return settings.memoryLimit >= 0 ? static_cast<uint64_t>(settings.memoryLimit)
                                   : defaultMemoryLimit();
}

// Whole MiB, rounded down, as the library option takes it. Since 0 means no limit, a small limit
// must not round to it: -M 500K is 512000 bytes, which divides to 0 and is raised to 1.
int memoryLimitMb(const Settings& settings) {
  const uint64_t bytes = memoryLimitBytes(settings);
  if (bytes == 0) return 0;
  return static_cast<int>(std::clamp<uint64_t>(bytes / kMiB, 1, INT32_MAX));
}

// Compression threads: -T's number (0: every processor this process may run on), or by
// default every processor, as many as the memory limit holds, and no more than the input has
// blocks. A compressing thread holds what a decoding one holds at the most: the largest model
// and up to two blocks with their compressed forms.
int compressionThreads(const Settings& settings, const Source& source) {
  // A number given with -T is used as it is, without regard to memory or input size; -T0 likewise
  // skips both of the limits below.
  if (settings.threads > 0) return settings.threads;
  int threads = std::min(processorCount(), kMaxThreads);
  if (settings.threads == 0) return threads;
  // The planning for decoding is reused with a made-up file of default block size and largest
  // model, which stands for the most a thread can need.
  const DecodingFile planned{kDefaultBlockSize, kLargestModelMb, 0};
  // At least one thread remains, however small the memory limit is.
  threads = std::max(1, planDecoding(memoryLimitBytes(settings), planned, threads).threads);
  if (source.attributes.regular) {
    // Rounds up, so an input one byte longer than a block counts as 2 blocks; an empty file counts
    // as 1, which keeps the thread count above zero.
    const uint64_t blocks =
        std::max<uint64_t>(1, (source.length + kDefaultBlockSize - 1) / kDefaultBlockSize);
    threads = static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(threads), blocks));
  }
  return threads;
}

// The message of a run the library ended with `status`.
void reportFailure(tavik_status status, const Source& source, const Sink& sink,
                   const Settings& settings, Messages& messages) {
  switch (status) {
    case TAVIK_READ_FAILED:
      // EIO stands in when the callback recorded no errno value, so the message does not read as a
      // success.
      messages.error(source.name, "%s", std::strerror(source.error != 0 ? source.error : EIO));
      break;
    case TAVIK_WRITE_FAILED:
      messages.error(sink.name, "%s", std::strerror(sink.error != 0 ? sink.error : EIO));
      break;
    case TAVIK_MEMORY_LIMIT:
      messages.error(source.name,
                     "needs more memory to decode than the limit of %d MiB (-M sets it)",
                     memoryLimitMb(settings));
      break;
    default: messages.error(source.name, "%s", tavik_status_text(status)); break;
  }
}

void printRatio(const Source& source, const Sink& sink, const std::string& outputName,
                bool compressing) {
  // Which side is the original depends on the direction: when restoring, the bytes written are the
  // original and the bytes read the compressed form. The sizes are then printed as read =>
  // written, while the ratio is compressed to original both ways.
  const uint64_t original = compressing ? source.bytesRead : sink.bytesWritten;
  const uint64_t compressed = compressing ? sink.bytesWritten : source.bytesRead;
  // The divisor is at least 1 because an empty original still has a compressed form with some
  // bytes. 250 bytes from 1000 give 25.00%.
  const double ratio = static_cast<double>(compressed) * 100.0 /
                       static_cast<double>(std::max<uint64_t>(1, original));
  std::fprintf(stderr, "%s: %6.2f%% (%" PRIu64 " => %" PRIu64 " bytes, %s)\n", source.name.c_str(),
               ratio, compressing ? original : compressed, compressing ? compressed : original,
               outputName.c_str());
}

// The output file for a named input: empty when there is none to write (a message is given).
std::string outputNameFor(const std::string& name, const Settings& settings, Messages& messages) {
  if (settings.mode == Mode::kCompress) {
    // With -f the suffix is added once more: "a.tvk" becomes "a.tvk.tvk".
    if (endsWith(name, settings.suffix) && !settings.force) {
      messages.warning(name, "already has %s suffix -- unchanged", settings.suffix.c_str());
      return {};
    }
    return name + settings.suffix;
  }
  std::string restored = restoredName(name, settings);
  if (restored.empty()) messages.warning(name, "unknown suffix -- ignored");
  return restored;
}

// One input, by name ("-": standard input), done as the settings say.
void processFile(const std::string& name, const Settings& settings, Messages& messages) {
  const bool compressing = settings.mode == Mode::kCompress;
  // Standard input has no name to derive an output from, so its result goes to standard output
  // even without -c.
  const bool toStdout = settings.toStdout || name == "-";
  const bool writing = settings.mode != Mode::kTest;
  // Checked before any read, which would otherwise wait for typed input. Compressing typed text is
  // allowed.
  if (name == "-" && !compressing && !settings.force && isatty(STDIN_FILENO)) {
    messages.error("", "compressed data not read from a terminal (-f reads it)");
    return;
  }
  if (writing && toStdout && compressing && !settings.force && isatty(STDOUT_FILENO)) {
    messages.error("", "compressed data not written to a terminal (-f writes it)");
    return;
  }
  std::string outputName = "(stdout)";
  // The name is settled before the input is opened, so a file with an unsuitable suffix is skipped
  // without touching it.
  if (writing && !toStdout) {
    outputName = outputNameFor(name, settings, messages);
    if (outputName.empty()) return;
  }
  Source source;
  if (!openSource(name, settings, source, messages)) return;
  if (!compressing) {
    // The bytes stay in the source and reach the library as the start of its input.
    const std::vector<uint8_t>& start = peek(source, 4);
    if (source.error != 0) {
      messages.error(source.name, "%s", std::strerror(source.error));
      return;
    }
    // Done before the output is created, so an input of another format leaves no output file
    // behind.
    if (!looksCompressed(start)) {
      messages.error(source.name, "not in tvk format");
      return;
    }
  }

  Sink sink;
  sink.name = outputName;
  // Declared before stream, so that on an early return the stream is destroyed first and the
  // output file object after it.
  OutputFile outputFile;
  std::unique_ptr<OutputStream> stream;
  if (writing && toStdout) {
    sink.file = stdout;
  } else if (writing) {
    struct stat existing {};
    // lstat also finds a symbolic link whose target is missing, which counts as an existing
    // output.
    if (lstat(outputName.c_str(), &existing) == 0) {
      struct stat input {};
      // stat follows links here, so device and inode numbers reveal an output name that is a
      // symbolic or hard link to the input. This comes before the -f check: forcing must not
      // replace the input being read.
      if (stat(outputName.c_str(), &existing) == 0 && fstat(fileno(source.file), &input) == 0 &&
          existing.st_dev == input.st_dev && existing.st_ino == input.st_ino) {
        messages.error(outputName, "is the input file");
        return;
      }
      if (!settings.force) {
        messages.warning(outputName, "already exists; not overwritten (-f replaces it)");
        return;
      }
    }
    // Cleared so that a value left by an earlier call, such as the lstat above, is not reported as
    // the reason; EACCES stands in when the attempt sets none.
    errno = 0;
    stream = outputFile.create(outputName);
    if (!stream->isOpen() || stream->file() == nullptr) {
      messages.error(outputName, "%s", std::strerror(errno != 0 ? errno : EACCES));
      return;
    }
    sink.file = stream->file();
  }

  tavik_options options;
  tavik_options_init(&options);
  Progress progress;
  progress.source = &source;
  if (settings.verbosity >= 2 && isatty(STDERR_FILENO)) {
    options.progress = showProgress;
    options.progress_user = &progress;
  }
  tavik_status status = TAVIK_OK;
  if (compressing) {
    options.level = settings.level;
    options.threads = compressionThreads(settings, source);
    status = tavik_stream_compress(readSource, &source, &options, writeSink, &sink);
  } else {
    // Without -T this asks for all processors and passes the memory limit on to the library,
    // whereas the compressing branch works the limit into the thread count itself.
    options.threads =
        settings.threads > 0 ? settings.threads : std::min(processorCount(), kMaxThreads);
    options.memory_limit_mb = memoryLimitMb(settings);
    status = tavik_stream_decompress(readSource, &source, &options, writeSink, &sink);
  }
  // Must come before any message, or the message would start in the middle of the progress line.
  clearProgress(progress);
  // Buffered bytes may meet a full disk at this point and not earlier, after the library has
  // already reported success. In a test sink.file is null and there is nothing to flush.
  if (status == TAVIK_OK && sink.file != nullptr && std::fflush(sink.file) != 0) {
    sink.error = errno;
    status = TAVIK_WRITE_FAILED;
  }
  if (status != TAVIK_OK) {
    reportFailure(status, source, sink, settings, messages);
    return;  // the output file, if any, goes with outputFile
  }
  if (stream) {
    // Closing the stream ends the FILE that this pointer refers to.
    sink.file = nullptr;
    try {
      stream->close();
    } catch (const Error&) {
      messages.error(outputName, "%s", std::strerror(errno != 0 ? errno : EIO));
      return;
    }
    Console console(stderr);
    // Reached after a successful close, so the output is committed with its bytes complete. The
    // input's attributes were read when it was opened.
    if (!outputFile.commit(source.attributes, console)) {
      messages.error(outputName, "%s", std::strerror(errno != 0 ? errno : EIO));
      return;
    }
  }
  if (settings.verbosity >= 2) {
    if (writing)
      printRatio(source, sink, outputName, compressing);
    else
      std::fprintf(stderr, "%s: OK\n", source.name.c_str());
  }
  // stream is set when a named output was written, and every failure has returned by now, so the
  // input is removed last and after the commit. With standard output or a test it stays, even with
  // --rm.
  if (settings.removeInput && stream && !source.standard && unlink(name.c_str()) != 0)
    messages.error(name, "%s", std::strerror(errno));
}

// -l: one line per file, and a total line for several.
void listFiles(const Settings& settings, Messages& messages) {
  std::printf("  compressed  uncompressed   ratio  uncompressed_name\n");
  Workspace workspace;
  uint64_t totalCompressed = 0;
  uint64_t totalOriginal = 0;
  int listed = 0;
  // An empty original divides by 1: 20 compressed bytes show as 2000.0%.
  const auto line = [](uint64_t compressed, uint64_t original, const std::string& name) {
    const double ratio = static_cast<double>(compressed) * 100.0 /
                         static_cast<double>(std::max<uint64_t>(1, original));
    std::printf("%12" PRIu64 "  %12" PRIu64 "  %5.1f%%  %s\n", compressed, original, ratio,
                name.c_str());
  };
  for (const std::string& name : settings.files) {
    Source source;
    if (!openSource(name, settings, source, messages)) continue;
    const std::vector<uint8_t>& start = peek(source, 4);
    if (!looksCompressed(start)) {
      // A read error also leaves too few bytes for a signature, so it is told apart from a wrong
      // format here.
      if (source.error != 0)
        messages.error(source.name, "%s", std::strerror(source.error));
      else
        messages.error(source.name, "not in tvk format");
      continue;
    }
    InputStream input(readSource, &source);
    Listing listing;
    // An exception is turned into a status, so one damaged file gets its message and the loop goes
    // on with the next.
    try {
      listing = listCompressed(input, workspace);
    } catch (const Error& error) {
      listing.status = error.status();
    }
    if (listing.status != Status::kOk) {
      // The cast relies on the internal status values and the public ones having the same numbers.
      // Nothing is written in a listing, so an empty Sink serves.
      reportFailure(static_cast<tavik_status>(listing.status), source, Sink{}, settings, messages);
      continue;
    }
    uint64_t compressed = 0;
    uint64_t original = 0;
    // A file may hold several parts; its line shows their sums.
    for (const ListedPart& part : listing.parts) {
      compressed += part.compressedLength;
      original += part.originalLength;
    }
    std::string restored = source.standard ? "(stdout)" : restoredName(name, settings);
    // A name without a known suffix is listed as it stands.
    line(compressed, original, restored.empty() ? name : restored);
    totalCompressed += compressed;
    totalOriginal += original;
    ++listed;
  }
  // Files that failed are in neither the totals nor this count, so one good file among several
  // gets no total line.
  if (listed > 1) line(totalCompressed, totalOriginal, "(totals)");
  if (std::fflush(stdout) != 0) messages.fail();
}

// A size for -M: a number of bytes, with K, M or G (also KiB, MiB, GiB, KB...: all of 2^10
// steps) after it. -1 when the text is none.
int64_t parseSize(std::string_view text) {
  uint64_t value = 0;
  size_t i = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    if (value > (uint64_t{1} << 50)) return -1;
  }
  if (i == 0) return -1;
  std::string unit(text.substr(i));
  // Uppercased first, so "1GiB" leaves the unit "GIB": 'G' picks the step and "IB" is an accepted
  // rest.
  for (char& c : unit) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  int shift = 0;
  if (!unit.empty()) {
    const size_t at = std::string_view("KMG").find(unit[0]);
    if (at == std::string_view::npos) return -1;
    // K, M and G stand at 0, 1 and 2, giving shifts of 10, 20 and 30: "20m" is 20 << 20 =
    // 20971520. A lone "B" is not in the list and is refused.
    shift = 10 * static_cast<int>(at + 1);
    const std::string rest = unit.substr(1);
    if (!rest.empty() && rest != "B" && rest != "IB") return -1;
  }
  return static_cast<int64_t>(value << shift);
}

// A number of threads for -T: 0..64, or -1.
int parseThreads(std::string_view text) {
  // At most three digits keep the value at 999 or less, so it cannot overflow; "064" is accepted
  // as 64.
  if (text.empty() || text.size() > 3) return -1;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value <= 64 ? value : -1;
}

// Carries no text, because usageError has printed it before throwing.
class UsageError {};

// Does not return. Callers depend on that: after an unknown long option the code goes on to
// dereference the entry it looked up. The format must hold exactly one %s.
void usageError(const char* format, const std::string& what) {
  std::fputs("tvk: ", stderr);
  std::fprintf(stderr, format, what.c_str());
  std::fputs("\nTry 'tvk --help' for more information.\n", stderr);
  throw UsageError();
}

enum class Info { kNone, kShowHelp, kShowVersion };

// An option that takes a value (-T, -M, -S, or their long names).
void applyValue(char option, const std::string& value, Settings& settings) {
  switch (option) {
    case 'T': {
      const int threads = parseThreads(value);
      if (threads < 0) usageError("invalid number of threads: '%s' (0..64)", value);
      // Ties the 64 in parseThreads and in the message to the library's limit; a changed limit
      // stops the build here.
      static_assert(kMaxThreads == 64);
      settings.threads = threads;
      break;
    }
    case 'M': {
      const int64_t bytes = parseSize(value);
      if (bytes < 0) usageError("invalid memory limit: '%s'", value);
      settings.memoryLimit = bytes;
      break;
    }
    default:
      // An empty suffix would make the output name equal to the input name, and a slash would move
      // the output into another directory. A leading dot is not required.
      if (value.empty() || value.find('/') != std::string::npos)
        usageError("invalid suffix: '%s'", value);
      settings.suffix = value;
      break;
  }
}

// What the options without a value set besides Settings.
struct Flags {
  // Test and list are noted here and applied after all arguments, so a later -d or -z does not
  // undo them.
  bool test = false;
  bool list = false;
  Info info = Info::kNone;
};

// An option without a value, by its short letter; false for a letter that is none.
bool applyFlag(char c, Settings& settings, Flags& flags) {
  switch (c) {
    case 'z': settings.mode = Mode::kCompress; break;
    case 'd': settings.mode = Mode::kDecompress; break;
    case 'c': settings.toStdout = true; break;
    case 'k': settings.removeInput = false; break;
    case 'f': settings.force = true; break;
    case 't': flags.test = true; break;
    case 'l': flags.list = true; break;
    case 'q': settings.verbosity = 0; break;
    // Counts up from 1 even after -q: -v gives 2, -vv gives 3 and -qv gives 2, while -vq ends at
    // 0.
    case 'v': settings.verbosity = std::max(settings.verbosity, 1) + 1; break;
    case 'h': flags.info = Info::kShowHelp; break;
    case 'V':
      // Help wins over the version in either order.
      if (flags.info == Info::kNone) flags.info = Info::kShowVersion;
      break;
    default:
      if (c < '1' || c > '0' + kMaxLevel) return false;
      settings.level = c - '0';
      break;
  }
  return true;
}

// The program name sets starting values that options may still change: untvk -z compresses. Among
// repeated or opposed options the later one holds, as with --rm and -k, apart from the flags kept
// in Flags.
Info parseArguments(int argc, const char* const* argv, Settings& settings) {
  const std::string_view program = baseName(argv[0] != nullptr ? argv[0] : "tvk");
  if (program == "untvk") settings.mode = Mode::kDecompress;
  if (program == "tvkcat") {
    settings.mode = Mode::kDecompress;
    settings.toStdout = true;
  }
  Flags flags;
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // A lone "-" is an input even before "--". An empty argument also lands here, because its
    // first character reads as the terminator.
    if (!options || arg == "-" || arg[0] != '-') {
      settings.files.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options = false;
      continue;
    }
    if (arg.starts_with("--")) {
      const size_t equals = arg.find('=');
      // For "--threads=4" the equals sign is at 9, so the key is the 7 characters from 2 on,
      // "threads". Without a sign the key runs to the end.
      const std::string key =
          arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
      struct Long {
        const char* name;
        char option;  // a short option of the same effect, or a mark of its own
      };
      static constexpr Long kLong[] = {
          {"compress", 'z'},  {"decompress", 'd'}, {"uncompress", 'd'}, {"stdout", 'c'},
          {"to-stdout", 'c'}, {"keep", 'k'},       {"rm", 'r'},         {"force", 'f'},
          {"test", 't'},      {"list", 'l'},       {"quiet", 'q'},      {"verbose", 'v'},
          {"fast", '1'},      {"best", '9'},       {"threads", 'T'},    {"memlimit", 'M'},
          {"memory", 'M'},    {"suffix", 'S'},     {"help", 'h'},       {"version", 'V'},
      };
      const Long* found = nullptr;
      // Names must match in full; abbreviations are not recognized.
      for (const Long& entry : kLong)
        if (key == entry.name) found = &entry;
      if (found == nullptr) usageError("unrecognized option '%s'", arg);
      const bool takesValue = found->option == 'T' || found->option == 'M' || found->option == 'S';
      if (takesValue) {
        std::string value;
        if (equals != std::string::npos) {
          value = arg.substr(equals + 1);
        } else if (i + 1 < argc) {
          // The next argument is taken whatever it looks like, even when it begins with a dash.
          value = argv[++i];
        } else {
          usageError("option '%s' requires an argument", arg);
        }
        applyValue(found->option, value, settings);
        continue;
      }
      if (equals != std::string::npos) usageError("option '%s' doesn't allow an argument", arg);
      // Handled here because applyFlag knows no 'r': the removal has a long name and no short
      // letter.
      if (found->option == 'r')
        settings.removeInput = true;
      else
        applyFlag(found->option, settings, flags);
      continue;
    }
    for (size_t at = 1; at < arg.size(); ++at) {
      const char c = arg[at];
      if (c == 'T' || c == 'M' || c == 'S') {
        // The rest of the cluster is the value: in -9T4 the 9 sets the level and T takes "4". The
        // loop ends there, since no letters are left to read as options.
        std::string value = arg.substr(at + 1);
        if (value.empty()) {
          if (i + 1 >= argc) usageError("option requires an argument -- '%s'", std::string(1, c));
          value = argv[++i];
        }
        applyValue(c, value, settings);
        break;
      }
      if (!applyFlag(c, settings, flags)) usageError("invalid option -- '%s'", std::string(1, c));
    }
  }
  // List wins when both list and test were given.
  if (flags.list)
    settings.mode = Mode::kList;
  else if (flags.test)
    settings.mode = Mode::kTest;
  if (settings.files.empty()) settings.files.emplace_back("-");
  return flags.info;
}

}  // namespace

int runTvk(int argc, const char* const* argv) {
  Settings settings;
  Info info = Info::kNone;
  try {
    // Parsing covers the whole line before anything runs, so a mistake in the last argument stops
    // the run before the first file is touched.
    info = parseArguments(argc, argv, settings);
  } catch (const UsageError&) {
    return 1;
  }
  if (info == Info::kShowHelp) {
    for (const char* line : kHelp) std::fputs(line, stdout);
    // The flush brings out a failed write, such as to a full disk, so that it can show in the exit
    // status.
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (info == Info::kShowVersion) {
    std::printf("tvk %s\n", tavik_version());
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  Messages messages(settings);
  if (settings.mode == Mode::kList) {
    listFiles(settings, messages);
    return messages.status();
  }
  for (const std::string& name : settings.files) processFile(name, settings, messages);
  if (std::fflush(stdout) != 0) messages.fail();
  return messages.status();
}

}  // namespace tavik
