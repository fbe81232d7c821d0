// The program's habits as a Unix compressor: the test command, the help and version, the
// attributes that an output takes from its input, the removal of an unfinished output on
// SIGINT, SIGTERM and SIGHUP, and a run that outlives its console.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "run_program.h"
#include "support/generate.h"
#include "tavik.h"

namespace tavik {
namespace {

using testing::Bytes;
using testing::kBanner;
using testing::Launch;
using testing::namesIn;
using testing::ProgramResult;
using testing::readFile;
using testing::runTavik;
using testing::TempDir;
using testing::withoutTiming;
using testing::writeFile;

// ---- Help and version -----------------------------------------------------------------------

TEST(HelpAndVersion, PrintToStandardOutputAndSucceed) {
  TempDir dir;
  const ProgramResult help = runTavik(dir.path(), {"--help"});
  EXPECT_EQ(help.status, 0);
  // The usage text as a refused command line prints it, then the later commands.
  const ProgramResult usage = runTavik(dir.path(), {"x", "-si"});
  EXPECT_TRUE(help.out.starts_with(usage.out)) << help.out;
  for (std::string_view later :
       {"TAVIK t [-SI] [-Tn] <file>...", "TAVIK l [-SI] <file>...", "--help", "--version"})
    EXPECT_NE(help.out.find(later, usage.out.size()), std::string::npos) << later;

  const ProgramResult version = runTavik(dir.path(), {"--version"});
  // The one version of the program, the library and its packages.
  EXPECT_EQ(version.out, std::string("tavik ") + tavik_version() + "\n");
  EXPECT_EQ(version.status, 0);
  // Only as the command: elsewhere they are what they always were.
  EXPECT_EQ(runTavik(dir.path(), {"e", "--help", "a", "b"}).out, kBanner + "Unknown switch: -help\n");
  EXPECT_EQ(runTavik(dir.path(), {"-h"}).status, 1);
}

// ---- The test command -----------------------------------------------------------------------

class TestCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    text_ = testing::makeProse(40000, {});
    binary_ = testing::randomBytes(3000, 7);
    writeFile(dir_ / "text", text_);
    writeFile(dir_ / "binary", binary_);
    ASSERT_EQ(runTavik(dir_.path(), {"e", "-si", "text", "text.tk"}).status, 0);
    ASSERT_EQ(runTavik(dir_.path(), {"e", "-si", "binary", "binary.tk"}).status, 0);
    ASSERT_NE(readFile(dir_ / "text.tk")[9] & 0x80, 0) << "the text should be coded in text mode";
    Bytes bad = readFile(dir_ / "text.tk");
    bad[bad.size() / 2] ^= 0xFF;
    writeFile(dir_ / "flipped.tk", bad);
    bad = readFile(dir_ / "binary.tk");
    bad[2] ^= 0xFF;  // the stored CRC
    writeFile(dir_ / "wrong-crc.tk", bad);
    writeFile(dir_ / "unfinished.tk",
              {0x74, 0x4B, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x42, 0x28});  // killed before coding
  }

  TempDir dir_;
  Bytes text_, binary_;
};

// The report of decoding, without the "Extracted" line; the ratio is that of the restored bytes,
// in text mode too. Nothing is written.
TEST_F(TestCommand, ReportsEveryFileAndWritesNothing) {
  const std::set<std::string> before = namesIn(dir_.path());
  const ProgramResult result = runTavik(dir_.path(), {"t", "text.tk", "binary.tk"});
  EXPECT_EQ(result.status, 0);
  auto ratioLine = [](size_t compressed, size_t original) {
    char line[80];
    const double ratio = static_cast<double>(compressed) / static_cast<double>(original) * 100.0;
    std::snprintf(line, sizeof line, "Ratio     : %6.2f %%          %6.4f bpc\n", ratio, ratio * 0.08);
    return std::string(line);
  };
  const size_t textTk = std::filesystem::file_size(dir_ / "text.tk");
  const size_t binaryTk = std::filesystem::file_size(dir_ / "binary.tk");
  EXPECT_EQ(withoutTiming(result.out),
            kBanner + "Testing   : text.tk\nUsing 20 Mb memory model\n\nProgress  : Done   \nTime\n"
                      "CRC       : OK\n" + ratioLine(textTk, text_.size()) +
                "Compressed: " + std::to_string(textTk) + "\n\n" +
                "Testing   : binary.tk\nUsing 20 Mb memory model\n\nProgress  : Done   \nTime\n"
                "CRC       : OK\n" + ratioLine(binaryTk, binary_.size()) +
                "Compressed: " + std::to_string(binaryTk) + "\n");
  EXPECT_EQ(namesIn(dir_.path()), before);

  const ProgramResult quiet = runTavik(dir_.path(), {"t", "text.tk", "binary.tk", "-SI"});
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(quiet.status, 0);
}

