// The input is what was read: a file that shrinks or grows while it is compressed ends the run
// with kInputChanged (a single stream rests on the length measured at the start, a container's
// header and end mark on the bytes read), and a file that is measured as empty but has bytes
// (those of /proc) is read to its end as a source of unknown length. A file that fails to go
// back to where the run reads again is a read failure.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include <unistd.h>

#include "blocks_support.h"
#include "common/byte_stream.h"
#include "common/error.h"
#include "container/run.h"
#include "run_program.h"
#include "support/generate.h"

namespace tavik {
namespace {

using testing::Bytes;
using testing::TempDir;

// Changes the file once, when coding starts (after the analysis has read its start).
class ChangeAtStart final : public RunEvents {
 public:
  explicit ChangeAtStart(std::function<void()> change) : change_(std::move(change)) {}
  void modelReady(int) override { change_(); }

 private:
  std::function<void()> change_;
};

Status compressionOf(const std::filesystem::path& path, bool inBlocks, RunEvents& events) {
  InputStream input(path.string());
  EXPECT_TRUE(input.isOpen());
  Bytes compressed;
  OutputStream output(compressed);
  Workspace workspace;
  BlockOptions blocks;
  blocks.blockSize = 1 << 16;
  try {
    const RunContext run{input, output, workspace, &events};
    if (inBlocks)
      compressBlocks(run, Options{}, blocks);
    else
      compress(run, Options{});
  } catch (const Error& error) {
    return error.status();
  }
  return Status::kOk;
}

TEST(ChangedInput, AFileThatShrinksOrGrowsWhileItIsReadIsRefused) {
  const Bytes content = testing::makeProse(300000, {});
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> change;
    Status status;
  };
  const Case cases[] = {
      {"unchanged", [](const std::filesystem::path&) {}, Status::kOk},
      {"shrinks", [](const std::filesystem::path& p) { std::filesystem::resize_file(p, 100000); },
       Status::kInputChanged},
      {"grows",
       [](const std::filesystem::path& p) {
         std::ofstream(p, std::ios::binary | std::ios::app) << "one more line\n";
       },
       Status::kInputChanged},
  };
  for (const Case& c : cases) {
    for (bool inBlocks : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (inBlocks ? " in blocks" : " as one stream"));
      TempDir dir;
      const std::filesystem::path path = dir / "in";
      testing::writeFile(path, content);
      ChangeAtStart events([&] { c.change(path); });
      EXPECT_EQ(compressionOf(path, inBlocks, events), c.status);
    }
  }
}

Bytes readWhole(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// /proc/cpuinfo is measured as 0 bytes: it is read as a source of unknown length, which a block
// container takes whole. A truly empty file stays of length 0.
TEST(ChangedInput, AFileMeasuredAsEmptyIsReadToItsEnd) {
  const char* const path = "/proc/cpuinfo";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "no " << path;
  const Bytes before = readWhole(path);
  ASSERT_FALSE(before.empty());
  InputStream input(path);
  ASSERT_TRUE(input.isOpen());
  EXPECT_EQ(input.length(), InputStream::kUnknownLength);
  Bytes compressed;
  OutputStream output(compressed);
  Workspace workspace;
  const RunFigures figures = compressBlocks({input, output, workspace}, Options{}, BlockOptions{});
  const testing::RestoreRun back = testing::restored(compressed, 1);
  EXPECT_EQ(back.status, Status::kOk);
  // The file may change between two reads of it (a processor's clock); the restored bytes are
  // one of its reads.
  EXPECT_TRUE(back.output == before || back.output == readWhole(path));
  EXPECT_EQ(figures.inputLength, static_cast<int64_t>(back.output.size()));
  // A single stream cannot take it.
  InputStream again(path);
  Bytes single;
  OutputStream singleOutput(single);
  try {
    compress({again, singleOutput, workspace}, Options{});
    ADD_FAILURE() << "a single stream of unknown length";
  } catch (const Error& error) {
    EXPECT_EQ(error.status(), Status::kBadOptions);
  }

  TempDir dir;
  testing::writeFile(dir / "empty", {});
  InputStream empty((dir / "empty").string());
  ASSERT_TRUE(empty.isOpen());
  EXPECT_EQ(empty.length(), 0);
  EXPECT_EQ(empty.get(), InputStream::kEnd);
}

// The analysis reads the start of a file and goes back to it. Here the file's descriptor has
// become a pipe on the way, which cannot go back: the bytes read on would not be the file's.
TEST(ChangedInput, AFileThatFailsToGoBackIsAReadFailure) {
  TempDir dir;
  testing::writeFile(dir / "in", testing::makeProse(100000, {}));
  InputStream input((dir / "in").string());
  ASSERT_TRUE(input.isOpen());
  ASSERT_NE(input.get(), InputStream::kEnd);
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  close(pipeEnds[1]);
  ASSERT_GE(dup2(pipeEnds[0], fileno(input.file())), 0);
  close(pipeEnds[0]);
  try {
    input.seek(0);
    ADD_FAILURE() << "a seek that failed passed as done";
  } catch (const Error& error) {
    EXPECT_EQ(error.status(), Status::kReadFailed);
  }
}

}  // namespace
}  // namespace tavik
