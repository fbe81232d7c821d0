// The program's habits as a Unix compressor: the attributes that an output takes from its
// input, the removal of an unfinished output on SIGINT, SIGTERM and SIGHUP, and a run that
// outlives its console.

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

namespace tavik {
namespace {

using testing::Bytes;
using testing::Launch;
using testing::ProgramResult;
using testing::readFile;
using testing::runTavik;
using testing::TempDir;
using testing::writeFile;

Bytes noise(size_t size, uint32_t seed) {
  testing::Rng rng(seed);
  Bytes b(size);
  for (uint8_t& x : b) x = rng.byte();
  return b;
}

std::set<std::string> namesIn(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.insert(entry.path().filename().string());
  return names;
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
  // An existing output is overwritten and takes them too.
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

// An existing output is overwritten in place, as it always was: a symbolic link keeps pointing at
// its file, which gets the bytes, and a second name of the file sees them.
TEST(Attributes, ExistingOutputIsOverwrittenInPlace) {
  TempDir dir;
  writeFile(dir / "in", testing::makeProse(3000, {}));
  ASSERT_EQ(runTavik(dir.path(), {"e", "-si", "in", "fresh.tk"}).status, 0);
  writeFile(dir / "target.tk", {'o', 'l', 'd'});
  std::filesystem::create_symlink("target.tk", dir / "link.tk");
  std::filesystem::create_hard_link(dir / "target.tk", dir / "second.tk");

  ASSERT_EQ(runTavik(dir.path(), {"e", "-si", "in", "link.tk"}).status, 0);
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.tk"));
  EXPECT_TRUE(readFile(dir / "target.tk") == readFile(dir / "fresh.tk"));
  EXPECT_TRUE(readFile(dir / "second.tk") == readFile(dir / "fresh.tk"));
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
  writeFile(dir / "in", noise(kSlowInputSize, 3));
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

// A run killed outright cannot clean up: its compressed output holds the header's placeholder,
// which decodes as corrupt data, not as the finished file of an empty input.
TEST(Signals, KilledCompressionLeavesAFileThatDecodesAsCorrupt) {
  TempDir dir;
  writeFile(dir / "in", noise(kSlowInputSize, 4));
  // The 14th percentage, after 212993 of the 1000000 bytes: the header and a few buffers of
  // the stream are in the file by then.
  const ProgramResult killed =
      runTavik(dir.path(), {"e", "in", "out.tk"}, Launch{.signalAfter = " 21 % ", .signal = SIGKILL});
  EXPECT_EQ(killed.signal, SIGKILL);
  ASSERT_GT(std::filesystem::file_size(dir / "out.tk"), 10u);
  const ProgramResult decoded = runTavik(dir.path(), {"d", "-si", "out.tk", "back"});
  EXPECT_EQ(decoded.out, "Input data corrupt\n");
  EXPECT_EQ(decoded.status, 1);
}

// Started with SIGHUP ignored (nohup), the run takes no notice of it and finishes.
TEST(Signals, IgnoredHangupIsStillIgnored) {
  TempDir dir;
  const Bytes data = noise(kSlowInputSize / 4, 5);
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

  // Failures still fail.
  EXPECT_EQ(runTavik(dir.path(), {"e", "in", "/dev/full"}, closed).status, 1);
  Bytes damaged = readFile(dir / "in.tk");
  damaged[damaged.size() / 2] ^= 0x55;
  writeFile(dir / "damaged.tk", damaged);
  EXPECT_EQ(runTavik(dir.path(), {"d", "damaged.tk", "damaged"}, closed).status, 1);
}

}  // namespace
}  // namespace tavik
