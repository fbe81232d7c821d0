#include "app/cli.h"

#include <array>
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
  kO4, kO5, kO6, kO7, kO8, kO9, kMt0, kMt1, kDa, kSwitchCount
};

constexpr std::array<SwitchInfo, kSwitchCount> kSwitchTable{{
    {"si", 0},   {"rl3", 1},  {"rl4", 1},  {"rld", 1},  {"e8s", 2},  {"e8f", 2},  {"e8d", 2},
    {"ics", 3},  {"icf", 3},  {"icd", 3},  {"m:10", 4}, {"m:15", 4}, {"m:20", 4}, {"m:25", 4},
    {"m:30", 4}, {"m:35", 4}, {"m:40", 4}, {"m:45", 4}, {"m:50", 4}, {"o4", 5},   {"o5", 5},
    {"o6", 5},   {"o7", 5},   {"o8", 5},   {"o9", 5},   {"mt0", 6},  {"mt1", 6},  {"da", -1},
}};

std::string toLowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

bool sameFile(const std::string& inputName, const std::string& outputName) {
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

  // Switches, up to the first argument that does not begin with "-".
  std::array<bool, kSwitchCount> given{};
  std::array<bool, 8> groupTaken{};
  while (argv[arg][0] == '-') {
    std::string text = toLowerAscii(argv[arg] + 1);
    if ((decoding || testing) && text != "si")
      throw Refusal("Compression mode switches are allowed for encoding only");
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
  // created: a refused run never touches an existing output file. The input is read twice
  // (analysis, then coding), and a compressed one at fixed offsets, so it must have a length
  // (InputStream opens nothing else) within the format's limit. The output is created only
  // after the sameness test, so the input is never truncated by its own run.
  const std::string inputName = argv[arg];
  auto input = std::make_unique<InputStream>(inputName);
  if (!input->isOpen() || input->length() > kMaxInputLength)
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
  OutputFile outputFile;
  auto output = outputFile.create(outputName);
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

  Workspace workspace;
  ConsoleEvents events(console, clock);
  const RunContext run{*input, *output, workspace, &events};
  RunFigures figures;
  try {
    figures = decoding ? decompress(run) : compress(run, options);
  } catch (const Error& error) {
    throw Refusal(runFailureMessage(error.status(), outputName));
  }
  outputFile.finished();
  if (decoding)
    printDecompressionReport(console, clock.seconds(), figures);
  else
    printCompressionReport(console, clock.seconds(), figures);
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
