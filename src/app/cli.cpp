#include "app/cli.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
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

// -Ln: decoding holds at most n MB (of 2^20 bytes); -L0 lifts the limit.
constexpr int kMaxMemoryLimitMb = 1 << 24;

// The decoding memory limit in bytes: -Ln's, or the default (0: none).
uint64_t memoryLimitOf(int limitMb) {
  return limitMb >= 0 ? static_cast<uint64_t>(limitMb) << 20 : defaultMemoryLimit();
}

std::string toLowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

// A switch made of `letter` and a decimal number: its value, or -1 when the text is not of
// that form. A number outside [low, high] is refused with the switch's range.
int numberSwitch(std::string_view text, char letter, int low, int high) {
  if (text.size() < 2 || text[0] != letter) return -1;
  int value = 0;
  for (char c : text.substr(1)) {
    if (c < '0' || c > '9') return -1;
    value = std::min(value * 10 + (c - '0'), high + 1);
  }
  if (value < low || value > high) {
    const char upper = static_cast<char>(letter - 'a' + 'A');
    throw Refusal("Switch out of range: " + std::string(text) + " (-" + upper + "n, n - [" +
                  std::to_string(low) + ".." + std::to_string(high) + "])");
  }
  return value;
}

// The switches of the extended model: -Ox with x in 10 ... 64 and -M:x with x in 51 ... 4096.
constexpr int kMemoryGroup = 4, kOrderGroup = 5;
constexpr int kDefaultExtendedMb = 1000;  // with -Ox above 9 and no -M:x
struct ExtendedSwitch {
  int group = 0;
  int value = 0;  // 0: not such a switch
};
ExtendedSwitch extendedSwitch(std::string_view text) {
  const bool order = text.size() >= 3 && text[0] == 'o';
  const bool memory = text.size() >= 4 && text.substr(0, 2) == "m:";
  if (!order && !memory) return {};
  const std::string_view digits = text.substr(order ? 1 : 2);
  int value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return {};
    value = std::min(value * 10 + (c - '0'), 1 << 20);
  }
  const int low = order ? 10 : 51;
  const int high = order ? ModelChoice::kHighestOrder : ModelChoice::kMostMb;
  // Below: the format's switches, or none; above: no switch, refused as unknown as before.
  if (value < low || value > high) return {};
  return {order ? kOrderGroup : kMemoryGroup, value};
}