// Every file is tried; each one that fails names itself, and the run exits with 1.
TEST_F(TestCommand, NamesEachFailedFile) {
  const std::vector<std::string> names = {"flipped.tk", "text.tk",       "wrong-crc.tk",
                                          "missing.tk", "unfinished.tk", "binary.tk"};
  const std::string failures =
      "flipped.tk: Input data corrupt\n"
      "wrong-crc.tk: CRC mismatch: the restored bytes differ from the original\n"
      "Can't open file: missing.tk\n"
      "unfinished.tk: Input data corrupt\n";
  std::vector<std::string> args = {"t", "-si"};
  args.insert(args.end(), names.begin(), names.end());
  const ProgramResult quiet = runTavik(dir_.path(), args);
  EXPECT_EQ(quiet.out, failures);
  EXPECT_EQ(quiet.status, 1);

  args.erase(args.begin() + 1);
  const ProgramResult loud = runTavik(dir_.path(), args);
  EXPECT_EQ(loud.status, 1);
  size_t at = 0;
  for (std::string_view line : {"Testing   : flipped.tk\n", "flipped.tk: Input data corrupt\n",
                                "Testing   : text.tk\n", "CRC       : OK\n",
                                "Testing   : wrong-crc.tk\n", "CRC       : ERROR\n",
                                "wrong-crc.tk: CRC mismatch", "Can't open file: missing.tk\n",
                                "unfinished.tk: Input data corrupt\n", "Testing   : binary.tk\n",
                                "CRC       : OK\n"}) {
    at = loud.out.find(line, at);
    ASSERT_NE(at, std::string::npos) << line << " in\n" << loud.out;
  }
}

TEST_F(TestCommand, TakesNoSwitchButQuietAndNeedsAName) {
  EXPECT_EQ(runTavik(dir_.path(), {"t"}).out, kBanner + "Input filenames required\n");
  EXPECT_EQ(runTavik(dir_.path(), {"T", "-si"}).out, "Input filenames required\n");
  const ProgramResult withSwitch = runTavik(dir_.path(), {"t", "-O6", "text.tk"});
  EXPECT_EQ(withSwitch.out, kBanner + "Compression mode switches are allowed for encoding only\n");
  EXPECT_EQ(withSwitch.status, 1);
}

// ---- Attributes -----------------------------------------------------------------------------

struct Attributes {
  mode_t mode;
  timespec modified;
};

Attributes attributesOf(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return {info.st_mode & 07777, info.st_mtim};
}

