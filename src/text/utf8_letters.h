#pragma once
// UTF-8 letters as single bytes. Text in a non-Latin alphabet takes two bytes per letter in
// UTF-8; written with one byte per letter instead, it codes like text in an 8-bit code page (and
// Russian exactly like code page 866, which the text mode knows). A block qualifies when it is
// valid UTF-8 (shortest forms, no surrogates, at most U+10FFFF) with at least one and at most 128
// distinct characters beyond ASCII. ASCII bytes stay; every other character becomes one byte
// 0x80 ... 0xFF by a rule of the set of characters alone, so that only the set is stored (the
// letter map): characters that code page 866 holds take their value there, the others take the
// values left free, from 0x80 upward, in character order.

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "format/letter_set.h"

namespace tavik {

class LetterMap {
 public:
  // The map of a block, or nothing when the block does not qualify.
  static std::optional<LetterMap> of(std::span<const uint8_t> block);
  // The map of a set of characters as readLetterSet gives it (ascending, beyond ASCII, no
  // surrogate, at most U+10FFFF, 1 to 128 of them).
  explicit LetterMap(std::vector<uint32_t> characters);
  // Reads a stored map (readLetterSet) from the front of `in` and advances it; nothing when the
  // bytes are not a valid map.
  static std::optional<LetterMap> read(std::span<const uint8_t>& in);
  // The stored form (writeLetterSet), appended to `out`.
  void write(std::vector<uint8_t>& out) const;

  // A block of this map's characters as single bytes (the block must be one the map was made
  // of, or use no other characters), appended to `out`.
  void toBytes(std::span<const uint8_t> block, std::vector<uint8_t>& out) const;
  // Single bytes back to UTF-8, appended to `out`. Returns false at a byte that stands for no
  // character of the map, or once more than `limit` bytes would be appended.
  bool toUtf8(std::span<const uint8_t> bytes, std::vector<uint8_t>& out, size_t limit = SIZE_MAX) const;

  size_t size() const { return characters_.size(); }
  // The byte values that stand for characters code page 866 does not hold.
  std::bitset<256> notCp866() const;
  const std::vector<uint32_t>& characters() const { return characters_; }  // ascending

  // How much of `data` may end a block without cutting a UTF-8 sequence in two: `data.size()`,
  // or less by the bytes of a sequence that `data` ends inside.
  static size_t wholeCharacters(std::span<const uint8_t> data);

 private:
  uint8_t byteOf(uint32_t character) const;

  static constexpr uint32_t kTwoByteEnd = 0x800;  // characters below have two-byte sequences

  std::vector<uint32_t> characters_;
  std::array<uint32_t, 128> characterOf_{};  // by byte value - 0x80; 0 for a free value
  std::array<uint8_t, kMaxMappedLetters> byteOf_{};  // by place in characters_
  std::array<uint8_t, kTwoByteEnd> twoByteOf_{};     // by character, for two-byte characters
};

}  // namespace tavik