// Sets the extended model's order and memory, where given, and prints its line.
// Without any -M:x the extended order takes kDefaultExtendedMb.
void applyExtendedModel(int order, int memoryMb, bool memoryGiven, Options& o, Console& console) {
  if (order == 0 && memoryMb == 0) return;
  if (order != 0) o.order = order;
  if (memoryMb != 0)
    o.memoryMb = memoryMb;
  else if (!memoryGiven)
    o.memoryMb = kDefaultExtendedMb;
  console.inform("Using extended order-%d PPM model\n", o.order);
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

// Sets the option of a given switch and prints its line. (One line per switch, as in the table.)
// clang-format off
void applySwitch(int id, Options& o, Console& console) {
  switch (id) {
    case kRl3: o.rleThreshold = 3; console.inform("Using RLE threshold=3\n"); break;
    case kRl4: o.rleThreshold = 4; console.inform("Using RLE threshold=4\n"); break;
    case kRld: o.rleThreshold = 0; console.inform("RLE off\n"); break;
    case kE8s: console.inform("Using E8 coding\n"); break;
    case kE8f: o.e8 = StageMode::kForced; console.inform("Using forced E8 coding\n"); break;
    case kE8d: o.e8 = StageMode::kDisabled; console.inform("E8 coding off\n"); break;
    case kIcs: console.inform("Using interleaved coding\n"); break;
    case kIcf: o.interleaved = StageMode::kForced; console.inform("Using forced interleaved coding\n"); break;
    case kIcd: o.interleaved = StageMode::kDisabled; console.inform("Interleaved coding off\n"); break;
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

bool isQuietSwitch(std::string_view arg) { return toLowerAscii(arg) == "-si"; }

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

int runParsed(int argc, const char* const* argv, Console& console) {
  // Command letter.
  if (argc < 2) throw UsageRefusal();
  std::string_view command = argv[1];
  if (command.size() != 1) throw UsageRefusal();
  bool decoding = false;
  bool testing = false;  // decoding in memory, of any number of files
  bool listing = false;  // of any number of files
  // clang-format off
  switch (command[0]) {
    case 'e': case 'E': break;
    case 'd': case 'D': decoding = true; break;
    case 't': case 'T': testing = true; break;
    case 'l': case 'L': listing = true; break;
    default: throw UsageRefusal();
  }
  // clang-format on
  const char* const namesRequired =
      testing || listing ? "Input filenames required" : "Input and output filenames required";

  int arg = 2;
  if (arg >= argc) throw Refusal(namesRequired);

  // Switches, up to the first argument that does not begin with "-" or is a lone "-".
  std::array<bool, kSwitchCount> given{};
  std::array<bool, 8> groupTaken{};
  int threads = -1;  // -Tn and -Bn, -1 when not given
  int blockMb = -1;
  int limitMb = -1;       // -Ln, -1 when not given
  int extendedOrder = 0;  // -Ox above 9, 0 when not given
  int extendedMb = 0;     // -M:x above 50, 0 when not given
  while (argv[arg][0] == '-' && argv[arg][1] != '\0') {
    std::string text = toLowerAscii(argv[arg] + 1);
    const int threadsValue = numberSwitch(text, 't', 0, kMaxThreads);
    const int limitValue = decoding || testing ? numberSwitch(text, 'l', 0, kMaxMemoryLimitMb) : -1;
    if (((decoding || testing) && text != "si" && threadsValue < 0 && limitValue < 0) ||
        (listing && text != "si"))
      throw Refusal("Compression mode switches are allowed for encoding only");
    if (limitValue >= 0) {
      if (limitMb >= 0) throw Refusal("Duplicate mode definition: ", text);
      limitMb = limitValue;
      if (++arg >= argc) throw Refusal(namesRequired);
      continue;
    }
    const int blockValue = numberSwitch(text, 'b', 1, kMaxBlockMb);
    if (threadsValue >= 0 || blockValue >= 0) {
      int& slot = threadsValue >= 0 ? threads : blockMb;
      if (slot >= 0) throw Refusal("Duplicate mode definition: ", text);
      slot = threadsValue >= 0 ? threadsValue : blockValue;
      if (++arg >= argc) throw Refusal(namesRequired);
      continue;
    }
    // The extended model: -Ox above 9, -M:x above 50 (in the groups of -Ox and -M:x).
    if (const ExtendedSwitch x = extendedSwitch(text); x.value > 0) {
      if (decoding || testing || listing)
        throw Refusal("Compression mode switches are allowed for encoding only");
      if (groupTaken[x.group]) throw Refusal("Duplicate mode definition: ", text);
      groupTaken[x.group] = true;
      (x.group == kOrderGroup ? extendedOrder : extendedMb) = x.value;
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
  if (testing || listing) {
    // A quiet switch after the names has done its work in the pre-scan; it names no file.
    std::vector<std::string> names;
    for (; arg < argc; ++arg)
      if (!isQuietSwitch(argv[arg])) names.emplace_back(argv[arg]);
    if (listing) return runList(names, console);
    return runTest(names, threads < 0 ? 1 : threadCount(threads), memoryLimitOf(limitMb), console);
  }
  // Nothing after the output name but the quiet switch (which the pre-scan has taken): a
  // switch or a name there would be ignored, and a file name list (*.txt) would overwrite its
  // second file.
  for (int extra = arg + 2; extra < argc; ++extra)
    if (!isQuietSwitch(argv[extra]))
      throw Refusal("Unexpected argument after the output name: ", argv[extra]);
  if (!decoding && arg + 1 < argc && isStandardStream(argv[arg + 1]) && isatty(STDOUT_FILENO))
    throw Refusal(kNoTerminal);
  if (decoding && isStandardStream(argv[arg]) && isatty(STDIN_FILENO))
    throw Refusal(kNoTerminalInput);

  // Files. The input is opened first, and every refusal of it comes before the output is
  // made: a refused run never touches an existing output file. A named input is read twice
  // (analysis, then coding), and a compressed one at fixed offsets, so it must have a length
  // (InputStream opens nothing else); a longer input than one stream can hold, or one whose
  // length is not known until it is read, is written in blocks, and only a block container may
  // be that long to decode. Standard input ("-") is read front to back, in blocks. A compressed
  // input is checked up to its first member before anything else happens. The output is made
  // only after the sameness test, so the input is never truncated by its own run; it replaces
  // an existing file only when the run has finished well (OutputFile).
  const std::string inputName = argv[arg];
  const bool fromPipe = isStandardStream(inputName);
  auto input = openInput(inputName);
  if (!input->isOpen() ||
      (decoding && input->length() > kMaxInputLength && !isBlockContainer(*input)))
    throw Refusal("Can't open file: ", inputName);
  const InputAttributes inputAttributes = attributesOf(input->file());
  if (arg + 1 >= argc) throw Refusal("Required utput filename");
  const std::string outputName = argv[arg + 1];
  if (sameFile(inputName, outputName))
    throw Refusal("Infile and outfile shouldn't be the same file");
  if (decoding) {
    try {
      if (const Status status = checkCompressedStart(*input); status != Status::kOk)
        throw Refusal(runFailureMessage(status, inputName, outputName));
    } catch (const Error& error) {
      throw Refusal(runFailureMessage(error.status(), inputName, outputName));
    }
  }
  RunClock clock;
  clock.start();
  const bool toPipe = isStandardStream(outputName);
  OutputFile outputFile;
  auto output = toPipe ? standardOutput() : outputFile.create(outputName);
  if (!output->isOpen()) throw Refusal("Can't open file: ", outputName);
  if (!decoding && !toPipe && output->file() != nullptr && isatty(fileno(output->file())))
    throw Refusal(kNoTerminal);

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
  applyExtendedModel(extendedOrder, extendedMb, groupTaken[kMemoryGroup], options, console);
  BlockOptions blocks;
  blocks.containerAsked = threads >= 0 || blockMb >= 0;
  if (extendedModel(options)) blocks.blockSize = kExtendedBlockSize;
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

  const uint64_t memoryLimit = memoryLimitOf(limitMb);
  Workspace workspace;
  ConsoleEvents events(console, clock);
  const RunContext run{*input, *output, workspace, &events};
  RunFigures figures;
  try {
    if (decoding)
      figures = decompressAny(run, blocks.threads, memoryLimit);
    else
      figures = compressAny(run, options, blocks, !toPipe);
  } catch (const Error& error) {
    throw Refusal(failureMessage(error, memoryLimit, inputName, outputName));
  }
  output.reset();
  if (toPipe && std::fflush(stdout) != 0) throw Refusal("Can't write file: ", outputName);
  // Restored bytes that fail their check do not take the place of anything.
  if (figures.crcOk && !outputFile.commit(inputAttributes, console))
    throw Refusal("Can't write file: ", outputName);
  if (decoding)
    printDecompressionReport(console, clock.seconds(), figures, !fromPipe);
  else
    printCompressionReport(console, clock.seconds(), figures, blocks.utf8Letters);
  if (!figures.crcOk && outputFile.discard())
    console.always("Output file not kept: %s\n", outputName.c_str());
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
