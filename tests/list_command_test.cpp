// The list command as a user sees it: one aligned line per compressed file (per part of a
// concatenation) with exact figures, a total line, failures named with exit status 1, and -SI
// leaving only the failures.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "run_program.h"
#include "support/generate.h"

namespace tavik {
namespace {

using testing::Bytes;
using testing::kBanner;
using testing::readFile;
using testing::runTavik;
using testing::TempDir;
using testing::writeFile;

// Splits at newlines only. A final newline adds no empty entry and an empty text gives no lines,
// so the line counts in the tests are exactly the printed lines.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Splits at runs of white space, so the padding that aligns the columns disappears. A name such as
// "both.tk (part 1)" would fall into three fields, so the first test cuts the name off before it
// splits a line.
std::vector<std::string> fieldsOf(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  for (std::string field; in >> field;) fields.push_back(field);
  return fields;
}

// Rounds to one decimal, so 1 of 3 bytes gives "33.3%". `original` must not be zero.
std::string ratioOf(size_t compressed, size_t original) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f%%",
                100.0 * static_cast<double>(compressed) / static_cast<double>(original));
  return text;
}

// GoogleTest builds a new fixture for each test, so each one compresses its inputs afresh into its
// own directory and may add files there. A failed ASSERT in SetUp keeps the test body from running
// on missing files.
class ListCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    text_ = testing::makeProse(30000, {});
    Bytes greek;
    // Whole lines are appended until 20000 bytes are reached, so the input may run a little over
    // but never ends inside a UTF-8 sequence.
    const std::string line =
        testing::utf8Of(U"Ἐν ἀρχῇ ἦν ὁ λόγος, καὶ ὁ λόγος ἦν πρὸς τὸν θεόν.\n");
    while (greek.size() < 20000) greek.insert(greek.end(), line.begin(), line.end());
    greek_ = greek;
    // A block of text and one of noise: the noise is stored.
    mixed_ = testing::makeProse(1 << 20, {});
    // Makes the text exactly 1048576 bytes whatever length the generator returned, so that under
    // -B1 the noise begins with the second block and shares none of it with text.
    mixed_.resize(1 << 20);
    testing::Rng rng(3);
    for (int i = 0; i < 200000; ++i) mixed_.push_back(rng.byte());
    writeFile(dir_ / "text", text_);
    writeFile(dir_ / "greek", greek_);
    writeFile(dir_ / "mixed", mixed_);
    ASSERT_EQ(runTavik(dir_.path(), {"e", "-si", "text", "text.tk"}).status, 0);
    ASSERT_EQ(runTavik(dir_.path(), {"e", "-si", "-U8", "greek", "greek.tk"}).status, 0);
    ASSERT_EQ(runTavik(dir_.path(), {"e", "-si", "-B1", "mixed", "mixed.tk"}).status, 0);
    // A concatenation is the bytes of one file straight after those of the other: here a stream,
    // then a container, which the listing must tell apart as parts 1 and 2.
    Bytes both = readFile(dir_ / "text.tk");
    const Bytes mixedFile = readFile(dir_ / "mixed.tk");
    both.insert(both.end(), mixedFile.begin(), mixedFile.end());
    writeFile(dir_ / "both.tk", both);
  }

  // Expected sizes are read from the files just written, so these figures need no change when the
  // coder's output does.
  size_t sizeOf(const std::string& name) const { return readFile(dir_ / name).size(); }

  TempDir dir_;
  Bytes text_, greek_, mixed_;
};

