/*
 * Stores an ascending set of characters beyond ASCII as runs: the number of runs, then for each
 * the gap after the run before and its length, as base-128 numbers. The reader takes only the form
 * that the writer produces, so a set has exactly one encoding. On success it leaves its span at
 * the first byte after the set.
 */
#include "format/letter_set.h"

#include <cassert>
#include <utility>

namespace tavik {

namespace {

void writeNumber(uint32_t value, std::vector<uint8_t>& out) {
  // The low seven bits go first, and a set high bit means that more follow: 300 becomes AC 02.
  while (value >= 0x80) {
    out.push_back(static_cast<uint8_t>(0x80 | (value & 0x7F)));
    value >>= 7;
  }
  out.push_back(static_cast<uint8_t>(value));
}

// A base-128 number of at most three bytes in its shortest form.
std::optional<uint32_t> readNumber(std::span<const uint8_t>& in) {
  uint32_t value = 0;
  for (int shift = 0; shift < 21; shift += 7) {
    if (in.empty()) return std::nullopt;
    const uint8_t b = in.front();
    in = in.subspan(1);
    value |= uint32_t{b & 0x7Fu} << shift;
    if (b < 0x80) {
      if (b == 0 && shift > 0) return std::nullopt;  // not the shortest form
      return value;
    }
  }
  return std::nullopt;
}

}  // namespace

void writeLetterSet(std::span<const uint32_t> characters, std::vector<uint8_t>& out) {
  assert(!characters.empty() && characters.size() <= kMaxMappedLetters);
  std::vector<std::pair<uint32_t, uint32_t>> runs;  // (first, last)
  for (uint32_t c : characters) {
    assert(c > 0x7F && (runs.empty() || c > runs.back().second));
    if (!runs.empty() && runs.back().second + 1 == c)
      runs.back().second = c;
    else
      runs.push_back({c, c});
  }
  writeNumber(static_cast<uint32_t>(runs.size()), out);
  uint32_t end = 0x7F;
  for (const auto& [first, last] : runs) {
    // The characters E4, E5 and F6 form two runs, written as 2, then 100 and 2, then 16 and 1.
    writeNumber(first - end - 1, out);
    writeNumber(last - first + 1, out);
    end = last;
  }
}

std::optional<std::vector<uint32_t>> readLetterSet(std::span<const uint8_t>& in) {
  const std::optional<uint32_t> runs = readNumber(in);
  if (!runs || *runs == 0 || *runs > kMaxMappedLetters) return std::nullopt;
  std::vector<uint32_t> characters;
  uint32_t end = 0x7F;  // the last character of the run before
  for (uint32_t r = 0; r < *runs; ++r) {
    const std::optional<uint32_t> gap = readNumber(in);
    const std::optional<uint32_t> length = readNumber(in);
    // Earlier passes have kept characters.size() within the limit, so the subtraction cannot wrap,
    // and the memory used stays bounded whatever lengths the input claims.
    if (!gap || !length || *length == 0 || *length > kMaxMappedLetters - characters.size())
      return std::nullopt;
    if (r > 0 && *gap == 0) return std::nullopt;  // touches the run before
    // Both numbers are below 2^21, so neither sum wraps.
    const uint32_t first = end + 1 + *gap;
    const uint32_t last = first + *length - 1;
    // Tests for overlap with the surrogates, not just the ends of the run: D000 to E000 is refused
    // although both ends lie outside them.
    if (last > 0x10FFFF || (last >= 0xD800 && first <= 0xDFFF)) return std::nullopt;
    for (uint32_t c = first; c <= last; ++c) characters.push_back(c);
    end = last;
  }
  return characters;
}

}  // namespace tavik
