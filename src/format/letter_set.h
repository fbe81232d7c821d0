#pragma once
// The stored set of letters of a block whose UTF-8 letters are coded as single bytes (the data
// of a container member's letter feature, see container.h): the characters beyond ASCII, at
// most 128, in ascending order. They are stored as runs of consecutive characters: the number
// of runs, then for each run the gap from the end of the run before (from U+007F for the first)
// and its length, all base-128 numbers of at most three bytes in their shortest form, low
// seven bits first, the high bit set on every byte but the last. An alphabet of one block of
// code points costs about five bytes; a text of Russian letters with a few signs about twenty.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tavik {

inline constexpr size_t kMaxMappedLetters = 128;
// The longest stored set: two bytes of run count, and 128 runs of one character each with the
// longest gap.
inline constexpr size_t kMaxLetterSetBytes = 2 + kMaxMappedLetters * 4;

// Appends the stored form of `characters` (ascending, beyond ASCII, at most 128) to `out`.
void writeLetterSet(std::span<const uint32_t> characters, std::vector<uint8_t>& out);

// Reads a stored set from the front of `in` and advances `in` past it; nothing when the bytes
// are no valid set: cut, no run, a run of no character, two runs that touch (one run written as
// two), a character that is a surrogate or beyond U+10FFFF, a number not in its shortest form,
// or more than 128 characters. Each set has one stored form.
std::optional<std::vector<uint32_t>> readLetterSet(std::span<const uint8_t>& in);

}  // namespace tavik