void setAttributes(const std::filesystem::path& path, mode_t mode, timespec modified) {
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
  const timespec times[2] = {modified, modified};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Compressed and restored files take the permission bits (without set-user-id and set-group-id)
// and the modification time, to the nanosecond, of their input.
TEST(Attributes, OutputsTakeThePermissionBitsAndTimeOfTheirInput) {
  TempDir dir;
  const Bytes data = testing::makeProse(5000, {});
  writeFile(dir / "in", data);
  const timespec modified = {981173106, 123456789};  // 2001-02-03
  setAttributes(dir / "in", 06751, modified);
  // An existing output is replaced and takes them too.
  writeFile(dir / "back", {'o', 'l', 'd'});
  ASSERT_EQ(chmod((dir / "back").c_str(), 0600), 0);

  ASSERT_EQ(runTavik(dir.path(), {"e", "-si", "in", "in.tk"}).status, 0);
  ASSERT_EQ(runTavik(dir.path(), {"d", "-si", "in.tk", "back"}).status, 0);
  EXPECT_TRUE(readFile(dir / "back") == data);
  for (const char* name : {"in.tk", "back"}) {
    const Attributes a = attributesOf(dir / name);
    EXPECT_EQ(a.mode, 0751u) << name;
    EXPECT_EQ(a.modified.tv_sec, modified.tv_sec) << name;
    EXPECT_EQ(a.modified.tv_nsec, modified.tv_nsec) << name;
  }
}

// A replaced file's set-user-id, set-group-id and sticky bits never pass to the new file: from
// standard input (no input bits to take) it keeps the old file's permission bits without them.
TEST(Attributes, ReplacedFileLosesItsSetIdBits) {
  TempDir dir;
  writeFile(dir / "in", testing::makeProse(3000, {}));
  ASSERT_EQ(runTavik(dir.path(), {"e", "-si", "in", "in.tk"}).status, 0);
  const std::pair<mode_t, mode_t> cases[] = {{04755, 0755}, {02750, 0750}, {07711, 0711}};
  for (const auto& [before, after] : cases) {
    writeFile(dir / "out", {'o', 'l', 'd'});
    ASSERT_EQ(chmod((dir / "out").c_str(), before), 0);
    EXPECT_EQ(testing::shell(dir.path(), "$TAVIK d -si - out <in.tk").status, 0);
    EXPECT_TRUE(readFile(dir / "out") == readFile(dir / "in"));
    EXPECT_EQ(attributesOf(dir / "out").mode, after) << std::oct << before;
  }
}

// An existing output is replaced when the run has finished: a symbolic link keeps pointing at
// its file, which gets the bytes; another hard link of the old file keeps the old bytes (the
// name gets a new file, as a rename gives it).
TEST(Attributes, ExistingOutputIsReplacedWhenTheRunFinishes) {
  TempDir dir;
  writeFile(dir / "in", testing::makeProse(3000, {}));
  ASSERT_EQ(runTavik(dir.path(), {"e", "-si", "in", "fresh.tk"}).status, 0);
  writeFile(dir / "target.tk", {'o', 'l', 'd'});
  std::filesystem::create_symlink("target.tk", dir / "link.tk");
  std::filesystem::create_hard_link(dir / "target.tk", dir / "second.tk");
  const std::set<std::string> before = namesIn(dir.path());

  ASSERT_EQ(runTavik(dir.path(), {"e", "-si", "in", "link.tk"}).status, 0);
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.tk"));
  EXPECT_TRUE(readFile(dir / "target.tk") == readFile(dir / "fresh.tk"));
  EXPECT_EQ(readFile(dir / "second.tk"), (Bytes{'o', 'l', 'd'}));
  EXPECT_EQ(namesIn(dir.path()), before);
}

// ---- Signals --------------------------------------------------------------------------------

// An input whose coding takes long enough (about half a second in a release build) that a
// signal sent when the progress line starts arrives while it is being coded.
constexpr size_t kSlowInputSize = 1'000'000;
const std::string kCodingStarted = "Progress  : ";

// SIGINT, SIGTERM and SIGHUP end the run by the same signal and remove its unfinished output,
// in both directions; nothing else in the directory changes.
TEST(Signals, InterruptedRunRemovesItsOutput) {
  TempDir dir;
  writeFile(dir / "in", testing::randomBytes(kSlowInputSize, 3));
  ASSERT_EQ(runTavik(dir.path(), {"e", "-si", "-O4", "in", "in.tk"}).status, 0);
  for (const char* command : {"e", "d"}) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
      const std::string input = command == std::string("e") ? "in" : "in.tk";
      const std::set<std::string> before = namesIn(dir.path());
      const ProgramResult result =
          runTavik(dir.path(), {command, input, "out"}, Launch{.signalAfter = kCodingStarted, .signal = sig});
      EXPECT_EQ(result.signal, sig) << command << " " << sig;
      EXPECT_EQ(namesIn(dir.path()), before) << command << " " << sig;
    }
  }
}

