#include "app/cli.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "app/help.h"
#include "app/output_file.h"
#include "app/refusal.h"
#include "app/report.h"
#include "app/test_command.h"
#include "common/byte_stream.h"
#include "common/error.h"
#include "pipeline/options.h"
#include "pipeline/run.h"

namespace tavik {

namespace {

constexpr const char* kBanner =
    "- TAVIK v1.00b1+ Not so fast PPM compressor   // SEE'text was enhanced for TOLVEK\n"
    "- Written by the tavik developers; free to use, no warranty\n\n";

struct SwitchInfo {
  std::string_view keyword;
  int group;  // switches of one group exclude each other; -1: a group of its own
};

// In table order; the settings lines are printed in this order too (with "da" before the
// text mode switches).
enum SwitchId {
  kSi, kRl3, kRl4, kRld, kE8s, kE8f, kE8d, kIcs, kIcf, kIcd,
  kM10, kM15, kM20, kM25, kM30, kM35, kM40, kM45, kM50,
  kO4, kO5, kO6, kO7, kO8, kO9, kMt0, kMt1, kDa, kU8, kSwitchCount
};

constexpr std::array<SwitchInfo, kSwitchCount> kSwitchTable{{
    {"si", 0},   {"rl3", 1},  {"rl4", 1},  {"rld", 1},  {"e8s", 2},  {"e8f", 2},  {"e8d", 2},
    {"ics", 3},  {"icf", 3},  {"icd", 3},  {"m:10", 4}, {"m:15", 4}, {"m:20", 4}, {"m:25", 4},
    {"m:30", 4}, {"m:35", 4}, {"m:40", 4}, {"m:45", 4}, {"m:50", 4}, {"o4", 5},   {"o5", 5},
    {"o6", 5},   {"o7", 5},   {"o8", 5},   {"o9", 5},   {"mt0", 6},  {"mt1", 6},  {"da", -1},
    {"u8", -1},
}};

std::string toLowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

// A lone "-" names standard input or standard output.
bool isStandardStream(std::string_view name) { return name == "-"; }

// The value of a switch made of `letter` and a decimal number within [low, high], or -1.
int numberSwitch(std::string_view text, char letter, int low, int high) {
  if (text.size() < 2 || text.size() > 4 || text[0] != letter) return -1;
  int value = 0;
  for (char c : text.substr(1)) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value >= low && value <= high ? value : -1;
}

bool sameFile(const std::string& inputName, const std::string& outputName) {
  if (isStandardStream(inputName) || isStandardStream(outputName)) {
    if (inputName == outputName) return false;  // standard input and standard output
    // A named file that is also the standard stream on the other side (tavik e - f <f).
    const bool fromStdin = isStandardStream(inputName);
    struct stat named {}, standard {};
    return stat((fromStdin ? outputName : inputName).c_str(), &named) == 0 &&
           fstat(fromStdin ? STDIN_FILENO : STDOUT_FILENO, &standard) == 0 &&
           S_ISREG(named.st_mode) && named.st_dev == standard.st_dev &&
           named.st_ino == standard.st_ino;
  }
  if (toLowerAscii(inputName) == toLowerAscii(outputName)) return true;
  std::error_code error;
  return std::filesystem::equivalent(inputName, outputName, error);
}

// Sets the option of a given switch and prints its line. (One line per switch, as in the table.)
// clang-format off
void applySwitch(int id, Options& o, Console& console) {
  switch (id) {
    case kRl3: o.rleThreshold = 3; console.inform("Using RLE threshold=3\n"); break;
    case kRl4: o.rleThreshold = 4; console.inform("Using RLE threshold=4\n"); break;
    case kRld: o.rleThreshold = 0; console.inform("RLE off\n"); break;
    case kE8s: console.inform("Using E8 coding\n"); break;
    case kE8f: o.e8 = 'f'; console.inform("Using forced E8 coding\n"); break;
    case kE8d: o.e8 = 'd'; console.inform("E8 coding off\n"); break;
    case kIcs: console.inform("Using interleaved coding\n"); break;
    case kIcf: o.interleaved = 'f'; console.inform("Using forced interleaved coding\n"); break;
    case kIcd: o.interleaved = 'd'; console.inform("Interleaved coding off\n"); break;
    case kO4: case kO5: case kO6: case kO7:
      o.order = id - kO4 + 4;
      console.inform("Using order-%d PPM model\n", o.order);
      break;
    case kO8: case kO9:
      o.order = id - kO4 + 4;
      console.inform("Using pseudo order-%d PPM model\n", o.order);
      break;
    case kMt0: case kMt1:
      o.textVariant = id - kMt0;
      console.inform("Using text mode %d compression\n", o.textVariant);
      break;
    case kDa:
      o.analysis = false;
      console.inform("File analysis disabled\n");
      break;
    default:
      if (id >= kM10 && id <= kM50) o.memoryMb = 10 + 5 * (id - kM10);
      break;
  }
}
// clang-format on

ptrdiff_t readStdin(void*, void* buffer, size_t size) {
  const size_t got = std::fread(buffer, 1, size, stdin);
  return got == 0 && std::ferror(stdin) ? -1 : static_cast<ptrdiff_t>(got);
}

int writeStdout(void*, const void* data, size_t size) {
  return std::fwrite(data, 1, size, stdout) == size ? 0 : 1;
}

// Whether the command line sends the data to standard output: its output name, found as the
// parser will find it, is "-".
bool dataToStdout(int argc, const char* const* argv) {
  int arg = 2;
  while (arg < argc && argv[arg][0] == '-' && argv[arg][1] != '\0') ++arg;
  return arg + 1 < argc && isStandardStream(argv[arg + 1]);
}

int runParsed(int argc, const char* const* argv, Console& console) {
  // Command letter.
  if (argc < 2) throw UsageRefusal();
  std::string_view command = argv[1];
  if (command.size() != 1) throw UsageRefusal();
  bool decoding = false;
  bool testing = false;  // decoding in memory, of any number of files
  // clang-format off
  switch (command[0]) {
    case 'e': case 'E': break;
    case 'd': case 'D': decoding = true; break;
    case 't': case 'T': testing = true; break;
    default: throw UsageRefusal();
  }
  // clang-format on
  const char* const namesRequired =
      testing ? "Input filenames required" : "Input and output filenames required";

  int arg = 2;
  if (arg >= argc) throw Refusal(namesRequired);

  // Switches, up to the first argument that does not begin with "-" or is a lone "-".
  std::array<bool, kSwitchCount> given{};
  std::array<bool, 8> groupTaken{};
  int threads = -1;  // -Tn and -Bn, -1 when not given
  int blockMb = -1;
  while (argv[arg][0] == '-' && argv[arg][1] != '\0') {
    std::string text = toLowerAscii(argv[arg] + 1);
    const int threadsValue = numberSwitch(text, 't', 0, kMaxThreads);
    const int blockValue = numberSwitch(text, 'b', 1, kMaxBlockMb);
    if (testing && text != "si")
      throw Refusal("Compression mode switches are allowed for encoding only");
    if (decoding && text != "si" && threadsValue < 0)
      throw Refusal("Compression mode switches are allowed for encoding only");
    if (threadsValue >= 0 || blockValue >= 0) {
      int& slot = threadsValue >= 0 ? threads : blockMb;
      if (slot >= 0) throw Refusal("Duplicate mode definition: ", text);
      slot = threadsValue >= 0 ? threadsValue : blockValue;
      if (++arg >= argc) throw Refusal(namesRequired);
      continue;
    }
    int id = 0;
    while (id < kSwitchCount && kSwitchTable[id].keyword != text) ++id;
    if (id == kSwitchCount) throw Refusal("Unknown switch: ", text);
    int group = kSwitchTable[id].group;
    if (given[id] || (group >= 0 && groupTaken[group]))
      throw Refusal("Duplicate mode definition: ", text);
    given[id] = true;
    if (group >= 0) groupTaken[group] = true;
    if (++arg >= argc) throw Refusal(namesRequired);
  }
  if (testing) {
    // A quiet switch after the names has done its work in the pre-scan; it names no file.
    std::vector<std::string> names;
    for (; arg < argc; ++arg)
      if (toLowerAscii(argv[arg]) != "-si") names.emplace_back(argv[arg]);
    return runTest(names, console);
  }

  // Files. The input is opened first, and every refusal of it comes before the output is
  // created: a refused run never touches an existing output file. A named input is read twice
  // (analysis, then coding), and a compressed one at fixed offsets, so it must have a length
  // (InputStream opens nothing else); a longer input than one stream can hold is written in
  // blocks, and only a block container may be that long to decode. Standard input ("-") is
  // read front to back, in blocks. The output is created only after the sameness test, so the
  // input is never truncated by its own run.
  const std::string inputName = argv[arg];
  const bool fromPipe = isStandardStream(inputName);
  auto input = fromPipe ? std::make_unique<InputStream>(readStdin, nullptr)
                        : std::make_unique<InputStream>(inputName);
  if (!input->isOpen() ||
      (decoding && input->length() > kMaxInputLength && !isBlockContainer(*input)))
    throw Refusal("Can't open file: ", inputName);
  const InputAttributes inputAttributes = attributesOf(input->file());
  if (arg + 1 >= argc) {
    input.reset();
    throw Refusal("Required utput filename");
  }
  const std::string outputName = argv[arg + 1];
  if (sameFile(inputName, outputName)) {
    input.reset();
    throw Refusal("Infile and outfile shouldn't be the same file");
  }
  RunClock clock;
  clock.start();
  const bool toPipe = isStandardStream(outputName);
  OutputFile outputFile;
  auto output = toPipe ? std::make_unique<OutputStream>(writeStdout, nullptr)
                       : outputFile.create(outputName);
  if (!output->isOpen()) {
    input.reset();
    throw Refusal("Can't open file: ", outputName);
  }

  // Settings lines, in table order whatever the order of the command line.
  Options options;
  for (int id = kRl3; id <= kO9; ++id)
    if (given[id]) applySwitch(id, options, console);
  if (given[kDa]) {
    applySwitch(kDa, options, console);
  } else {
    for (int id = kMt0; id <= kMt1; ++id)
      if (given[id]) applySwitch(id, options, console);
  }
  BlockOptions blocks;
  if (threads >= 0) {
    blocks.threads = threadCount(threads);
    console.inform("Using %d thread%s\n", blocks.threads, blocks.threads == 1 ? "" : "s");
  }
  if (blockMb >= 0) {
    blocks.blockSize = static_cast<uint32_t>(blockMb) << 20;
    console.inform("Using %d Mb blocks\n", blockMb);
  }
  if (given[kU8]) {
    blocks.utf8Letters = true;
    console.inform("Using UTF-8 letters as single bytes\n");
  }
  // Blocks when asked for, for pipes, and for inputs beyond one stream's length.
  const bool inBlocks = threads >= 0 || blockMb >= 0 || blocks.utf8Letters || fromPipe || toPipe ||
                        input->length() > kMaxInputLength || input->length() == InputStream::kUnknownLength;

  Workspace workspace;
  ConsoleEvents events(console, clock);
  const RunContext run{*input, *output, workspace, &events};
  RunFigures figures;
  try {
    if (decoding)
      figures = decompressAny(run, blocks.threads);
    else
      figures = inBlocks ? compressBlocks(run, options, blocks) : compress(run, options);
  } catch (const Error& error) {
    throw Refusal(runFailureMessage(error.status(), inputName, outputName));
  }
  if (toPipe && std::fflush(stdout) != 0) throw Refusal("Can't write file: ", outputName);
  outputFile.finished();
  if (decoding)
    printDecompressionReport(console, clock.seconds(), figures, !fromPipe);
  else
    printCompressionReport(console, clock.seconds(), figures, blocks.utf8Letters);
  outputFile.takeAttributes(inputAttributes, console);
  return figures.crcOk ? 0 : 1;
}

}  // namespace

int runProgram(int argc, const char* const* argv, Console& console) {
  if (argc >= 2 && printHelpOrVersion(argv[1], console)) {
    console.flush();
    return 0;
  }
  // Quiet pre-scan over every argument, also those the parser never reaches.
  for (int i = 0; i < argc; ++i) {
    if (toLowerAscii(argv[i]) == "-si") {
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
  }
  console.flush();
  return status;
}

}  // namespace tavik
