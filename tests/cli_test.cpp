// The program as a user sees it: command lines, console output, exit status and files.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "run_program.h"
#include "support/generate.h"

namespace tavik {
namespace {

using testing::readFile;
using testing::runTavik;
using testing::kBanner;
using testing::TempDir;
using testing::withoutTiming;
using testing::writeFile;

// This text is compared byte for byte, so the spaces, the tab in the -M line and the blank lines
// are all part of the expectation. It holds no banner: the rows below put kBanner in front, or
// leave it out where the run is quiet.
const std::string kUsage =
    "Usage:\n"
    "  TAVIK <e|d> [switches] <infile> <outfile>\n\n"
    "Switches (for encoding only):\n"
    "  -Ox       set PPM order to x, x - [4..9], default: 5\n"
    "  -M:x\t    use x Mb of memory, x - [10..50 with step 5], default: 20\n"
    "  -MTx      text compression, mode x - [0,1], default: 0\n"
    "  -DA       disable file analysis (overrides -MTx and -E8x switches)\n\n"
    "  -RLx      RLE threshold,      x - [3,4,d (RLE disabled)], default: 4\n"
    "  -ICx      interleaved coding, x - [s(mart),f(orced),d(isabled)], default: s\n"
    "  -E8x      'e8' transform,     x - [s(mart),f(orced),d(isabled)], default: s\n"
    "  -SI       suppress all information excepting error and warning messages\n"
    "  -Tn       use n threads (also to decode), n - [0 (one per processor)..64], default: 1;\n"
    "            memory: n models; the output is written in blocks\n"
    "  -Bn       write blocks of n Mb, n - [1..256], default: 4\n"
    "  -         as <infile> or <outfile>: standard input or output (written in blocks)\n"
    "  -U8       code the letters of UTF-8 text as single bytes (written in blocks)\n";

// One command line that must be refused. The rows differ only in these three values; the test
// body, the input file and the exit status are shared.
struct RefusalCase {
  // Becomes the last part of the test's name, so it must be unique in the suite and use only
  // letters, digits and underscores, as GoogleTest demands.
  const char* name;
  // What follows the program's name. An empty list runs the program with no arguments at all,
  // which is a different case from a list with one empty string.
  std::vector<std::string> args;
  std::string out;  // the whole standard output
};

// The fixture holds nothing: each row makes its own directory inside the test body, so no row can
// see files left by another.
class Refusals : public ::testing::TestWithParam<RefusalCase> {};

// Starts the program once per row in a directory that holds only in.txt. That file exists so that
// a row naming it is refused for its own reason and not for a missing input.
TEST_P(Refusals, PrintOneMessageAndExitWithOne) {
  TempDir dir;
  writeFile(dir / "in.txt", {'a', 'b', 'c'});
  const RefusalCase& c = GetParam();
  testing::ProgramResult result = runTavik(dir.path(), c.args);
  // Equality, not a search: a second message, or a settings line printed before the refusal, fails
  // the row. It also pins the banner, which must be absent when the arguments ask for quiet.
  EXPECT_EQ(result.out, c.out);
  EXPECT_EQ(result.status, 1);
  // Matters most where the output is another spelling of the input: opening ./in.txt for writing
  // before the sameness check would empty the file.
  EXPECT_EQ(readFile(dir / "in.txt"), (std::vector<uint8_t>{'a', 'b', 'c'}));
  // Refusals of the command line never create the output.
  EXPECT_FALSE(std::filesystem::exists(dir / "out"));
}

// Several rows break two rules at once and so fix the order of the checks. With -Q and a missing
// input, the switch is reported; with a missing input and no output name, the input is. QuietUsage
// shows that -si counts even after a bad command. Switches are quoted in lower case without the
// dash (-XyZ gives xyz), but an argument after the output name is quoted as typed (-O7). When two
// switches of one group clash, the second is named: -O16 -O5 gives o5.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, Refusals,
    ::testing::Values(
        RefusalCase{"NoArguments", {}, kBanner + kUsage},
        RefusalCase{"LongCommand", {"ee", "in.txt", "out"}, kBanner + kUsage},
        RefusalCase{"UnknownCommand", {"x"}, kBanner + kUsage},
        RefusalCase{"EmptyCommand", {""}, kBanner + kUsage},
        RefusalCase{"QuietUsage", {"x", "-si"}, kUsage},
        RefusalCase{"NoFiles", {"e"}, kBanner + "Input and output filenames required\n"},
        RefusalCase{"SwitchUsesUpArguments",
                    {"e", "-O6"},
                    kBanner + "Input and output filenames required\n"},
        RefusalCase{"NoOutputName", {"e", "-O6", "in.txt"}, kBanner + "Required utput filename\n"},
        RefusalCase{"MissingInput",
                    {"e", "-O6", "missing.txt"},
                    kBanner + "Can't open file: missing.txt\n"},
        RefusalCase{
            "UnknownSwitch", {"e", "-O06", "in.txt", "out"}, kBanner + "Unknown switch: o06\n"},
        RefusalCase{"UnknownSwitchLowerCased",
                    {"e", "-XyZ", "in.txt", "out"},
                    kBanner + "Unknown switch: xyz\n"},
        RefusalCase{
            "BareThreadSwitch", {"e", "-T", "in.txt", "out"}, kBanner + "Unknown switch: t\n"},
        RefusalCase{"TooManyThreads",
                    {"e", "-T65", "in.txt", "out"},
                    kBanner + "Switch out of range: t65 (-Tn, n - [0..64])\n"},
        RefusalCase{"DecodeWithTooManyThreads",
                    {"d", "-T100000", "in.txt", "out"},
                    kBanner + "Switch out of range: t100000 (-Tn, n - [0..64])\n"},
        RefusalCase{"BlockTooLarge",
                    {"e", "-B257", "in.txt", "out"},
                    kBanner + "Switch out of range: b257 (-Bn, n - [1..256])\n"},
        RefusalCase{"ExtendedOrderTooHigh",
                    {"e", "-O65", "in.txt", "out"},
                    kBanner + "Unknown switch: o65\n"},
        RefusalCase{"ExtendedMemoryTooLarge",
                    {"e", "-M:4097", "in.txt", "out"},
                    kBanner + "Unknown switch: m:4097\n"},
        RefusalCase{"ExtendedAndFormatOrder",
                    {"e", "-O16", "-O5", "in.txt", "out"},
                    kBanner + "Duplicate mode definition: o5\n"},
        RefusalCase{"ExtendedForEncodingOnly",
                    {"d", "-O16", "in.txt", "out"},
                    kBanner + "Compression mode switches are allowed for encoding only\n"},
        RefusalCase{"NoBlocks",
                    {"e", "-B0", "in.txt", "out"},
                    kBanner + "Switch out of range: b0 (-Bn, n - [1..256])\n"},
        RefusalCase{"SwitchAfterTheOutput",
                    {"e", "in.txt", "out", "-O7"},
                    kBanner + "Unexpected argument after the output name: -O7\n"},
        RefusalCase{"NameAfterTheOutput",
                    {"d", "-si", "in.txt", "out", "-si", "more", "-O7"},
                    "Unexpected argument after the output name: more\n"},
        RefusalCase{"DecodeTestWithBlockSize",
                    {"t", "-B8", "in.txt"},
                    kBanner + "Compression mode switches are allowed for encoding only\n"},
        RefusalCase{"RepeatedThreads",
                    {"e", "-T2", "-t3", "in.txt", "out"},
                    kBanner + "Duplicate mode definition: t3\n"},
        RefusalCase{"ListWithoutNames", {"l"}, kBanner + "Input filenames required\n"},
        RefusalCase{"ListWithThreads",
                    {"l", "-T2", "in.txt"},
                    kBanner + "Compression mode switches are allowed for encoding only\n"},
        RefusalCase{"ListWithAModelSwitch",
                    {"L", "-O5", "in.txt"},
                    kBanner + "Compression mode switches are allowed for encoding only\n"},
        RefusalCase{"DecodeWithBlockSize",
                    {"d", "-B8", "in.txt", "out"},
                    kBanner + "Compression mode switches are allowed for encoding only\n"},
        RefusalCase{"DecodeWithUtf8Letters",
                    {"d", "-U8", "in.txt", "out"},
                    kBanner + "Compression mode switches are allowed for encoding only\n"},
        RefusalCase{"RepeatedUtf8Letters",
                    {"e", "-U8", "-u8", "in.txt", "out"},
                    kBanner + "Duplicate mode definition: u8\n"},
        RefusalCase{"SameGroup",
                    {"e", "-O6", "-o7", "in.txt", "out"},
                    kBanner + "Duplicate mode definition: o7\n"},
        RefusalCase{"SameGroupRle",
                    {"e", "-RL3", "-RLD", "in.txt", "out"},
                    kBanner + "Duplicate mode definition: rld\n"},
        RefusalCase{"RepeatedDa",
                    {"e", "-DA", "-da", "in.txt", "out"},
                    kBanner + "Duplicate mode definition: da\n"},
        RefusalCase{"SwitchBeforeMissingFile",
                    {"e", "-Q", "missing.txt", "out"},
                    kBanner + "Unknown switch: q\n"},
        RefusalCase{"DecodeWithSwitch",
                    {"d", "-O6", "in.txt", "out"},
                    kBanner + "Compression mode switches are allowed for encoding only\n"},
        RefusalCase{"DecodeRepeatedQuiet",
                    {"d", "-si", "-SI", "in.txt", "out"},
                    "Duplicate mode definition: si\n"},
        RefusalCase{"SamePathOtherSpelling",
                    {"e", "in.txt", "./in.txt"},
                    kBanner + "Infile and outfile shouldn't be the same file\n"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

// Names that differ only by case are two files where the file system tells them apart: the
// sameness test asks what the names refer to.
TEST(CommandLine, NamesThatDifferByCaseAreDistinctFiles) {
  // The names P and p are chosen so that a sameness test that folds case would refuse the run.
  TempDir dir;
  const std::vector<uint8_t> data = testing::makeProse(2000, {});
  writeFile(dir / "P", data);
  writeFile(dir / "p", {'o', 'l', 'd'});
  // On a file system that ignores case the second write replaced the first, so P now reads back as
  // "old". The test then has only one file to work with and is skipped.
  if (readFile(dir / "P") != data) GTEST_SKIP() << "the file system ignores case";
  // The output p already exists, so this run also has to replace an old file. The checks below
  // restore from p and then make sure that P was only read.
  testing::ProgramResult result = runTavik(dir.path(), {"e", "-si", "P", "p"});
  EXPECT_EQ(result.status, 0) << result.out;
  result = runTavik(dir.path(), {"d", "-si", "p", "back"});
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_TRUE(readFile(dir / "back") == data);
  EXPECT_TRUE(readFile(dir / "P") == data);
}

// Comparing the names as text would miss both links: the hard link is a second name of the same
// file, and the symbolic link leads to it. Sameness has to be decided by the file that a name
// reaches.
TEST(CommandLine, LinksToTheInputAreTheSameFile) {
  TempDir dir;
  writeFile(dir / "in.txt", {'a', 'b', 'c'});
  std::filesystem::create_hard_link(dir / "in.txt", dir / "hard");
  std::filesystem::create_symlink(dir / "in.txt", dir / "soft");
  for (const char* name : {"hard", "soft"}) {
    testing::ProgramResult result = runTavik(dir.path(), {"e", "in.txt", name});
    EXPECT_EQ(result.out, kBanner + "Infile and outfile shouldn't be the same file\n");
    EXPECT_EQ(result.status, 1);
  }
  // Checked after both runs, since writing through either link would have changed these bytes.
  EXPECT_EQ(readFile(dir / "in.txt"), (std::vector<uint8_t>{'a', 'b', 'c'}));
}

// Switches for an empty input and the start of the console output they must give: banner, then
// lines, then memory.
struct SettingsCase {
  std::vector<std::string> switches;
  std::string lines;  // the settings lines and the analysis verdict of an empty input
  // Rows that leave this out get the line for the default memory size; only rows with an -M switch
  // set it.
  std::string memory = "Using 20 Mb memory model\n\n";
};

// The analysis verdict for an input with no bytes. It is missing from the row with -da, where the
// analysis does not run and its own line stands instead.
const std::string kNotText = "This is not a text\n";

// The lines follow a fixed order, whatever the order of the switches. -E8S -ICS -RL4 -O4 -MT0
// prints RLE, E8, interleaving, order and text mode. Orders 8 and 9 are printed as "pseudo", 4 and
// 6 are not. With -mt1 -da only the disabled analysis is reported, because -DA overrides the text
// mode.
TEST(CommandLine, SettingsLinesComeInTableOrder) {
  const SettingsCase cases[] = {
      {{"-O6", "-RL3"}, "Using RLE threshold=3\nUsing order-6 PPM model\n" + kNotText},
      {{"-o8"}, "Using pseudo order-8 PPM model\n" + kNotText},
      {{"-O9", "-M:50"}, "Using pseudo order-9 PPM model\n" + kNotText,
       "Using 50 Mb memory model\n\n"},
      {{"-mt1", "-da"}, "File analysis disabled\n"},
      {{"-MT1", "-E8F", "-ICD", "-RLD", "-M:10"},
       "RLE off\nUsing forced E8 coding\nInterleaved coding off\nUsing text mode 1 compression\n" +
           kNotText,
       "Using 10 Mb memory model\n\n"},
      {{"-E8S", "-ICS", "-RL4", "-O4", "-MT0"},
       "Using RLE threshold=4\nUsing E8 coding\nUsing interleaved coding\n"
       "Using order-4 PPM model\nUsing text mode 0 compression\n" + kNotText},
      {{"-U8", "-B2", "-O6"}, "Using order-6 PPM model\nUsing 2 Mb blocks\nUsing UTF-8 letters as single bytes\n" + kNotText},
  };
  for (const SettingsCase& c : cases) {
    TempDir dir;
    writeFile(dir / "in", {});
    std::vector<std::string> args = {"e"};
    // The switches go between the command and the file names; -O7 after the output name, for one,
    // is refused as an extra argument.
    args.insert(args.end(), c.switches.begin(), c.switches.end());
    args.insert(args.end(), {"in", "out"});
    testing::ProgramResult result = runTavik(dir.path(), args);
    EXPECT_EQ(result.status, 0);
    // Only the start is compared, because progress and timing follow and the time differs from run
    // to run. If the output is shorter than expected, substr returns what there is and the
    // comparison fails.
    EXPECT_EQ(result.out.substr(0, kBanner.size() + c.lines.size() + c.memory.size()),
              kBanner + c.lines + c.memory)
        << c.switches[0];
  }
}

// -SI is accepted after the output name, unlike the model switch in SwitchAfterTheOutput. It must
// also work backwards: the banner comes first in the output, yet it has to be held back by the
// last argument.
TEST(CommandLine, QuietSwitchAfterTheFileNamesSilencesTheRun) {
  TempDir dir;
  writeFile(dir / "in", {'x', 'y'});
  testing::ProgramResult result = runTavik(dir.path(), {"e", "in", "out.tk", "-SI"});
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.status, 0);
  result = runTavik(dir.path(), {"d", "-si", "out.tk", "back"});
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(readFile(dir / "back"), (std::vector<uint8_t>{'x', 'y'}));
}

// With nothing to code, no stream follows the ten header bytes. The ratio would divide by zero;
// the figures expected are those of a length of 1: 10 bytes to 1 is 1000 %, and 10 * 8 bits is 80
// bpc.
TEST(Report, EmptyInputIsTheHeaderAlone) {
  TempDir dir;
  writeFile(dir / "empty.bin", {});
  testing::ProgramResult result = runTavik(dir.path(), {"e", "empty.bin", "out"});
  EXPECT_EQ(result.status, 0);
  // withoutTiming takes the measured time out, leaving the bare word "Time", so that the rest of
  // the report can be compared exactly.
  EXPECT_EQ(withoutTiming(result.out), kBanner + kNotText +
                                           "Using 20 Mb memory model\n\n"
                                           "Progress  : Done   \nTime\n"
                                           "Ratio     : 1000.00 %          80.0000 bpc\n"
                                           "Original  : 0\n"
                                           "Compressed: 10\n");
  // The stored CRC (bytes 2 and 3) and the length (bytes 4 to 7) are zero for an empty input. The
  // last two bytes are the model byte and the mode flags. The low digit of 0x42 is the memory
  // index: 10 Mb is 0 and each 5 Mb adds one, so the default 20 Mb is 2.
  EXPECT_EQ(readFile(dir / "out"),
            (std::vector<uint8_t>{0x74, 0x4B, 0, 0, 0, 0, 0, 0, 0x42, 0x28}));

  result = runTavik(dir.path(), {"d", "out", "restored"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(withoutTiming(result.out), kBanner +
                                           "Using 20 Mb memory model\n\n"
                                           "Progress  : Done   \nTime\n"
                                           "CRC       : OK\n"
                                           "Ratio     : 1000.00 %          80.0000 bpc\n"
                                           "Compressed: 10\n"
                                           "Extracted : 0\n");
  // Restoring nothing must still create the file. Checking this first also keeps file_size from
  // throwing on a missing one.
  EXPECT_TRUE(std::filesystem::exists(dir / "restored"));
  EXPECT_EQ(std::filesystem::file_size(dir / "restored"), 0u);
}

TEST(Report, HeaderCarriesCrcAndLengthOfTheInput) {
  TempDir dir;
  writeFile(dir / "digits", {'1', '2', '3', '4', '5', '6', '7', '8', '9'});
  // -M:50 is the largest memory size in the usage text, index (50 - 10) / 5 = 8, which shows as
  // the low digit of 0xE8 below.
  testing::ProgramResult result = runTavik(dir.path(), {"e", "-O9", "-M:50", "digits", "out"});
  ASSERT_EQ(result.status, 0);
  // A short input shows one percentage, after its first byte: 1 of 9 bytes is 11 %.
  EXPECT_NE(result.out.find("Progress  :  11 % \b\b\b\b\b\bDone   "), std::string::npos);
  std::vector<uint8_t> bytes = readFile(dir / "out");
  // Stops the test on a short file, where begin() + 9 would run past the end.
  ASSERT_GE(bytes.size(), 10u);
  // The length 9 is stored low byte first. The tenth byte, the mode flags, is left out of the
  // comparison.
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 9),
            (std::vector<uint8_t>{0x74, 0x4B, 0xC3, 0x31, 9, 0, 0, 0, 0xE8}));
}

// 20000 bytes are enough to pass the 16384 mark once and too few to reach a second one at 32768,
// so the whole progress text is known in advance.
TEST(Report, ProgressShowsAtFixedByteCounts) {
  TempDir dir;
  std::vector<uint8_t> data(20000);
  // A fixed seed gives the same bytes on every run. The multiplication wraps modulo 2^32, which is
  // well defined for an unsigned type.
  uint32_t x = 12345;
  for (uint8_t& b : data) {
    x = x * 1103515245 + 12345;
    // Takes bits 23 to 30, since the low bits of such a generator repeat after short periods and
    // would make the data easy to compress.
    b = static_cast<uint8_t>(x >> 23);
  }
  writeFile(dir / "noise", data);
  // A percentage takes six characters, three for the number and three for " % ", so six backspaces
  // return the cursor to its start and the next text overwrites it.
  const std::string backspaces(6, '\b');
  // Compression: after the first byte and after byte 16385; decoding: at byte 16384.
  testing::ProgramResult result = runTavik(dir.path(), {"e", "noise", "out"});
  ASSERT_EQ(result.status, 0);
  // 1 of 20000 bytes shows as 0 %. 16385 of 20000 is 81.9 %, shown as 82, so percentages are
  // rounded and not cut off.
  EXPECT_NE(result.out.find("Progress  :   0 % " + backspaces + " 82 % " + backspaces + "Done   "),
            std::string::npos);
  result = runTavik(dir.path(), {"d", "out", "back"});
  ASSERT_EQ(result.status, 0);
  EXPECT_NE(result.out.find("Progress  :  82 % " + backspaces + "Done   "), std::string::npos);
  EXPECT_EQ(readFile(dir / "back"), data);
}

TEST(Report, CrcMismatchIsReportedAndFails) {
  TempDir dir;
  writeFile(dir / "digits", {'1', '2', '3', '4', '5', '6', '7', '8', '9'});
  ASSERT_EQ(runTavik(dir.path(), {"e", "digits", "out"}).status, 0);
  std::vector<uint8_t> bytes = readFile(dir / "out");
  // Flipping all bits of one CRC byte guarantees a mismatch, while the length and the coded stream
  // stay intact. All nine bytes are therefore restored, and only the final check fails.
  bytes[2] ^= 0xFF;  // storedCrc
  writeFile(dir / "bad", bytes);

  // The restored bytes fail their check: they do not take the place of the output file.
  writeFile(dir / "restored", {'o', 'l', 'd'});
  testing::ProgramResult result = runTavik(dir.path(), {"d", "bad", "restored"});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.out.find("CRC       : ERROR\nRatio     : "), std::string::npos);
  // The full report still comes after the CRC error, and the note about the output file is the
  // very last line.
  EXPECT_TRUE(result.out.ends_with("Extracted : 9\nOutput file not kept: restored\n"))
      << result.out;
  EXPECT_EQ(readFile(dir / "restored"), (std::vector<uint8_t>{'o', 'l', 'd'}));

  // The same run in quiet mode: the ratio and sizes go, but both error lines stay.
  result = runTavik(dir.path(), {"d", "-SI", "bad", "restored"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "CRC       : ERROR\nOutput file not kept: restored\n");

  // To standard output the bytes are written as they come, for what they are worth.
  result = testing::shell(dir.path(), "$TAVIK d -SI bad - 2>&1 >salvaged; echo $?");
  // The shell sends standard error to the captured output first and standard output to the file
  // second, so the messages are seen here and the data goes to salvaged. The final 1 is the exit
  // status from echo. There is no "not kept" line, as no output file was to be replaced.
  EXPECT_EQ(result.out, "CRC       : ERROR\n1\n");
  EXPECT_EQ(readFile(dir / "salvaged"), readFile(dir / "digits"));
}

// Each case spoils one byte of a header that is otherwise acceptable: 0x42 and 0x28 are the values
// that an ordinary run writes, so the message can only come from the other byte.
TEST(Report, BrokenHeadersAreRefused) {
  struct Case {
    // The header's bytes 8 and 9, in that order.
    uint8_t modelByte, modeFlags;
    std::string message;
  };
  const Case cases[] = {
      {0x42, 0x68, "Unknown switch in the header\n"},  // both run-coding bits
      {0x42, 0x2C, "Unknown switch in the header\n"},  // both interleaving bits
      {0x49, 0x28, "Unknown model in the header\n"},   // memory index 9
      {0x72, 0x28, "Unknown model in the header\n"},   // pseudo order 3
  };
  for (const Case& c : cases) {
    TempDir dir;
    // The length field says 1 and four bytes follow the header, so the file is neither empty nor
    // cut inside the header, either of which could be handled before these two bytes are judged.
    writeFile(dir / "bad", {0x74, 0x4B, 0, 0, 1, 0, 0, 0, c.modelByte, c.modeFlags, 0, 0, 0, 0});
    testing::ProgramResult result = runTavik(dir.path(), {"d", "bad", "restored"});
    // Nothing but the banner comes before the message: a bad header is refused before any settings
    // or progress are printed.
    EXPECT_EQ(result.out, kBanner + c.message);
    EXPECT_EQ(result.status, 1);
    EXPECT_FALSE(std::filesystem::exists(dir / "restored"));
  }
}

// Inputs that cannot be read as a file of known length, in either direction: each is refused
// with the message of an input that cannot be opened, before the output is created, so an
// existing output file keeps its bytes.
TEST(CommandLine, UnreadableInputsAreRefusedBeforeTheOutputIsTouched) {
  TempDir dir;
  std::filesystem::create_directory(dir / "adir");
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);  // opening it would wait for a writer
  {
    // The inner scope closes the stream, leaving an empty file, before the file is resized by
    // name.
    std::ofstream big(dir / "big", std::ios::binary);
  }
  // 2^31 is one more than the largest signed 32-bit value. The shift is done in 64 bits because in
  // a 32-bit int it would not fit.
  std::filesystem::resize_file(dir / "big", uint64_t{1} << 31);  // sparse; one byte too long
  const std::vector<uint8_t> kept = {'k', 'e', 'e', 'p'};
  for (const char* input : {"adir", "fifo", "big", "missing"}) {
    for (const char* command : {"e", "d"}) {
      // Compression writes an input beyond one stream's length in blocks.
      if (std::string_view(input) == "big" && std::string_view(command) == "e") continue;
      // Written anew for each run, so that damage done by one command cannot be blamed on the
      // next.
      writeFile(dir / "keep.tk", kept);
      testing::ProgramResult result = runTavik(dir.path(), {command, input, "keep.tk"});
      // The full output is compared, so a directory, a FIFO, an oversized file and a missing one
      // cannot be told apart by the message.
      EXPECT_EQ(result.out, kBanner + "Can't open file: " + input + "\n")
          << command << " " << input;
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(readFile(dir / "keep.tk"), kept) << command << " " << input;
    }
  }
}

// A device that measures 0 bytes, such as /dev/null, is an empty input.
TEST(CommandLine, NullDeviceIsAnEmptyInput) {
  TempDir dir;
  testing::ProgramResult result = runTavik(dir.path(), {"e", "-si", "/dev/null", "out"});
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.status, 0);
  // The same ten bytes that an empty regular file gives in EmptyInputIsTheHeaderAlone.
  EXPECT_EQ(readFile(dir / "out"),
            (std::vector<uint8_t>{0x74, 0x4B, 0, 0, 0, 0, 0, 0, 0x42, 0x28}));
  // As a compressed input it ends inside the header.
  result = runTavik(dir.path(), {"d", "-si", "/dev/null", "back"});
  // Opening succeeds here, so the message is that of damaged data and not "Can't open file". It is
  // an error, so -si does not hide it.
  EXPECT_EQ(result.out, "Input data corrupt\n");
  EXPECT_EQ(result.status, 1);
}

}  // namespace
}  // namespace tavik