TEST_F(ListCommand, OneAlignedLinePerFileAndPartWithATotal) {
  const testing::ProgramResult result =
      runTavik(dir_.path(), {"l", "text.tk", "mixed.tk", "greek.tk", "both.tk"});
  EXPECT_EQ(result.status, 0);
  // An ASSERT, because the substr below throws if the output is shorter than the banner.
  ASSERT_TRUE(result.out.starts_with(kBanner));
  const std::vector<std::string> lines = linesOf(result.out.substr(kBanner.size()));
  // One heading, five parts (both.tk has two) and the total make 7. The loop below indexes
  // `expected` by line, so a different count has to stop the test here.
  ASSERT_EQ(lines.size(), 7u) << result.out;
  const std::string& heading = lines[0];
  EXPECT_EQ(fieldsOf(heading),
            (std::vector<std::string>{"kind", "blocks", "stored", "compressed", "original", "ratio",
                                      "bpb", "settings", "name"}));
  // The names start at this offset in every row. Cutting there keeps names with spaces whole and
  // leaves only figures and settings to split.
  const size_t nameAt = heading.find("name");
  const size_t text = sizeOf("text.tk"), mixed = sizeOf("mixed.tk"), greek = sizeOf("greek.tk");
  // Builds the first six columns of a row. Bits per byte, the seventh, is left out here and erased
  // from the listed fields before the comparison.
  const auto figures = [](const char* kind, int blocks, int stored, size_t compressed,
                          size_t original) {
    return std::vector<std::string>{kind,
                                    std::to_string(blocks),
                                    std::to_string(stored),
                                    std::to_string(compressed),
                                    std::to_string(original),
                                    ratioOf(compressed, original)};
  };
  // Also the settings of mixed.tk: its stored block contributes none, so only those of the text
  // block show. "text(en,0)" has no space inside and stays one field.
  const std::vector<std::string> textSettings = {"-O5", "-M:20", "text(en,0)", "-RL4", "-ICs"};
  // text.tk and mixed.tk count twice, once as files and once as the parts of both.tk.
  const size_t all = 2 * text + 2 * mixed + greek;
  const size_t original = 2 * text_.size() + 2 * mixed_.size() + greek_.size();
  struct Expected {
    std::vector<std::string> figures;
    std::vector<std::string> settings;
    std::string name;
  };
  // In the total row, blocks are 1 + 2 + 1 + 1 + 2 = 7 and stored blocks 1 + 1 = 2, summed over
  // parts, while "4 files" counts the arguments.
  const Expected expected[] = {
      {figures("stream", 1, 0, text, text_.size()), textSettings, "text.tk"},
      // The noise block is stored.
      {figures("container", 2, 1, mixed, mixed_.size()), textSettings, "mixed.tk"},
      // Greek is no text of the text mode; its block codes its letters.
      {figures("container", 1, 0, greek, greek_.size()),
       {"-O5", "-M:20", "-RL4", "-ICs", "-U8"},
       "greek.tk"},
      {figures("stream", 1, 0, text, text_.size()), textSettings, "both.tk (part 1)"},
      {figures("container", 2, 1, mixed, mixed_.size()), textSettings, "both.tk (part 2)"},
      {figures("total", 7, 2, all, original), {}, "4 files"},
  };
  for (size_t i = 1; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    const Expected& e = expected[i - 1];
    std::vector<std::string> fields = fieldsOf(lines[i].substr(0, nameAt));
    ASSERT_GE(fields.size(), 7u);
    fields.erase(fields.begin() + 6);  // bits per byte
    std::vector<std::string> want = e.figures;
    want.insert(want.end(), e.settings.begin(), e.settings.end());
    EXPECT_EQ(fields, want);
    EXPECT_EQ(lines[i].substr(nameAt), e.name);
    // The numbers end where their heading ends.
    for (const std::string column :
         {"blocks", "stored", "compressed", "original", "ratio", "bpb"}) {
      // `end` is the offset just past the heading's last letter. A right-aligned number has its
      // last character at end - 1 and a space at end.
      const size_t end = heading.find(column) + column.size();
      EXPECT_TRUE(lines[i][end - 1] != ' ' && lines[i][end] == ' ') << column;
    }
  }
}

