// The program with blocks: pipes in and out with the messages on standard error, -Tn that
// changes no byte, and damaged containers that end the run with exit status 1.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "blocks_support.h"
#include "format/container.h"
#include "run_program.h"
#include "support/generate.h"

namespace tavik {
namespace {

using testing::Bytes;
using testing::readFile;
using testing::TempDir;
using testing::withoutTiming;
using testing::writeFile;

testing::ProgramResult shell(const TempDir& dir, const std::string& script) {
  return testing::shell(dir.path(), script);
}

// Some text, then zeros (which code fast): three blocks of 1 MB.
Bytes threeBlocks() {
  Bytes input = testing::makeProse(40000, testing::ProseOptions{});
  input.resize((2 << 20) + 1000, 0);
  return input;
}

TEST(ProgramBlocks, PipesCarryTheDataAndTheMessagesGoToStandardError) {
  TempDir dir;
  const Bytes input = threeBlocks();
  writeFile(dir / "in", input);
  testing::ProgramResult r =
      shell(dir, "cat in | $TAVIK e -B1 - - 2>e.txt | $TAVIK d - - 2>d.txt >out; echo $?");
  EXPECT_EQ(r.out, "0\n");
  EXPECT_EQ(readFile(dir / "out"), input);
  const std::string e = testing::stringOf(readFile(dir / "e.txt"));
  EXPECT_NE(e.find("Using 1 Mb blocks\nLooks like an English text\nUsing 20 Mb memory model\n"),
            std::string::npos)
      << e;
  EXPECT_NE(e.find("Original  : 2098152\n"), std::string::npos) << e;
  const std::string d = testing::stringOf(readFile(dir / "d.txt"));
  EXPECT_NE(d.find("CRC       : OK\n"), std::string::npos) << d;
  EXPECT_NE(d.find("Extracted : 2098152\n"), std::string::npos) << d;

  // -SI leaves standard error empty.
  r = shell(dir, "$TAVIK e -si - - <in 2>quiet.txt | $TAVIK d -si - back 2>>quiet.txt; echo $?");
  EXPECT_EQ(r.out, "0\n");
  EXPECT_EQ(readFile(dir / "back"), input);
  EXPECT_TRUE(readFile(dir / "quiet.txt").empty());
}

TEST(ProgramBlocks, ThreadsChangeNoByteAndDecodingReadsBothKinds) {
  TempDir dir;
  const Bytes input = threeBlocks();
  writeFile(dir / "in", input);
  testing::ProgramResult one = testing::runTavik(dir.path(), {"e", "-T1", "-B1", "in", "one.tk"});
  testing::ProgramResult two = testing::runTavik(dir.path(), {"e", "-t2", "-b1", "in", "two.tk"});
  EXPECT_EQ(one.status, 0);
  EXPECT_EQ(two.status, 0);
  EXPECT_NE(two.out.find("Using 2 threads\nUsing 1 Mb blocks\n"), std::string::npos) << two.out;
  EXPECT_EQ(readFile(dir / "one.tk"), readFile(dir / "two.tk"));
  EXPECT_EQ(readFile(dir / "one.tk")[0], 0x89);
  EXPECT_EQ(testing::runTavik(dir.path(), {"d", "-T2", "-si", "one.tk", "back"}).status, 0);
  EXPECT_EQ(readFile(dir / "back"), input);

  // Without -T, -B or a pipe: one stream, and decoding it from standard input reports as from
  // the file.
  ASSERT_EQ(testing::runTavik(dir.path(), {"e", "-si", "in", "single.tk"}).status, 0);
  EXPECT_EQ(readFile(dir / "single.tk")[0], 't');
  const testing::ProgramResult byName = testing::runTavik(dir.path(), {"d", "single.tk", "a"});
  const testing::ProgramResult piped = shell(dir, "$TAVIK d - b <single.tk");
  EXPECT_EQ(withoutTiming(piped.out), withoutTiming(byName.out));
  EXPECT_EQ(readFile(dir / "b"), input);
}

TEST(ProgramBlocks, StandardInputThatIsTheOutputFileIsRefused) {
  TempDir dir;
  writeFile(dir / "in.txt", {'a', 'b', 'c'});
  const testing::ProgramResult r = shell(dir, "$TAVIK e - in.txt <in.txt; echo $?");
  EXPECT_NE(r.out.find("Infile and outfile shouldn't be the same file\n1\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(readFile(dir / "in.txt"), (Bytes{'a', 'b', 'c'}));
}

TEST(ProgramBlocks, ADamagedBlockEndsTheRunWithStatusOne) {
  TempDir dir;
  const Bytes input = threeBlocks();
  writeFile(dir / "in", input);
  ASSERT_EQ(testing::runTavik(dir.path(), {"e", "-si", "-B1", "in", "good.tk"}).status, 0);
  const Bytes good = readFile(dir / "good.tk");
  // The second member's check.
  uint32_t length0 = 0;
  std::memcpy(&length0, good.data() + kContainerHeaderSize, 4);
  const size_t member1 = kContainerHeaderSize + kMemberPrefixSize + length0 + 4;
  uint32_t length1 = 0;
  std::memcpy(&length1, good.data() + member1, 4);
  Bytes badCheck = good;
  badCheck[member1 + kMemberPrefixSize + length1] ^= 1;
  writeFile(dir / "badcheck.tk", badCheck);
  // To a file: nothing is kept. To standard output: the checked block before the damage.
  testing::ProgramResult r = testing::runTavik(dir.path(), {"d", "badcheck.tk", "out"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("CRC       : ERROR\n"), std::string::npos) << r.out;
  EXPECT_FALSE(std::filesystem::exists(dir / "out"));
  r = shell(dir, "$TAVIK d -si badcheck.tk - 2>&1 >out; echo $?");
  EXPECT_EQ(r.out, "CRC       : ERROR\n1\n");
  EXPECT_EQ(readFile(dir / "out"), Bytes(input.begin(), input.begin() + (1 << 20)));

  // A container cut inside its second member.
  writeFile(dir / "cut.tk", Bytes(good.begin(), good.begin() + static_cast<ptrdiff_t>(member1) + 40));
  r = shell(dir, "$TAVIK d - - <cut.tk >out 2>err.txt; echo $?");
  EXPECT_EQ(r.out, "1\n");
  const std::string err = testing::stringOf(readFile(dir / "err.txt"));
  EXPECT_TRUE(err.ends_with("Input data corrupt\n")) << err;
  EXPECT_EQ(readFile(dir / "out"), Bytes(input.begin(), input.begin() + (1 << 20)));
}

// Files written one after another, of both kinds, restore and test as one: the report counts
// the whole input and every restored byte. Bytes after them that begin no file are damage.
TEST(ProgramBlocks, ConcatenatedFilesRestoreAsOne) {
  TempDir dir;
  const Bytes text = testing::makeProse(20000, testing::ProseOptions{});
  const Bytes zeros(70000, 0);
  writeFile(dir / "text", text);
  writeFile(dir / "zeros", zeros);
  ASSERT_EQ(testing::runTavik(dir.path(), {"e", "-si", "text", "text.tk"}).status, 0);
  ASSERT_EQ(testing::runTavik(dir.path(), {"e", "-si", "-B1", "zeros", "zeros.tk"}).status, 0);
  testing::ProgramResult r = shell(dir, "cat text.tk zeros.tk text.tk >all.tk; $TAVIK d all.tk out; echo $?");
  EXPECT_TRUE(r.out.ends_with("\n0\n")) << r.out;
  Bytes expected = text;
  expected.insert(expected.end(), zeros.begin(), zeros.end());
  expected.insert(expected.end(), text.begin(), text.end());
  EXPECT_EQ(readFile(dir / "out"), expected);
  EXPECT_NE(r.out.find("Compressed: " + std::to_string(readFile(dir / "all.tk").size()) + "\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Extracted : " + std::to_string(expected.size()) + "\n"), std::string::npos)
      << r.out;
  r = shell(dir, "$TAVIK t -si all.tk; echo $?");
  EXPECT_EQ(r.out, "0\n");
  r = shell(dir, "cat all.tk zeros >more.tk; $TAVIK t -si more.tk; echo $?");
  EXPECT_EQ(r.out, "more.tk: Input data corrupt\n1\n") << r.out;
}

// A file measured as empty that has bytes all the same is written whole, as a block container.
TEST(ProgramBlocks, AFileOfUnknownLengthIsWrittenInBlocks) {
  if (!std::filesystem::exists("/proc/version")) GTEST_SKIP() << "no /proc/version";
  TempDir dir;
  testing::ProgramResult r = shell(dir, "$TAVIK e -si /proc/version v.tk && $TAVIK d -si v.tk back; echo $?");
  EXPECT_EQ(r.out, "0\n");
  EXPECT_EQ(readFile(dir / "v.tk")[0], 0x89);
  EXPECT_EQ(readFile(dir / "back"), readFile("/proc/version"));
}

// -U8: a block container whose report counts the letters; decoding needs no switch.
TEST(ProgramBlocks, Utf8LettersAreCountedInTheReport) {
  TempDir dir;
  const Bytes input = testing::bytesOf(testing::utf8Of(U"Съешь же ещё этих мягких французских булок, да выпей чаю.\n"));
  writeFile(dir / "in", input);
  testing::ProgramResult r = testing::runTavik(dir.path(), {"e", "-U8", "in", "out.tk"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(readFile(dir / "out.tk")[0], 0x89);
  // The letters of the pangram: all 33 small letters, and С.
  EXPECT_TRUE(r.out.ends_with("Compressed: " + std::to_string(readFile(dir / "out.tk").size()) +
                              "\nLetters   : 34\n"))
      << r.out;
  EXPECT_NE(r.out.find("Using UTF-8 letters as single bytes\nLooks like a Russian text (cp866)\n"),
            std::string::npos)
      << r.out;
  r = testing::runTavik(dir.path(), {"d", "out.tk", "back"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(readFile(dir / "back"), input);
  EXPECT_EQ(r.out.find("Letters"), std::string::npos) << r.out;
  // Without -U8, no such line.
  r = testing::runTavik(dir.path(), {"e", "-B1", "in", "plain.tk"});
  EXPECT_EQ(r.out.find("Letters"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace tavik

namespace tavik {
namespace {

// tests/fixtures/container-v2.tk pins the container's bytes as `tavik e -B1 -U8` writes them:
// header, member indexes, member features, letter set, the members' files, their checks and
// the end mark with the whole CRC-32 (the content of container-v1.tk: one block with letters,
// two without).
TEST(ProgramBlocks, ContainerWithLettersIsTheKeptFile) {
  TempDir dir;
  const Bytes content = testing::version1Content();
  writeFile(dir / "in", content);
  ASSERT_EQ(testing::runTavik(dir.path(), {"e", "-si", "-B1", "-U8", "in", "out.tk"}).status, 0);
  const Bytes written = readFile(dir / "out.tk");
  const std::filesystem::path kept = std::filesystem::path(TAVIK_FIXTURES) / "container-v2.tk";
  if (std::getenv("TAVIK_UPDATE_FIXTURES") != nullptr && !std::filesystem::exists(kept))
    writeFile(kept, written);
  EXPECT_TRUE(written == readFile(kept)) << "the program no longer writes " << kept;
  ASSERT_EQ(testing::runTavik(dir.path(), {"d", "-si", "out.tk", "back"}).status, 0);
  EXPECT_TRUE(readFile(dir / "back") == content);
}

}  // namespace
}  // namespace tavik
