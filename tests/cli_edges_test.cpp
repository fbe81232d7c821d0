// The program at its edges: command lines that name too much, outputs that must survive runs
// that do not finish well, consoles that share a stream with the data, terminals, and the test
// command on standard input.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "run_program.h"
#include "support/generate.h"

namespace tavik {
namespace {

using testing::Bytes;
using testing::kBanner;
using testing::Launch;
using testing::namesIn;
using testing::ProgramResult;
using testing::readFile;
using testing::runTavik;
using testing::shell;
using testing::TempDir;
using testing::writeFile;

Bytes prose(size_t size) { return testing::makeProse(size, {}); }

// `tavik e -SI *.txt all.tk` with three files: the shell's list is refused as a whole, before
// any file is made or changed.
TEST(Edges, ArgumentsAfterTheOutputNameAreRefusedBeforeAnyFileIsTouched) {
  TempDir dir;
  for (const char* name : {"a.txt", "b.txt", "c.txt"})
    writeFile(dir / name, {'x', static_cast<uint8_t>(name[0])});
  const ProgramResult result =
      runTavik(dir.path(), {"e", "-SI", "a.txt", "b.txt", "c.txt", "all.tk"});
  EXPECT_EQ(result.out, "Unexpected argument after the output name: c.txt\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(readFile(dir / "b.txt"), (Bytes{'x', 'b'}));
  EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"a.txt", "b.txt", "c.txt"}));
}

// Every way a run can fail to finish well leaves an existing output as it was, and leaves no
// other file behind.
TEST(Edges, ExistingOutputSurvivesEveryRunThatDoesNotFinishWell) {
  TempDir dir;
  const Bytes text = prose(300000);
  writeFile(dir / "notes.txt", text);
  ASSERT_EQ(runTavik(dir.path(), {"e", "-si", "notes.txt", "good.tk"}).status, 0);
  ASSERT_EQ(runTavik(dir.path(), {"e", "-si", "-B1", "notes.txt", "blocks.tk"}).status, 0);
  const Bytes good = readFile(dir / "good.tk");
  const Bytes blocks = readFile(dir / "blocks.tk");
  Bytes flipped = good;
  flipped[good.size() / 2] ^= 0x40;
  Bytes wrongCrc = good;
  wrongCrc[2] ^= 1;
  Bytes damagedBlocks = blocks;
  damagedBlocks[blocks.size() / 2] ^= 0x40;
  Bytes unknownMode = good;
  unknownMode[9] = 0x68;
  writeFile(dir / "flipped.tk", flipped);
  writeFile(dir / "crc.tk", wrongCrc);
  writeFile(dir / "damaged-blocks.tk", damagedBlocks);
  writeFile(dir / "cut-blocks.tk", Bytes(blocks.begin(), blocks.begin() + 100));
  writeFile(dir / "mode.tk", unknownMode);
  std::filesystem::create_directory(dir / "adir");

  struct Case {
    std::vector<std::string> args;
    std::string lastLine;
  };
  const Case cases[] = {
      {{"d", "notes.txt", "keep"}, ""},  // the names swapped: no compressed file
      {{"d", "flipped.tk", "keep"}, "Input data corrupt\n"},
      {{"d", "crc.tk", "keep"}, "Output file not kept: keep\n"},
      {{"d", "damaged-blocks.tk", "keep"}, ""},
      {{"d", "cut-blocks.tk", "keep"}, "Input data corrupt\n"},
      {{"d", "mode.tk", "keep"}, "Unknown switch in the header\n"},
      {{"e", "adir", "keep"}, "Can't open file: adir\n"},
      {{"d", "-T2", "damaged-blocks.tk", "keep"}, ""},
  };
  const Bytes kept = {'k', 'e', 'e', 'p'};
  for (const Case& c : cases) {
    writeFile(dir / "keep", kept);
    const std::set<std::string> before = namesIn(dir.path());
    const ProgramResult result = runTavik(dir.path(), c.args);
    const std::string what = c.args[0] + " " + c.args[c.args.size() - 2];
    EXPECT_EQ(result.status, 1) << what;
    EXPECT_TRUE(result.out.ends_with(c.lastLine)) << what << ": " << result.out;
    EXPECT_EQ(readFile(dir / "keep"), kept) << what;
    EXPECT_EQ(namesIn(dir.path()), before) << what;
  }

  // A signal, with the output a symbolic link: the file it points to stays as it was.
  writeFile(dir / "target", kept);
  std::filesystem::create_symlink("target", dir / "link");
  const std::set<std::string> before = namesIn(dir.path());
  for (const char* command : {"e", "d"}) {
    const std::string input = command == std::string("e") ? "notes.txt" : "good.tk";
    const ProgramResult result = runTavik(dir.path(), {command, input, "link"},
                                          Launch{.signalAfter = "Progress  : ", .signal = SIGTERM});
    EXPECT_EQ(result.signal, SIGTERM) << command;
    EXPECT_EQ(readFile(dir / "target"), kept) << command;
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link")) << command;
    EXPECT_EQ(namesIn(dir.path()), before) << command;
  }
}