// A file that cannot be opened or read to its end is named, the others are listed all the same,
// and the exit status is 1; with -SI only the failures are printed.
TEST_F(ListCommand, NamesEveryFileThatFails) {
  Bytes damaged = readFile(dir_ / "mixed.tk");
  damaged.resize(damaged.size() - 20);  // cut inside the end mark
  writeFile(dir_ / "cut.tk", damaged);
  // The first part is intact, so it has to be listed as part 1 before the failure of the second is
  // reported.
  Bytes both = readFile(dir_ / "text.tk");
  both.insert(both.end(), damaged.begin(), damaged.end());
  writeFile(dir_ / "both-cut.tk", both);
  writeFile(dir_ / "no-model.tk", {0x74, 0x4B, 0, 0, 1, 0, 0, 0, 0x49, 0x28, 0, 0, 0, 0});
  testing::ProgramResult result =
      runTavik(dir_.path(), {"l", "missing.tk", "cut.tk", "text.tk", "both-cut.tk", "no-model.tk"});
  EXPECT_EQ(result.status, 1);
  const std::vector<std::string> lines = linesOf(result.out.substr(kBanner.size()));
  // The heading, one line for each of the five arguments, a second one for both-cut.tk and the
  // total make 8. Failures stand in the same output, at the place of their argument.
  ASSERT_EQ(lines.size(), 8u) << result.out;
  EXPECT_EQ(fieldsOf(lines[0])[0], "kind");
  EXPECT_EQ(lines[1], "Can't open file: missing.tk");
  EXPECT_EQ(lines[2], "cut.tk: Input data corrupt");
  EXPECT_EQ(fieldsOf(lines[3]).back(), "text.tk");
  EXPECT_TRUE(lines[4].ends_with("both-cut.tk (part 1)"));
  EXPECT_EQ(lines[5], "both-cut.tk: Input data corrupt");
  EXPECT_EQ(lines[6], "no-model.tk: Unknown model in the header");
  EXPECT_EQ(fieldsOf(lines[7])[0], "total");

  // The comparison is exact: no banner, heading, total or line for the intact text.tk may appear.
  result = runTavik(dir_.path(), {"l", "-SI", "missing.tk", "cut.tk", "text.tk"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "Can't open file: missing.tk\ncut.tk: Input data corrupt\n");
  result = runTavik(dir_.path(), {"l", "text.tk", "-si"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "");
}

// The settings column names stored settings by the switches that give them: given back to "e",
// those switches write the same file (the analysis' findings, text(..) and e8, are no switches).
TEST_F(ListCommand, SettingsAreTheSwitchesThatWriteTheFile) {
  // Each set is run on the Greek input; the empty one covers the defaults.
  const std::vector<std::string> switchSets[] = {
      {},
      {"-O9", "-M:50", "-RL3", "-ICF"},
      {"-O4", "-M:10", "-RLD", "-ICD"},
      {"-O8", "-M:35", "-ICS"},
      {"-O16", "-M:60"},  // the extended model
      {"-U8"},
  };
  for (const std::vector<std::string>& switches : switchSets) {
    std::vector<std::string> args = {"e", "-si"};
    args.insert(args.end(), switches.begin(), switches.end());
    for (const char* name : {"greek", "given.tk"}) args.push_back(name);
    ASSERT_EQ(runTavik(dir_.path(), args).status, 0);
    const testing::ProgramResult listed = runTavik(dir_.path(), {"l", "given.tk"});
    const std::vector<std::string> lines = linesOf(listed.out.substr(kBanner.size()));
    ASSERT_EQ(lines.size(), 2u) << listed.out;
    std::vector<std::string> fields = fieldsOf(lines[1]);
    // Fields 0 to 6 are the kind and the figures, and the last is the name. More than 8 fields
    // therefore means at least one setting at index 7.
    ASSERT_GT(fields.size(), 8u) << lines[1];
    args = {"e", "-si"};
    // Stops before the last field, which is the name. The test for "-" drops the findings of the
    // analysis.
    for (size_t i = 7; i + 1 < fields.size(); ++i)
      if (fields[i].starts_with("-")) args.push_back(fields[i]);
    SCOPED_TRACE(lines[1]);
    // "e" and "-si" plus four switches (order, memory, run lengths, the -IC one) make 6. -U8 is
    // listed as a fifth switch only where it was given.
    EXPECT_EQ(args.size(), 6u + (switches == std::vector<std::string>{"-U8"}));
    for (const char* name : {"greek", "again.tk"}) args.push_back(name);
    ASSERT_EQ(runTavik(dir_.path(), args).status, 0);
    // Equal bytes show that the listed switches, defaults included, carry every choice that shaped
    // the file.
    EXPECT_EQ(readFile(dir_ / "again.tk"), readFile(dir_ / "given.tk"));
  }
}

}  // namespace
}  // namespace tavik