// The same with the block container on two threads: the signal may reach any thread, and the
// process still ends by it, at once, with its output removed.
TEST(Signals, InterruptedThreadedRunEndsByTheSignalAndRemovesItsOutput) {
  TempDir dir;
  // Text, not noise: blocks of noise are stored at once, without the model.
  writeFile(dir / "in", testing::makeProse(3 * kSlowInputSize, {}));
  ASSERT_EQ(runTavik(dir.path(), {"e", "-si", "-O4", "-B1", "in", "in.tk"}).status, 0);
  for (const char* command : {"e", "d"}) {
    for (int sig : {SIGINT, SIGTERM}) {
      const std::string input = command == std::string("e") ? "in" : "in.tk";
      const std::set<std::string> before = namesIn(dir.path());
      const ProgramResult result = runTavik(dir.path(), {command, "-T2", input, "out"},
                                            Launch{.signalAfter = kCodingStarted, .signal = sig});
      EXPECT_EQ(result.signal, sig) << command << " " << sig;
      EXPECT_EQ(namesIn(dir.path()), before) << command << " " << sig;
    }
  }
}

// A run killed outright cannot clean up: the output it was to replace keeps its bytes, and the
// new file it leaves under its temporary name holds the header's placeholder, which decodes as
// corrupt data, not as the finished file of an empty input.
TEST(Signals, KilledCompressionLeavesTheOutputAsItWas) {
  TempDir dir;
  writeFile(dir / "in", testing::randomBytes(kSlowInputSize, 4));
  writeFile(dir / "out.tk", {'o', 'l', 'd'});
  // The 14th percentage, after 212993 of the 1000000 bytes: the header and a few buffers of
  // the stream are in the file by then.
  const ProgramResult killed =
      runTavik(dir.path(), {"e", "in", "out.tk"}, Launch{.signalAfter = " 21 % ", .signal = SIGKILL});
  EXPECT_EQ(killed.signal, SIGKILL);
  EXPECT_EQ(readFile(dir / "out.tk"), (Bytes{'o', 'l', 'd'}));
  std::string left;
  for (const std::string& name : namesIn(dir.path()))
    if (name.starts_with(".out.tk.")) left = name;
  ASSERT_FALSE(left.empty());
  ASSERT_GT(std::filesystem::file_size(dir / left), 10u);
  const ProgramResult decoded = runTavik(dir.path(), {"d", "-si", left, "back"});
  EXPECT_EQ(decoded.out, "Input data corrupt\n");
  EXPECT_EQ(decoded.status, 1);
  EXPECT_EQ(runTavik(dir.path(), {"t", "-si", left}).out, left + ": Input data corrupt\n");
}

// Started with SIGHUP ignored (nohup), the run takes no notice of it and finishes.
TEST(Signals, IgnoredHangupIsStillIgnored) {
  TempDir dir;
  const Bytes data = testing::randomBytes(kSlowInputSize / 4, 5);
  writeFile(dir / "in", data);
  const ProgramResult result =
      runTavik(dir.path(), {"e", "in", "in.tk"},
               Launch{.hangupIgnored = true, .signalAfter = kCodingStarted, .signal = SIGHUP});
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.status, 0);
  ASSERT_EQ(runTavik(dir.path(), {"d", "-si", "in.tk", "back"}).status, 0);
  EXPECT_TRUE(readFile(dir / "back") == data);
}

// ---- A console that goes away ---------------------------------------------------------------

// With standard output a pipe that nobody reads, every console write fails: the runs finish
// their files all the same, and the exit status says whether the data was written.
TEST(LostConsole, RunsFinishAndTheStatusTellsTheOutcome) {
  TempDir dir;
  const Bytes data = testing::makeProse(200000, {});
  writeFile(dir / "in", data);
  Launch closed;
  closed.outputClosed = true;
  ProgramResult result = runTavik(dir.path(), {"e", "in", "in.tk"}, closed);
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.status, 0);
  result = runTavik(dir.path(), {"d", "in.tk", "back"}, closed);
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(readFile(dir / "back") == data);
  EXPECT_EQ(runTavik(dir.path(), {"t", "in.tk"}, closed).status, 0);

  // Failures still fail.
  EXPECT_EQ(runTavik(dir.path(), {"e", "in", "/dev/full"}, closed).status, 1);
  Bytes damaged = readFile(dir / "in.tk");
  damaged[damaged.size() / 2] ^= 0x55;
  writeFile(dir / "damaged.tk", damaged);
  EXPECT_EQ(runTavik(dir.path(), {"t", "damaged.tk"}, closed).status, 1);
}

}  // namespace
}  // namespace tavik