// Outputs of every name: names of 248 to 255 bytes (the temporary name beside them keeps as
// much of the name as fits, never part of a UTF-8 character), and a symbolic link that points
// nowhere (the name it points to is made as the run's own file). Each survives a damaged file,
// a CRC mismatch and a signal as it was, and is replaced by a run that finishes well.
TEST(Edges, OutputsOfEveryNameSurviveRunsThatDoNotFinishWell) {
  TempDir dir;
  const Bytes text = prose(300000);
  writeFile(dir / "notes.txt", text);
  ASSERT_EQ(runTavik(dir.path(), {"e", "-si", "notes.txt", "good.tk"}).status, 0);
  Bytes flipped = readFile(dir / "good.tk");
  flipped[flipped.size() / 2] ^= 0x40;
  Bytes wrongCrc = readFile(dir / "good.tk");
  wrongCrc[2] ^= 1;
  writeFile(dir / "flipped.tk", flipped);
  writeFile(dir / "crc.tk", wrongCrc);
  std::string cyrillic;
  for (int i = 0; i < 127; ++i) cyrillic += "\xD0\xB4";  // 254 bytes
  const Bytes kept = {'k', 'e', 'e', 'p'};
  struct Case {
    std::string name;  // the output's name
    std::string file;  // the file it ends up as ("": none before the run that finishes well)
  };
  const Case cases[] = {
      {std::string(248, 'n'), std::string(248, 'n')},
      {std::string(255, 'n'), std::string(255, 'n')},
      {"x" + cyrillic, "x" + cyrillic},
      {"dangling", ""},
  };
  std::filesystem::create_symlink("nowhere", dir / "dangling");
  for (const Case& c : cases) {
    const std::string what = c.name.substr(0, 10) + "... (" + std::to_string(c.name.size()) + ")";
    if (!c.file.empty()) writeFile(dir / c.file, kept);
    const std::set<std::string> before = namesIn(dir.path());
    const auto unchanged = [&] {
      EXPECT_EQ(namesIn(dir.path()), before) << what;
      if (!c.file.empty()) {
        EXPECT_EQ(readFile(dir / c.file), kept) << what;
      }
    };
    ProgramResult result = runTavik(dir.path(), {"d", "-si", "flipped.tk", c.name});
    EXPECT_EQ(result.status, 1) << what;
    EXPECT_EQ(result.out, "Input data corrupt\n") << what;
    unchanged();
    result = runTavik(dir.path(), {"d", "-si", "crc.tk", c.name});
    EXPECT_EQ(result.status, 1) << what;
    EXPECT_EQ(result.out, "CRC       : ERROR\nOutput file not kept: " + c.name + "\n") << what;
    unchanged();
    for (const char* input : {"notes.txt", "good.tk"}) {
      result = runTavik(dir.path(), {input[0] == 'n' ? "e" : "d", input, c.name},
                        Launch{.signalAfter = "Progress  : ", .signal = SIGTERM});
      EXPECT_EQ(result.signal, SIGTERM) << what << " " << input;
      unchanged();
    }
    result = runTavik(dir.path(), {"d", "-si", "good.tk", c.name});
    EXPECT_EQ(result.status, 0) << what;
    EXPECT_TRUE(readFile(dir / c.name) == text) << what;
    std::set<std::string> after = before;
    if (c.file.empty()) after.insert("nowhere");
    EXPECT_EQ(namesIn(dir.path()), after) << what;
  }
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "dangling"));
}

