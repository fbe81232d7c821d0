/*
 * Represents UTF-8 text with few distinct non-ASCII characters in one byte per character, and
 * turns it back. A scan of the block collects its characters in ascending order, the constructor
 * gives each a byte value from 0x80 up, and the conversions use the tables it fills. The byte
 * values follow from the set of characters alone, so storing that set is enough to rebuild the
 * same map. The forward conversion relies on a block of valid sequences, which the scan has
 * checked.
 */
#include "text/utf8_letters.h"

#include <algorithm>
#include <utility>

namespace tavik {
namespace {

// The characters of code page 866 at the byte values 0x80 ... 0xFF.
constexpr std::array<uint16_t, 128> kCp866 = {
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x041A, 0x041B, 0x041C,
    0x041D, 0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429,
    0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F, 0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436,
    0x0437, 0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F, 0x0401, 0x0451, 0x0404, 0x0454, 0x0407,
    0x0457, 0x040E, 0x045E, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x2116, 0x00A4, 0x25A0, 0x00A0};

// The same, sorted by character: (character, byte value).
constexpr auto kCp866ByCharacter = [] {
  std::array<std::pair<uint16_t, uint8_t>, 128> byCharacter{};
  for (int i = 0; i < 128; ++i) byCharacter[i] = {kCp866[i], static_cast<uint8_t>(0x80 + i)};
  std::sort(byCharacter.begin(), byCharacter.end());
  return byCharacter;
}();
static_assert(std::adjacent_find(kCp866ByCharacter.begin(), kCp866ByCharacter.end(),
                                 [](auto a, auto b) { return a.first == b.first; }) == kCp866ByCharacter.end(),
              "code page 866 holds each character once");

// The value of `character` in code page 866, or 0 when it has none.
uint8_t cp866Of(uint32_t character) {
  // The zero in the key sorts before every real byte value, so the search lands on the character's
  // own pair if there is one. The cast drops high bits: U+10410 would find the entry of U+0410,
  // hence the range test on the full character below.
  const auto it = std::lower_bound(kCp866ByCharacter.begin(), kCp866ByCharacter.end(),
                                   std::pair<uint16_t, uint8_t>{static_cast<uint16_t>(character), 0});
  return it != kCp866ByCharacter.end() && character <= 0xFFFF && it->first == character ? it->second : 0;
}

// The UTF-8 sequence at data[i]: its character and length, or length 0 when it is not a valid
// shortest-form sequence of a character up to U+10FFFF other than a surrogate.
struct Sequence {
  uint32_t character;
  size_t length;
};
// Needs i inside data. The lead byte gives the length and the top bits, each later byte six more:
// D0 90 starts with 0x10 and becomes 0x10 << 6 | 0x10 = 0x0410.
Sequence sequenceAt(std::span<const uint8_t> data, size_t i) {
  const uint32_t b = data[i];
  if (b < 0x80) return {b, 1};
  size_t length;
  uint32_t character;
  uint32_t low = 0x80, high = 0xBF;  // the range of the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    length = 2;
    character = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    length = 3;
    character = b & 0x0F;
    if (b == 0xE0) low = 0xA0;   // shortest form
    if (b == 0xED) high = 0x9F;  // no surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4;
    character = b & 0x07;
    if (b == 0xF0) low = 0x90;   // shortest form
    if (b == 0xF4) high = 0x8F;  // at most U+10FFFF
  } else {
    return {0, 0};
  }
  // A sequence cut off by the end of the data counts as invalid, so a block has to end on a
  // character boundary.
  if (i + length > data.size()) return {0, 0};
  for (size_t k = 1; k < length; ++k) {
    const uint32_t c = data[i + k];
    if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF)) return {0, 0};
    character = character << 6 | (c & 0x3F);
  }
  return {character, length};
}

// The thresholds choose the shortest form, the only one sequenceAt accepts, so converting a block
// to bytes and back restores it exactly.
void appendUtf8(uint32_t character, std::vector<uint8_t>& out) {
  if (character < 0x80) {
    out.push_back(static_cast<uint8_t>(character));
  } else if (character < 0x800) {
    out.push_back(static_cast<uint8_t>(0xC0 | character >> 6));
    out.push_back(static_cast<uint8_t>(0x80 | (character & 0x3F)));
  } else if (character < 0x10000) {
    out.push_back(static_cast<uint8_t>(0xE0 | character >> 12));
    out.push_back(static_cast<uint8_t>(0x80 | (character >> 6 & 0x3F)));
    out.push_back(static_cast<uint8_t>(0x80 | (character & 0x3F)));
  } else {
    out.push_back(static_cast<uint8_t>(0xF0 | character >> 18));
    out.push_back(static_cast<uint8_t>(0x80 | (character >> 12 & 0x3F)));
    out.push_back(static_cast<uint8_t>(0x80 | (character >> 6 & 0x3F)));
    out.push_back(static_cast<uint8_t>(0x80 | (character & 0x3F)));
  }
}

}  // namespace

