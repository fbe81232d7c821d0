#include "text/analysis.h"

#include <algorithm>

#include "text/text_tables.h"

namespace tavik {

namespace {

constexpr int kHistBuckets = 100;  // line lengths 0..98, and 99 for 99 or more
constexpr int kLinesLeftOut = 10;  // the first lines do not enter the histogram

struct TextStats {
  int64_t n = 0;
  std::array<int64_t, 256> freq{};
  // Of the byte pairs only those after a line feed, and CR LF, decide anything.
  std::array<int64_t, 256> afterLineFeed{};
  int64_t crLf = 0;
  std::array<int64_t, kHistBuckets> lineHist{};
  int64_t lfCount = 0;
  int64_t maxLen = 0;
};

void gather(InputStream& input, TextStats& st) {
  int64_t len = 0;
  int p = 0;
  for (;;) {
    const int x = input.get();
    if (x == InputStream::kEnd) break;
    if (st.n++ == kAnalysisLimit) break;  // n ends one above the bytes counted
    if (x == kLineFeed) {
      if (p == kCarriageReturn) --len;
      ++st.lfCount;
      const int64_t capped = std::min<int64_t>(len, kHistBuckets - 1);
      if (st.lfCount > kLinesLeftOut) ++st.lineHist[static_cast<size_t>(capped)];
      st.maxLen = std::max(st.maxLen, capped);
      len = 0;
    } else {
      ++len;
    }
    if (p == kLineFeed) ++st.afterLineFeed[static_cast<size_t>(x)];
    if (p == kCarriageReturn && x == kLineFeed) ++st.crLf;
    ++st.freq[static_cast<size_t>(x)];
    p = x;
  }
}

int64_t sumFreq(const TextStats& st, int from, int to) {
  int64_t sum = 0;
  for (int x = from; x <= to; ++x) sum += st.freq[static_cast<size_t>(x)];
  return sum;
}

// The column at which the lines of the text usually end, or `width` unchanged when the
// histogram shows none.
int64_t findLineWidth(const TextStats& st, int64_t histTotal, int64_t width) {
  const int64_t avg = histTotal / st.maxLen;
  int64_t i = st.maxLen;
  while (i >= 0 && st.lineHist[static_cast<size_t>(i)] <= 2 * avg) --i;
  if (i < 0) return width;
  for (; i >= 0; --i) {
    const int64_t h = st.lineHist[static_cast<size_t>(i)];
    if (h <= avg || (i >= 1 && h > 16 * st.lineHist[static_cast<size_t>(i - 1)])) return i;
  }
  return width;
}

}  // namespace

TextAnalysis analyzeText(InputStream& input, bool variant, const std::bitset<256>& notCp866) {
  TextFlags flags;
  flags.variant = variant;
  flags.padLineFeeds = true;
  int64_t lineWidth = kDefaultLineWidth;

  input.seek(0);
  TextStats st;
  gather(input, st);
  input.seek(0);

  const CharClasses& cc = kCharClasses;
  const int64_t latinUpper = sumFreq(st, 0x41, 0x5A);
  const int64_t latin = latinUpper + sumFreq(st, 0x61, 0x7A);
  const int64_t cyrUpper = sumFreq(st, 0x80, 0x9F);
  const int64_t cyr = cyrUpper + sumFreq(st, 0xA0, 0xAF) + sumFreq(st, 0xE0, 0xEF);
  // Characters that code page 866 lacks (a Greek letter may sit where it has a Cyrillic one)
  // count against a Russian text as Latin letters do: a few signs such as « » — leave it one,
  // an alphabet of their own does not.
  int64_t foreign = 0;
  for (int x = 0x80; x < 0x100; ++x)
    if (notCp866[static_cast<size_t>(x)]) foreign += st.freq[static_cast<size_t>(x)];

  bool isText = true;
  int64_t total = 0;
  int64_t upper = 0;
  if (latin > 8 * cyr) {
    flags.englishText = true;
    total = latin;
    upper = latinUpper;
  } else if (cyr > 8 * (latin + foreign)) {
    flags.russianText = true;
    total = cyr;
    upper = cyrUpper;
  } else {
    isText = false;
  }
  if (isText && (total + 1) / (upper + 1) > 15) flags.spaceAfterCapMark = true;

  int64_t other = 0;
  for (int x = 0; x < 256; ++x) {
    if (!cc.isLetter[x] && !cc.isDelimiter[x] && !(x >= '0' && x <= '9'))
      other += st.freq[static_cast<size_t>(x)];
  }
  if (16 * other > st.n || 32 * st.freq[kSpace] < st.n) isText = false;

  if (!isText) return {};

  const int64_t n = st.n;
  const int64_t lfCount = st.lfCount;
  flags.reflowLines = (total + 1) / (upper + 1) >= 8;
  flags.crlfLines = (lfCount + 1) / (st.crLf + 1) == 1;
  for (int x = 0; x < 256; ++x) {
    if (7 * st.afterLineFeed[static_cast<size_t>(x)] / 3 > lfCount) {
      flags.reflowLines = false;
      flags.padLineFeeds = false;
      break;
    }
  }
  int64_t breaks = 0;
  for (int x = 0; x < 256; ++x)
    if (cc.isWordBreak[x]) breaks += st.freq[static_cast<size_t>(x)];
  if (n / (breaks + 1) > 12) flags.spacedPunctuation = true;

  int64_t capStarts = 0;
  for (int x = 0; x < 256; ++x)
    if (cc.isUpper[x]) capStarts += st.afterLineFeed[static_cast<size_t>(x)];

  int64_t histTotal = 0;
  if ((300 * n) / kAnalysisLimit < lfCount && lfCount < (1300 * n) / kAnalysisLimit &&
      st.maxLen > 0) {
    for (int64_t i = 0; i <= st.maxLen; ++i) histTotal += st.lineHist[static_cast<size_t>(i)];
    lineWidth = findLineWidth(st, histTotal, lineWidth);
  }
  if (lineWidth < 30) {
    flags.reflowLines = false;
    flags.padLineFeeds = false;
  }
  int64_t longLines = 0;
  for (int64_t i = lineWidth; i <= st.maxLen; ++i) longLines += st.lineHist[static_cast<size_t>(i)];
  if (histTotal > 16 * longLines) {
    flags.reflowLines = false;
    flags.padLineFeeds = false;
  }
  if ((flags.spaceAfterCapMark ? 2 : 3) * capStarts > lfCount) flags.padLineFeeds = false;

  return {true, flags, static_cast<int>(lineWidth)};
}

}  // namespace tavik