// An existing file in a directory that the user cannot write cannot be replaced safely (no
// temporary file can be made beside it, and it could not be removed when the run does not
// finish well): the run refuses before touching it and says why, even for an intact input. A
// new file there cannot be made either. Needs a user other than root: the test drops to nobody.
TEST(Edges, ExistingFileInAnUnwritableDirectoryIsRefusedBeforeItIsTouched) {
  if (geteuid() != 0 || shell("/", "command -v setpriv >/dev/null").status != 0)
    GTEST_SKIP() << "needs root and setpriv to run the program as another user";
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  writeFile(dir / "notes.txt", prose(20000));
  ASSERT_EQ(runTavik(dir.path(), {"e", "-si", "notes.txt", "good.tk"}).status, 0);
  Bytes flipped = readFile(dir / "good.tk");
  flipped[flipped.size() / 2] ^= 0x40;
  writeFile(dir / "flipped.tk", flipped);
  std::filesystem::create_directory(dir / "rodir");
  ASSERT_EQ(chmod((dir / "rodir").c_str(), 0755), 0);
  const Bytes kept = {'k', 'e', 'e', 'p'};
  writeFile(dir / "rodir" / "out", kept);
  ASSERT_EQ(chmod((dir / "rodir" / "out").c_str(), 0666), 0);
  const std::string asNobody = "setpriv --reuid=65534 --regid=65534 --clear-groups $TAVIK d -si ";
  if (shell(dir.path(), "setpriv --reuid=65534 --regid=65534 --clear-groups true").status != 0)
    GTEST_SKIP() << "setpriv cannot drop to nobody here";
  for (const char* input : {"flipped.tk", "good.tk"}) {
    const ProgramResult result = shell(dir.path(), asNobody + input + " rodir/out");
    EXPECT_EQ(result.status, 1) << input;
    EXPECT_EQ(result.out,
              "Can't replace file: rodir/out (no temporary file can be made beside it: "
              "Permission denied); it is kept as it was\n")
        << input;
    EXPECT_EQ(readFile(dir / "rodir" / "out"), kept) << input;
    EXPECT_EQ(namesIn(dir / "rodir"), (std::set<std::string>{"out"})) << input;
  }
  const ProgramResult result = shell(dir.path(), asNobody + "good.tk rodir/new");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "Can't open file: rodir/new\n");
  EXPECT_EQ(namesIn(dir / "rodir"), (std::set<std::string>{"out"}));
}