// Needs the characters in ascending order, because the tables are filled by binary search, and no
// more than the 128 places can hold.
LetterMap::LetterMap(std::vector<uint32_t> characters) : characters_(std::move(characters)) {
  // Characters of code page 866 take their place there; the others the free values in order.
  std::array<bool, 128> taken{};
  for (uint32_t c : characters_) {
    if (const uint8_t b = cp866Of(c); b != 0) {
      characterOf_[b - 0x80] = c;
      taken[b - 0x80] = true;
    }
  }
  size_t next = 0;
  // Runs only after all code page 866 characters are placed, or a newcomer could occupy one of
  // their values. With U+00E9 and U+0410 in the set, U+0410 holds 0x80 and U+00E9 gets the first
  // free value, 0x81.
  for (uint32_t c : characters_) {
    if (cp866Of(c) != 0) continue;
    while (taken[next]) ++next;
    characterOf_[next] = c;
    taken[next] = true;
  }
  // Inverts the assignment: byteOf_ runs parallel to characters_, while twoByteOf_ is indexed by
  // the character itself and spares toBytes the search for short sequences. A zero character marks
  // an unused byte value.
  for (size_t b = 0; b < characterOf_.size(); ++b) {
    if (characterOf_[b] == 0) continue;
    const size_t i = static_cast<size_t>(
        std::lower_bound(characters_.begin(), characters_.end(), characterOf_[b]) - characters_.begin());
    byteOf_[i] = static_cast<uint8_t>(0x80 + b);
    if (characterOf_[b] < kTwoByteEnd) twoByteOf_[characterOf_[b]] = static_cast<uint8_t>(0x80 + b);
  }
}

// Gives no map for invalid UTF-8, for too many distinct characters, or for a block of pure ASCII,
// which has nothing to map.
std::optional<LetterMap> LetterMap::of(std::span<const uint8_t> block) {
  // Characters of two bytes (most alphabets) are marked by code point, the longer ones kept
  // sorted.
  std::array<bool, kTwoByteEnd> twoByte{};
  std::vector<uint32_t> longer;
  size_t count = 0;
  for (size_t i = 0; i < block.size();) {
    if (block[i] < 0x80) {
      ++i;
      continue;
    }
    const Sequence s = sequenceAt(block, i);
    if (s.length == 0) return std::nullopt;
    i += s.length;
    if (s.character < kTwoByteEnd) {
      if (twoByte[s.character]) continue;
      twoByte[s.character] = true;
    } else {
      const auto it = std::lower_bound(longer.begin(), longer.end(), s.character);
      if (it != longer.end() && *it == s.character) continue;
      longer.insert(it, s.character);
    }
    // Repeated characters have already left through continue, so this counts distinct ones;
    // stopping early also keeps the sorted insertions short.
    if (++count > kMaxMappedLetters) return std::nullopt;
  }
  if (count == 0) return std::nullopt;
  std::vector<uint32_t> characters;
  characters.reserve(count);
  // Two-byte characters in ascending order followed by the longer ones, all of which are larger,
  // give the sorted list the constructor needs.
  for (uint32_t c = 0x80; c < kTwoByteEnd; ++c)
    if (twoByte[c]) characters.push_back(c);
  characters.insert(characters.end(), longer.begin(), longer.end());
  return LetterMap(std::move(characters));
}

std::optional<LetterMap> LetterMap::read(std::span<const uint8_t>& in) {
  std::optional<std::vector<uint32_t>> characters = readLetterSet(in);
  if (!characters) return std::nullopt;
  return LetterMap(std::move(*characters));
}

// With U+00E9 at 0x81, as above, bit 0x81 is set, since code page 866 has U+0411 there.
std::bitset<256> LetterMap::notCp866() const {
  std::bitset<256> values;
  for (size_t b = 0; b < characterOf_.size(); ++b)
    if (characterOf_[b] != 0 && characterOf_[b] != kCp866[b]) values.set(0x80 + b);
  return values;
}

void LetterMap::write(std::vector<uint8_t>& out) const { writeLetterSet(characters_, out); }

uint8_t LetterMap::byteOf(uint32_t character) const {
  const auto it = std::lower_bound(characters_.begin(), characters_.end(), character);
  return it != characters_.end() && *it == character ? byteOf_[static_cast<size_t>(it - characters_.begin())] : 0;
}

// The block must hold valid UTF-8 with characters of this map: a sequence of length 0 would never
// advance i, and byteOf gives 0 for a stranger.
void LetterMap::toBytes(std::span<const uint8_t> block, std::vector<uint8_t>& out) const {
  out.reserve(out.size() + block.size());
  for (size_t i = 0; i < block.size();) {
    if (block[i] < 0x80) {
      out.push_back(block[i++]);
      continue;
    }
    const Sequence s = sequenceAt(block, i);
    out.push_back(s.character < kTwoByteEnd ? twoByteOf_[s.character] : byteOf(s.character));
    i += s.length;
  }
}

// The limit counts only bytes appended by this call and is tested after each character, so out may
// exceed it by up to four bytes. On failure, also for an unassigned byte value, the partial text
// stays in out.
bool LetterMap::toUtf8(std::span<const uint8_t> bytes, std::vector<uint8_t>& out, size_t limit) const {
  const size_t start = out.size();
  out.reserve(start + std::min(bytes.size() * 2, limit));
  for (uint8_t b : bytes) {
    if (b < 0x80) {
      out.push_back(b);
    } else {
      const uint32_t c = characterOf_[b - 0x80];
      if (c == 0) return false;
      appendUtf8(c, out);
    }
    if (out.size() - start > limit) return false;
  }
  return true;
}

// Returns how much of data to take so that no sequence is split at the end. For 41 D0 the lead
// byte D0 needs two bytes but has one, so the result is 1. Nothing is validated: four trailing
// continuation bytes leave the size unchanged.
size_t LetterMap::wholeCharacters(std::span<const uint8_t> data) {
  const size_t size = data.size();
  // The last lead byte within the last four bytes.
  for (size_t back = 1; back <= 4 && back <= size; ++back) {
    const uint8_t b = data[size - back];
    if ((b & 0xC0) == 0x80) continue;  // a continuation byte
    const size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    return length > back ? size - back : size;
  }
  return size;
}

}  // namespace tavik
