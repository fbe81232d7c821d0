#include "app/cli.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "app/help.h"
#include "app/list_command.h"
#include "app/memory_limit.h"
#include "app/output_file.h"
#include "app/refusal.h"
#include "app/report.h"
#include "app/streams.h"
#include "app/switches.h"
#include "app/test_command.h"
#include "codec/options.h"
#include "common/byte_stream.h"
#include "common/error.h"
#include "container/run.h"

namespace tavik {

namespace {

constexpr const char* kNoTerminal = "Compressed data is not written to a terminal";
constexpr const char* kNoTerminalInput = "Compressed data is not read from a terminal";

constexpr const char* kBanner =
    "- TAVIK v1.00b1+ Not so fast PPM compressor   // SEE'text was enhanced for TOLVEK\n"
    "- Written by the tavik developers; free to use, no warranty\n\n";

// -Ln's limit in bytes, or the default (0: none).
uint64_t memoryLimitOf(int limitMb) {
  return limitMb >= 0 ? static_cast<uint64_t>(limitMb) << 20 : defaultMemoryLimit();
}

bool sameFile(const std::string& inputName, const std::string& outputName) {
  if (isStandardStream(inputName) || isStandardStream(outputName)) {
    if (inputName == outputName) return false;  // standard input and standard output
    // A named file that is also the standard stream on the other side (tavik e - f <f).
    const bool fromStdin = isStandardStream(inputName);
    struct stat named {};
    struct stat standard {};
    return stat((fromStdin ? outputName : inputName).c_str(), &named) == 0 &&
           fstat(fromStdin ? STDIN_FILENO : STDOUT_FILENO, &standard) == 0 &&
           S_ISREG(named.st_mode) && named.st_dev == standard.st_dev &&
           named.st_ino == standard.st_ino;
  }
  std::error_code error;
  return std::filesystem::equivalent(inputName, outputName, error);
}

// Whether the command line of "e" or "d" sends the data to standard output: its output name,
// found as the parser will find it, is "-" or names the file that standard output is.
bool dataToStdout(int argc, const char* const* argv) {
  if (argc < 2 || std::string_view(argv[1]).size() != 1 ||
      std::string_view("eEdD").find(argv[1][0]) == std::string_view::npos)
    return false;
  int arg = 2;
  while (arg < argc && argv[arg][0] == '-' && argv[arg][1] != '\0') ++arg;
  return arg + 1 < argc && (isStandardStream(argv[arg + 1]) || isStandardOutput(argv[arg + 1]));
}

// A command line, parsed.
struct CommandLine {
  Command command = Command::kEncode;
  SwitchSet switches;
  // "t" and "l": the files; "e" and "d": the input's name and, where given, the output's.
  std::vector<std::string> names;
};

// The command letter, switches and names of a command line; refuses one that has no command or
// no names, a switch that the command takes not, and (for "e" and "d") anything after the
// output name but the quiet switch.
CommandLine parseCommandLine(int argc, const char* const* argv) {
  if (argc < 2) throw UsageRefusal();
  const std::string_view letter = argv[1];
  if (letter.size() != 1) throw UsageRefusal();
  CommandLine line;
  // clang-format off
  switch (letter[0]) {
    case 'e': case 'E': line.command = Command::kEncode; break;
    case 'd': case 'D': line.command = Command::kDecode; break;
    case 't': case 'T': line.command = Command::kTest; break;  // in memory, of any number of files
    case 'l': case 'L': line.command = Command::kList; break;  // of any number of files
    default: throw UsageRefusal();
  }
  // clang-format on
  const bool anyNumber = line.command == Command::kTest || line.command == Command::kList;
  const char* const namesRequired =
      anyNumber ? "Input filenames required" : "Input and output filenames required";

  // Switches, up to the first argument that does not begin with "-" or is a lone "-".
  int arg = 2;
  if (arg >= argc) throw Refusal(namesRequired);
  while (argv[arg][0] == '-' && argv[arg][1] != '\0') {
    line.switches.take(argv[arg] + 1, line.command);
    if (++arg >= argc) throw Refusal(namesRequired);
  }
  if (anyNumber) {
    // A quiet switch after the names has done its work in the pre-scan; it names no file.
    for (; arg < argc; ++arg)
      if (!isQuietSwitch(argv[arg])) line.names.emplace_back(argv[arg]);
    return line;
  }
  // Nothing after the output name but the quiet switch (which the pre-scan has taken): a
  // switch or a name there would be ignored, and a file name list (*.txt) would overwrite its
  // second file.
  for (int extra = arg + 2; extra < argc; ++extra)
    if (!isQuietSwitch(argv[extra]))
      throw Refusal("Unexpected argument after the output name: ", argv[extra]);
  line.names.assign(argv + arg, argv + std::min(arg + 2, argc));
  return line;
}

// The files of an "e" or "d" run, once open.
struct RunFiles {
  std::string inputName;
  std::string outputName;
  bool fromPipe = false;  // standard input
  bool toPipe = false;    // standard output
  std::unique_ptr<InputStream> input;
  InputAttributes inputAttributes;
  OutputFile outputFile;
  std::unique_ptr<OutputStream> output;
};

// Opens the files of an "e" or "d" run, or refuses them; starts the clock before the output is
// made.
//
// The input is opened first, and every refusal of it comes before the output is made: a
// refused run never touches an existing output file. A named input is read twice (analysis,
// then coding), and a compressed one at fixed offsets, so it must have a length (InputStream
// opens nothing else); a longer input than one stream can hold, or one whose length is not
// known until it is read, is written in blocks, and only a block container may be that long to
// decode. Standard input ("-") is read front to back, in blocks. A compressed input is checked
// up to its first member before anything else happens. The output is made only after the
// sameness test, so the input is never truncated by its own run; it replaces an existing file
// only when the run has finished well (OutputFile).
void openFiles(const CommandLine& line, RunFiles& files, RunClock& clock) {
  const bool decoding = line.command == Command::kDecode;
  const bool outputNamed = line.names.size() > 1;
  if (!decoding && outputNamed && isStandardStream(line.names[1]) && isatty(STDOUT_FILENO))
    throw Refusal(kNoTerminal);
  if (decoding && isStandardStream(line.names[0]) && isatty(STDIN_FILENO))
    throw Refusal(kNoTerminalInput);

  files.inputName = line.names[0];
  files.fromPipe = isStandardStream(files.inputName);
  files.input = decoding ? openCompressedInput(files.inputName) : openInput(files.inputName);
  if (files.input == nullptr) throw Refusal("Can't open file: ", files.inputName);
  InputStream& input = *files.input;
  files.inputAttributes = attributesOf(input.file());
  if (!outputNamed) throw Refusal("Required utput filename");
  files.outputName = line.names[1];
  if (sameFile(files.inputName, files.outputName))
    throw Refusal("Infile and outfile shouldn't be the same file");
  if (decoding) {
    try {
      if (const Status status = checkCompressedStart(input); status != Status::kOk)
        throw Refusal(runFailureMessage(status, files.inputName, files.outputName));
    } catch (const Error& error) {
      throw Refusal(runFailureMessage(error.status(), files.inputName, files.outputName));
    }
  }
  clock.start();
  files.toPipe = isStandardStream(files.outputName);
  files.output = files.toPipe ? standardOutput() : files.outputFile.create(files.outputName);
  if (!files.output->isOpen()) throw Refusal("Can't open file: ", files.outputName);
  if (!decoding && !files.toPipe && files.output->file() != nullptr &&
      isatty(fileno(files.output->file())))
    throw Refusal(kNoTerminal);
}

// Runs "e" or "d" on the open files: the settings lines, the coding, the output's commit and
// the report. The exit status: 0, or 1 after a CRC mismatch.
int runCoding(const CommandLine& line, RunFiles& files, RunClock& clock, Console& console) {
  const bool decoding = line.command == Command::kDecode;
  Options options;
  BlockOptions blocks;
  line.switches.apply(options, blocks, console);

  const uint64_t memoryLimit = memoryLimitOf(line.switches.limitMb());
  Workspace workspace;
  ConsoleEvents events(console, clock);
  const RunContext run{*files.input, *files.output, workspace, &events};
  RunFigures figures;
  try {
    if (decoding)
      figures = decompressAny(run, blocks.threads, memoryLimit);
    else
      figures = compressAny(run, options, blocks, !files.toPipe);
  } catch (const Error& error) {
    throw Refusal(failureMessage(error, memoryLimit, files.inputName, files.outputName));
  }
  files.output.reset();
  if (files.toPipe && std::fflush(stdout) != 0)
    throw Refusal("Can't write file: ", files.outputName);
  // Restored bytes that fail their check do not take the place of anything.
  if (figures.crcOk && !files.outputFile.commit(files.inputAttributes, console))
    throw Refusal("Can't write file: ", files.outputName);
  if (decoding)
    printDecompressionReport(console, clock.seconds(), figures, !files.fromPipe);
  else
    printCompressionReport(console, clock.seconds(), figures, blocks.utf8Letters);
  if (!figures.crcOk && files.outputFile.discard())
    console.always("Output file not kept: %s\n", files.outputName.c_str());
  return figures.crcOk ? 0 : 1;
}

int runParsed(int argc, const char* const* argv, Console& console) {
  const CommandLine line = parseCommandLine(argc, argv);
  if (line.command == Command::kList) return runList(line.names, console);
  if (line.command == Command::kTest) {
    const int threads = line.switches.threads();
    return runTest(line.names, threads < 0 ? 1 : threadCount(threads),
                   memoryLimitOf(line.switches.limitMb()), console);
  }
  RunClock clock;
  RunFiles files;
  openFiles(line, files, clock);
  return runCoding(line, files, clock, console);
}
}  // namespace

int runProgram(int argc, const char* const* argv, Console& console) {
  if (argc >= 2 && printHelpOrVersion(argv[1], console)) {
    console.flush();
    return 0;
  }
  // Quiet pre-scan over every argument, also those the parser never reaches.
  for (int i = 0; i < argc; ++i) {
    if (isQuietSwitch(argv[i])) {
      console.setQuiet(true);
      break;
    }
  }
  // With the data on standard output, the messages go to standard error.
  if (dataToStdout(argc, argv)) console.setOutput(stderr);
  console.inform("%s", kBanner);

  int status = 1;
  try {
    status = runParsed(argc, argv, console);
  } catch (const UsageRefusal&) {
    printUsage(console);
  } catch (const Refusal& refusal) {
    console.always("%s\n", refusal.what());
  } catch (const std::bad_alloc&) {
    console.always("Not enough memory\n");
  } catch (const Error& error) {
    console.always("%s\n", runFailureMessage(error.status(), "", "").c_str());
  } catch (...) {
    // A thread that cannot be started (std::system_error), or any other failure without a
    // status: a message and exit status 1, never std::terminate.
    console.always("%s\n", runFailureMessage(Status::kInternal, "", "").c_str());
  }
  console.flush();
  return status;
}

}  // namespace tavik