// Damage at a file's end: a single stream cut by its last bytes (the decoder needs every byte
// that the coder's flush wrote), in plain and text mode, and a container member whose stream
// ends before the member's length (junk inside the member) or is cut short with its length.
// d, t and l refuse each (l reads a container's fields and checks, not its members' streams,
// so it lists those two as fine, as it lists a member whose bytes are flipped); the intact
// files pass all three.
TEST(Edges, CutStreamsAndJunkInsideAMemberAreDamage) {
  TempDir dir;
  writeFile(dir / "notes.txt", prose(50000));
  writeFile(dir / "data.bin", testing::randomBytes(30000, 5));
  ASSERT_EQ(runTavik(dir.path(), {"e", "-si", "notes.txt", "text.tk"}).status, 0);
  ASSERT_EQ(runTavik(dir.path(), {"e", "-si", "data.bin", "plain.tk"}).status, 0);
  ASSERT_EQ(runTavik(dir.path(), {"e", "-si", "-B1", "notes.txt", "blocks.tk"}).status, 0);
  const Bytes text = readFile(dir / "text.tk");
  const Bytes plain = readFile(dir / "plain.tk");
  const Bytes blocks = readFile(dir / "blocks.tk");
  ASSERT_NE(text[9] & 0x80, 0) << "the prose should be coded as text";
  const auto cut = [](Bytes b, size_t n) {
    b.resize(b.size() - n);
    return b;
  };
  // The first member's length field (after the container's 18-byte header) and its stream
  // (after its 12-byte prefix).
  const auto le32 = [](const Bytes& b, size_t at) {
    return static_cast<uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | b[at + 3] << 24);
  };
  const auto setLe32 = [](Bytes& b, size_t at, uint32_t v) {
    for (size_t i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  const uint32_t length = le32(blocks, 18);
  ASSERT_EQ(length & 0x80000000u, 0u) << "the member should carry no features";
  Bytes junk = blocks;
  setLe32(junk, 18, length + 50);
  junk.insert(junk.begin() + 30 + length, 50, 0x5A);
  Bytes memberCut = blocks;
  setLe32(memberCut, 18, length - 1);
  memberCut.erase(memberCut.begin() + 30 + length - 1);
  struct Case {
    const char* name;
    Bytes file;
    bool listed;  // l refuses it too
  };
  const Case cases[] = {
      {"text-cut-1", cut(text, 1), true},   {"text-cut-3", cut(text, 3), true},
      {"plain-cut-1", cut(plain, 1), true}, {"plain-cut-2", cut(plain, 2), true},
      {"plain-cut-4", cut(plain, 4), true}, {"member-junk", junk, false},
      {"member-cut", memberCut, false},
  };
  for (const Case& c : cases) {
    const std::string name = std::string(c.name) + ".tk";
    writeFile(dir / name, c.file);
    for (const std::vector<std::string>& args : {std::vector<std::string>{"d", "-si", name, "out"},
                                                 {"d", "-si", "-T2", name, "out"},
                                                 {"t", "-si", name}}) {
      const ProgramResult result = runTavik(dir.path(), args);
      EXPECT_EQ(result.status, 1) << c.name << " " << args[0];
      EXPECT_TRUE(result.out.ends_with("Input data corrupt\n")) << c.name << ": " << result.out;
      EXPECT_FALSE(std::filesystem::exists(dir / "out")) << c.name;
    }
    const ProgramResult listed = runTavik(dir.path(), {"l", "-si", name});
    EXPECT_EQ(listed.status, c.listed ? 1 : 0) << c.name << ": " << listed.out;
  }
  for (const char* name : {"text.tk", "plain.tk", "blocks.tk"}) {
    EXPECT_EQ(runTavik(dir.path(), {"t", "-si", name}).status, 0) << name;
    EXPECT_EQ(runTavik(dir.path(), {"l", "-si", name}).status, 0) << name;
  }
}

// A run over many files reports the whole: the first file's percentages as a run of it alone
// prints them, then the share of the whole input whenever its whole percentage changes (from a
// pipe, the MiB done whenever another is done), not a line or more per file: 3000 containers
// of a few bytes printed 3000 lines of their own each.
TEST(Edges, ProgressOfManyFilesReportsTheWhole) {
  TempDir dir;
  writeFile(dir / "tiny", {'h', 'e', 'l', 'l', 'o', '\n'});
  ASSERT_EQ(runTavik(dir.path(), {"e", "-si", "-B1", "tiny", "tiny.tk"}).status, 0);
  const Bytes one = readFile(dir / "tiny.tk");
  Bytes many;
  for (int i = 0; i < 3000; ++i) many.insert(many.end(), one.begin(), one.end());
  writeFile(dir / "many.tk", many);
  const auto count = [](const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  const ProgramResult alone = runTavik(dir.path(), {"d", "tiny.tk", "back"});
  ASSERT_EQ(alone.status, 0);
  const size_t ownLines = count(alone.out, " %");
  for (const char* command : {"d", "t"}) {
    std::vector<std::string> args = {command, "many.tk"};
    if (command[0] == 'd') args.push_back("all");
    const ProgramResult result = runTavik(dir.path(), args);
    EXPECT_EQ(result.status, 0) << command;
    const size_t lines = count(result.out, " %");
    EXPECT_GE(lines, ownLines + 90) << command;
    EXPECT_LE(lines, ownLines + 101) << command;
    EXPECT_LT(result.out.size(), 2000u) << command;
  }
  const ProgramResult piped = shell(dir.path(), "$TAVIK d - - <many.tk 2>&1 >/dev/null");
  EXPECT_EQ(piped.status, 0);
  EXPECT_LT(piped.out.size(), 600u) << piped.out;
}

// A damaged file restored to standard output salvages what came before the damage, in text mode
// too (where the restored text waits in a buffer until a block ends).
TEST(Edges, DamagedFileToStandardOutputSalvagesTheBytesBeforeTheDamage) {
  TempDir dir;
  const Bytes text = prose(300000);
  writeFile(dir / "notes.txt", text);
  ASSERT_EQ(runTavik(dir.path(), {"e", "-si", "notes.txt", "good.tk"}).status, 0);
  Bytes flipped = readFile(dir / "good.tk");
  ASSERT_NE(flipped[9] & 0x80, 0) << "the input should be coded as text";
  flipped[flipped.size() / 2] ^= 0x40;
  writeFile(dir / "flipped.tk", flipped);
  const ProgramResult result = shell(dir.path(), "$TAVIK d -si flipped.tk - 2>&1 >part; echo $?");
  EXPECT_EQ(result.out, "Input data corrupt\n1\n");
  const Bytes part = readFile(dir / "part");
  ASSERT_GE(part.size(), text.size() / 3);
  EXPECT_TRUE(std::equal(part.begin(), part.begin() + static_cast<ptrdiff_t>(text.size() / 3),
                         text.begin()));
}

// When the output is the file that standard output is, in any spelling, or standard output is
// closed, the messages never mix with the data.
TEST(Edges, TheConsoleNeverMixesWithTheData) {
  TempDir dir;
  const Bytes text = prose(50000);
  writeFile(dir / "a", text);
  struct Case {
    std::string script;  // leaves the compressed file in x.tk, or the restored data in back
    const char* check;   // "x.tk" or "back"
  };
  const Case cases[] = {
      {"$TAVIK e a /dev/stdout >x.tk 2>err", "x.tk"},
      {"$TAVIK e a /proc/self/fd/1 >x.tk 2>err", "x.tk"},
      {"$TAVIK e a x.tk >x.tk 2>err", "x.tk"},
      {"$TAVIK e - x.tk <a >&- 2>err", "x.tk"},
      {"$TAVIK e -si a ok.tk && $TAVIK d ok.tk /dev/stdout >back 2>err", "back"},
      {"$TAVIK e -si a ok.tk && $TAVIK d ok.tk back >&- 2>err", "back"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(dir / "x.tk");
    std::filesystem::remove(dir / "back");
    const ProgramResult result = shell(dir.path(), c.script + "; echo $?");
    EXPECT_EQ(result.out, "0\n") << c.script;
    if (std::string(c.check) == "x.tk") {
      ASSERT_EQ(runTavik(dir.path(), {"d", "-si", "x.tk", "back"}).status, 0) << c.script;
    }
    EXPECT_TRUE(readFile(dir / "back") == text) << c.script;
  }
  // Where the messages went when standard output was the data.
  ProgramResult result = shell(dir.path(), "$TAVIK e a /dev/stdout >x.tk 2>err; cat err");
  EXPECT_TRUE(result.out.starts_with(kBanner)) << result.out;
  EXPECT_NE(result.out.find("Compressed: "), std::string::npos) << result.out;
}

// Compressed data is not written to a terminal: standard output on a pseudo-terminal.
TEST(Edges, CompressedDataIsNotWrittenToATerminal) {
  TempDir dir;
  writeFile(dir / "a", prose(1000));
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string terminal = ptsname(master);
  for (const std::string& output : {std::string("-"), terminal}) {
    const pid_t pid = fork();
    if (pid == 0) {
      const int slave = open(terminal.c_str(), O_RDWR | O_NOCTTY);
      const int err = open((dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(slave, STDOUT_FILENO);
      dup2(err, STDERR_FILENO);
      if (chdir(dir.path().c_str()) != 0) _exit(127);
      execl(TAVIK_EXE, TAVIK_EXE, "e", "-si", "a", output.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 1) << output;
    const std::string err = testing::stringOf(readFile(dir / "err"));
    EXPECT_EQ(err, "Compressed data is not written to a terminal\n") << output;
  }
  close(master);
}

// The test command reads standard input as "-" and decodes containers on -Tn threads.
TEST(Edges, TestCommandTakesStandardInputAndThreads) {
  TempDir dir;
  writeFile(dir / "a", prose(3 << 20));
  ASSERT_EQ(runTavik(dir.path(), {"e", "-si", "-B1", "a", "a.tk"}).status, 0);
  Bytes damaged = readFile(dir / "a.tk");
  damaged[damaged.size() / 2] ^= 0x10;
  writeFile(dir / "damaged.tk", damaged);
  EXPECT_EQ(shell(dir.path(), "$TAVIK t -si - <a.tk; echo $?").out, "0\n");
  EXPECT_EQ(shell(dir.path(), "$TAVIK t -si -T2 a.tk - <a.tk; echo $?").out, "0\n");
  const ProgramResult result = shell(dir.path(), "$TAVIK t -si -t2 - <damaged.tk; echo $?");
  EXPECT_TRUE(result.out.starts_with("-: ")) << result.out;
  EXPECT_TRUE(result.out.ends_with("\n1\n")) << result.out;
}

}  // namespace
}  // namespace tavik
