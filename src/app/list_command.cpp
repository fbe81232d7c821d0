#include "app/list_command.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/report.h"
#include "app/streams.h"
#include "app/switches.h"
#include "common/byte_stream.h"
#include "common/error.h"
#include "container/listing.h"
#include "container/run.h"

namespace tavik {

namespace {

// The settings of a part as switches where the stored settings name one (switches.h: -O, -M:,
// -RL, -IC; -U8 for blocks coded as their letters) and as findings of the analysis otherwise: text
// mode with its language and variant, and "e8" where the call transform was applied. A setting that
// only some of the coded blocks have is followed by their number: text(en,0):3/7. "-" when no
// block is coded (all stored, or none).
std::string settingsText(const ListedPart& part) {
  struct Token {
    int field;  // the order of the fields
    std::string text;
    uint64_t blocks;
  };
  std::vector<Token> tokens;
  const auto add = [&tokens](int field, std::string text, uint64_t blocks) {
    for (Token& token : tokens) {
      if (token.text == text) {
        token.blocks += blocks;
        return;
      }
    }
    tokens.push_back({field, std::move(text), blocks});
  };
  uint64_t coded = 0;
  for (const ListedSettings& listed : part.settings) {
    const StreamSettings& s = listed.settings;
    const uint64_t n = listed.blocks;
    coded += n;
    add(0, orderSwitch(s), n);
    add(1, memorySwitch(s), n);
    if (s.textMode) {
      const char* language = s.text.englishText ? "en" : s.text.russianText ? "ru" : "-";
      add(2, std::string("text(") + language + "," + (s.text.variant ? "1" : "0") + ")", n);
    }
    add(3, rleSwitch(s), n);
    if (s.e8) add(4, "e8", n);
    add(5, interleavedSwitch(s), n);
    if (listed.letters) add(6, lettersSwitch(), n);
  }
  if (coded == 0) return "-";
  std::stable_sort(tokens.begin(), tokens.end(),
                   [](const Token& a, const Token& b) { return a.field < b.field; });
  std::string text;
  for (const Token& token : tokens) {
    if (!text.empty()) text += ' ';
    text += token.text;
    if (token.blocks != coded)
      text += ":" + std::to_string(token.blocks) + "/" + std::to_string(coded);
  }
  return text;
}

constexpr size_t kColumns = 9;
using Row = std::array<std::string, kColumns>;
// Left-aligned columns; the others are numbers, aligned right.
constexpr std::array<bool, kColumns> kLeft = {true,  false, false, false, false,
                                              false, false, true,  true};
const Row kHeading = {"kind",  "blocks", "stored",   "compressed", "original",
                      "ratio", "bpb",    "settings", "name"};

std::string formatted(const char* format, double value) {
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

Row rowOf(const char* kind, uint64_t blocks, uint64_t stored, uint64_t compressed,
          uint64_t original, std::string settings, std::string name) {
  const bool known = original != 0;
  const double share = static_cast<double>(compressed) / static_cast<double>(known ? original : 1);
  return {kind,
          std::to_string(blocks),
          std::to_string(stored),
          std::to_string(compressed),
          std::to_string(original),
          known ? formatted("%.1f%%", share * 100.0) : "-",
          known ? formatted("%.3f", share * 8.0) : "-",
          std::move(settings),
          std::move(name)};
}

// A line of the output: a part's row of the table, or a file's failure.
struct Line {
  bool failure = false;
  Row row;
  std::string message;
  ListedPart part;  // of a row
};

// Lists one file; false when it cannot be opened or read to its end.
bool listFile(const std::string& name, Workspace& workspace, std::vector<Line>& lines) {
  const std::unique_ptr<InputStream> opened = openCompressedInput(name);
  if (opened == nullptr) {
    lines.push_back({true, {}, "Can't open file: " + name, {}});
    return false;
  }
  InputStream& input = *opened;
  const Listing listing = listCompressed(input, workspace);
  const size_t parts = listing.parts.size();
  for (size_t k = 0; k < parts; ++k) {
    const ListedPart& part = listing.parts[k];
    std::string label = name;
    if (parts > 1 || listing.status != Status::kOk)
      label += " (part " + std::to_string(k + 1) + ")";
    lines.push_back(
        {false,
         rowOf(part.container ? "container" : "stream", part.blocks, part.storedBlocks,
               part.compressedLength, part.originalLength, settingsText(part), std::move(label)),
         {},
         part});
  }
  if (listing.status == Status::kOk) return true;
  lines.push_back({true, {}, name + ": " + runFailureMessage(listing.status, name, name), {}});
  return false;
}

void printRow(Console& console, const Row& row, const std::array<size_t, kColumns>& widths) {
  std::string text;
  for (size_t c = 0; c < kColumns; ++c) {
    const size_t pad = widths[c] - row[c].size();
    if (c != 0) text += "  ";
    if (!kLeft[c]) text.append(pad, ' ');
    text += row[c];
    if (kLeft[c] && c + 1 < kColumns) text.append(pad, ' ');
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  console.inform("%s\n", text.c_str());
}

}  // namespace

int runList(std::span<const std::string> names, Console& console) {
  Workspace workspace;  // one model's memory for the single streams of all the files
  std::vector<Line> lines;
  bool allListed = true;
  size_t files = 0;  // with a part listed
  for (const std::string& name : names) {
    const size_t before = lines.size();
    if (!listFile(name, workspace, lines)) allListed = false;
    if (std::any_of(lines.begin() + static_cast<ptrdiff_t>(before), lines.end(),
                    [](const Line& line) { return !line.failure; }))
      ++files;
  }

  std::vector<const Row*> rows;
  ListedPart sum;
  for (const Line& line : lines) {
    if (line.failure) continue;
    rows.push_back(&line.row);
    sum.blocks += line.part.blocks;
    sum.storedBlocks += line.part.storedBlocks;
    sum.compressedLength += line.part.compressedLength;
    sum.originalLength += line.part.originalLength;
  }
  Row total;
  if (rows.size() > 1)
    total = rowOf("total", sum.blocks, sum.storedBlocks, sum.compressedLength, sum.originalLength,
                  "", std::to_string(files) + (files == 1 ? " file" : " files"));

  std::array<size_t, kColumns> widths{};
  for (const Row* row : {&kHeading, static_cast<const Row*>(&total)})
    for (size_t c = 0; c < kColumns; ++c) widths[c] = std::max(widths[c], (*row)[c].size());
  for (const Row* row : rows)
    for (size_t c = 0; c < kColumns; ++c) widths[c] = std::max(widths[c], (*row)[c].size());

  if (!rows.empty()) printRow(console, kHeading, widths);
  for (const Line& line : lines) {
    if (line.failure)
      console.always("%s\n", line.message.c_str());
    else
      printRow(console, line.row, widths);
  }
  if (rows.size() > 1) printRow(console, total, widths);
  return allListed ? 0 : 1;
}

}  // namespace tavik
