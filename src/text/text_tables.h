#pragma once
// Fixed tables of the text mode: character classes, the marks and escapes of the marked and
// coded text, and the frequent letter groups of English and Russian (code page 866) with the
// two lookup structures built from them: the encoder's GroupTrie and codeInUse, and the
// decoder's GroupCodeMap.
//
// Encoder and decoder must hold identical copies of the letter groups: a compressed file only
// stores the flags that select them.

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "format/text_flags.h"

namespace tavik {

// Marks of the marked text (kCapitalMark lives in text_flags.h).
inline constexpr uint8_t kTextEscape = 0xFC;   // the next byte stands for itself
inline constexpr uint8_t kAllCapsMark = 0xFE;  // the following letters are capitals, up to a non-letter
// Escape of the coded text: the next byte stands for itself, not for a letter group.
inline constexpr uint8_t kGroupEscape = 0x0B;

inline constexpr uint8_t kLineFeed = 0x0A;
inline constexpr uint8_t kCarriageReturn = 0x0D;
inline constexpr uint8_t kSpace = 0x20;

// A block of marked text ends after the step that brings it to this many bytes.
inline constexpr int32_t kTextBlockLimit = 131072;
// One step of the first pass appends at most 258 bytes to the marked text.
inline constexpr int32_t kMarkedCapacity = kTextBlockLimit - 1 + 258;
// Every marked byte may be escaped in the coded text.
inline constexpr int32_t kCodedCapacity = 2 * kMarkedCapacity;

// ---- Character classes ----------------------------------------------------------------------

// The 26 delimiters; the first 13 are the word-break characters.
inline constexpr std::array<uint8_t, 26> kDelimiters = {
    0x0A, 0x0D, 0x09, '\'', ',', '.', '"', ';', ':', '!', '?', '(', ')',
    0x20, '+',  '=',  '*',  '/', '<', '>', '{', '}', '[', ']', '%', '-'};
inline constexpr int kWordBreakCount = 13;

struct CharClasses {
  std::array<bool, 256> isUpper{};
  std::array<bool, 256> isLetter{};
  std::array<uint8_t, 256> lowerOf{};  // 0 where x is not a capital
  std::array<uint8_t, 256> upperOf{};  // 0 where x is not a small letter
  std::array<bool, 256> isWordBreak{};
  std::array<bool, 256> isDelimiter{};
};

constexpr CharClasses makeCharClasses() {
  CharClasses c;
  for (int x = 0; x < 256; ++x) {
    const auto b = static_cast<uint8_t>(x);
    if (x >= 0x41 && x <= 0x5A) {
      c.isUpper[x] = c.isLetter[x] = true;
      c.lowerOf[x] = static_cast<uint8_t>(b + 0x20);
    } else if (x >= 0x61 && x <= 0x7A) {
      c.isLetter[x] = true;
      c.upperOf[x] = static_cast<uint8_t>(b - 0x20);
    } else if (x >= 0x80 && x <= 0x8F) {  // А–П
      c.isUpper[x] = c.isLetter[x] = true;
      c.lowerOf[x] = static_cast<uint8_t>(b + 0x20);
    } else if (x >= 0x90 && x <= 0x9F) {  // Р–Я
      c.isUpper[x] = c.isLetter[x] = true;
      c.lowerOf[x] = static_cast<uint8_t>(b + 0x50);
    } else if (x >= 0xA0 && x <= 0xAF) {  // а–п
      c.isLetter[x] = true;
      c.upperOf[x] = static_cast<uint8_t>(b - 0x20);
    } else if (x >= 0xE0 && x <= 0xEF) {  // р–я
      c.isLetter[x] = true;
      c.upperOf[x] = static_cast<uint8_t>(b - 0x50);
    }
  }
  for (size_t i = 0; i < kDelimiters.size(); ++i) {
    c.isDelimiter[kDelimiters[i]] = true;
    if (i < kWordBreakCount) c.isWordBreak[kDelimiters[i]] = true;
  }
  return c;
}

inline constexpr CharClasses kCharClasses = makeCharClasses();

inline constexpr bool isSmallLetter(uint8_t x) {
  return kCharClasses.isLetter[x] && !kCharClasses.isUpper[x];
}

// Every capital and its small letter map onto each other, and nothing else maps.
constexpr bool caseMappingsPair(const CharClasses& c) {
  for (int x = 0; x < 256; ++x) {
    if (c.isUpper[x] != (c.lowerOf[x] != 0) ||
        (c.isLetter[x] && !c.isUpper[x]) != (c.upperOf[x] != 0))
      return false;
    if (c.isUpper[x] && (!c.isLetter[x] || c.upperOf[c.lowerOf[x]] != x)) return false;
  }
  return true;
}

constexpr int countOf(const std::array<bool, 256>& set) {
  int n = 0;
  for (bool b : set) n += b;
  return n;
}

static_assert(caseMappingsPair(kCharClasses));
static_assert(countOf(kCharClasses.isUpper) == 58 && countOf(kCharClasses.isLetter) == 116,
              "26 + 32 capitals, 26 + 32 small letters: Ё and ё are not letters of the text mode");
static_assert(kCharClasses.upperOf[0xA5] == 0x85 && kCharClasses.upperOf[0xE5] == 0x95 &&
              kCharClasses.lowerOf[0x9F] == 0xEF && kCharClasses.lowerOf[0x8F] == 0xAF);
static_assert(countOf(kCharClasses.isDelimiter) == 26 && countOf(kCharClasses.isWordBreak) == 13,
              "the delimiters are distinct");

// ---- Letter groups ---------------------------------------------------------------------------

// One list of letter groups of equal length: the groups stand one after another in `letters`,
// and entry i has the code `base` + i.
struct GroupList {
  std::string_view letters;
  int length = 0;  // 2, 3 or 4 letters per group
  int count = 0;   // groups in force (a prefix of the full list)
  int base = 0;    // code of the first entry

  constexpr std::string_view group(int i) const {
    return letters.substr(static_cast<size_t>(i * length), static_cast<size_t>(length));
  }
};

struct LetterGroups {
  GroupList bigrams;
  GroupList trigrams;
  GroupList fourgrams;
};

// The full lists, in code order.
inline constexpr std::string_view kEnglishBigrams =
    "th" "er" "in" "ou" "an" "en" "ea" "or" "ll" "is" "on" "ar" "st" "gh" "ed" "ee" "om" "oo" "ow"
    "ss" "ur" "ld" "at" "sh" "id" "sa" "ic" "tr" "al" "il" "as" "ir" "ec" "ul" "ly" "et" "ai" "ch"
    "ot" "it" "av" "im" "ol" "to" "qu" "un" "re" "ad" "am" "ay" "of" "wh" "nt" "ht" "ng" "ut";
inline constexpr std::string_view kEnglishTrigrams =
    "the" "ing" "and" "for" "ess" "ver" "was" "igh" "ous" "our" "ell" "een" "had" "ich" "ugh"
    "her" "out" "his" "ead" "ard" "ome" "est" "ght" "rom" "ith" "ent" "ill" "der" "ain";
inline constexpr std::string_view kEnglishFourgrams =
    "ight" "self" "ward" "this" "have" "been" "able" "nder" "ttle" "with" "ound" "reat" "that"
    "what" "from";

// Code page 866 letters.
inline constexpr std::string_view kRussianBigrams =
    "\xE2\xAE" "\xE1\xE2" "\xAE\xA2" "\xA5\xAD" "\xAF\xAE" "\xA0\xA7" "\xA0\xAA" "\xA5\xE0"
    "\xAE\xAB" "\xAE\xE0" "\xAE\xAD" "\xA5\xAB" "\xA5\xE2" "\xA0\xAC" "\xAE\xE2" "\xAE\xAC"
    "\xA0\xE1" "\xA0\xAD" "\xA8\xAD" "\xE1\xAA" "\xAD\xA0" "\xA7\xA0" "\xA0\xE0" "\xA8\xAA"
    "\xAF\xE0" "\xA5\xA2" "\xA8\xA2" "\xA8\xE2" "\xA8\xAB" "\xA5\xA4" "\xA5\xAC" "\xE2\xEC"
    "\xA0\xAB" "\xA0\xE2" "\xA0\xA2" "\xE1\xEF" "\xA5\xE1" "\xAE\xA1" "\xAE\xA4" "\xAE\xE1"
    "\xA8\xE1" "\xAE\xA3" "\xA8\xAC" "\xA5\xA3" "\xA8\xE7" "\xE1\xEC";
inline constexpr std::string_view kRussianTrigrams =
    "\xE1\xE2\xA2" "\xA1\xEB\xAB" "\xAF\xE0\xA8" "\xAF\xE0\xAE" "\xA5\xE0\xA5" "\xAE\xA3\xAE"
    "\xAE\xE1\xE2" "\xA8\xE1\xEC" "\xA5\xAD\xAD" "\xAB\xEC\xA3";
inline constexpr std::string_view kRussianFourgrams =
    "\xAB\xEC\xAA\xAE" "\xA2\xE0\xA5\xAC" "\xE2\xAE\xA1\xEB" "\xAE\xA3\xA4\xA0"
    "\xA0\xA7\xA0\xAB" "\xAE\xAB\xEC\xE8" "\xA5\xE0\xA5\xA4" "\xAE\xE2\xAE\xE0";

static_assert(kEnglishBigrams.size() == 56 * 2 && kEnglishTrigrams.size() == 29 * 3 &&
              kEnglishFourgrams.size() == 15 * 4);
static_assert(kRussianBigrams.size() == 46 * 2 && kRussianTrigrams.size() == 10 * 3 &&
              kRussianFourgrams.size() == 8 * 4);

// The letter groups of the language and variant chosen by the text flags; all lists are empty
// when the flags name no language (a damaged header).
constexpr LetterGroups selectLetterGroups(const TextFlags& flags) {
  const bool full = flags.variant;
  if (flags.englishText) {
    return {{kEnglishBigrams, 2, full ? 56 : 6, 160},
            {kEnglishTrigrams, 3, full ? 29 : 0, 216},
            {kEnglishFourgrams, 4, 15, 128}};
  }
  if (flags.russianText) {
    return {{kRussianBigrams, 2, full ? 46 : 10, 176},
            {kRussianTrigrams, 3, full ? 10 : 0, 242},
            {kRussianFourgrams, 4, 8, 97}};
  }
  return {{kEnglishBigrams, 2, 0, 0}, {kEnglishTrigrams, 3, 0, 0}, {kEnglishFourgrams, 4, 0, 0}};
}

// The codes of the groups in force are distinct and clear of the marks and escapes, and every
// group is small letters only.
constexpr bool groupsAreSound(const LetterGroups& g) {
  std::array<bool, 256> used{};
  used[kGroupEscape] = used[kTextEscape] = used[kCapitalMark] = used[kAllCapsMark] = true;
  for (const GroupList* list : {&g.bigrams, &g.trigrams, &g.fourgrams}) {
    for (int i = 0; i < list->count; ++i) {
      const int code = list->base + i;
      if (code > 255 || used[static_cast<size_t>(code)]) return false;
      used[static_cast<size_t>(code)] = true;
      for (char c : list->group(i))
        if (!isSmallLetter(static_cast<uint8_t>(c))) return false;
    }
  }
  return true;
}

// Groups in force and first codes per list: bigrams, trigrams, four-letter groups.
constexpr bool shapeIs(const LetterGroups& g, std::array<int, 3> counts, std::array<int, 3> bases) {
  return g.bigrams.count == counts[0] && g.trigrams.count == counts[1] &&
         g.fourgrams.count == counts[2] && g.bigrams.base == bases[0] &&
         g.trigrams.base == bases[1] && g.fourgrams.base == bases[2];
}

static_assert(shapeIs(selectLetterGroups({.variant = false, .englishText = true}), {6, 0, 15},
                      {160, 216, 128}));
static_assert(shapeIs(selectLetterGroups({.variant = true, .englishText = true}), {56, 29, 15},
                      {160, 216, 128}));
static_assert(shapeIs(selectLetterGroups({.variant = false, .russianText = true}), {10, 0, 8},
                      {176, 242, 97}));
static_assert(shapeIs(selectLetterGroups({.variant = true, .russianText = true}), {46, 10, 8},
                      {176, 242, 97}));
static_assert(groupsAreSound(selectLetterGroups({.variant = false, .englishText = true})) &&
              groupsAreSound(selectLetterGroups({.variant = true, .englishText = true})) &&
              groupsAreSound(selectLetterGroups({.variant = false, .russianText = true})) &&
              groupsAreSound(selectLetterGroups({.variant = true, .russianText = true})));

// ---- Encoder: GroupTrie and codeInUse ------------------------------------------------------

// A tree of 256-entry nodes: the node reached by x holds in entry y the code of the bigram xy
// and a child whose entry z holds the code of the trigram xyz, and so on for four letters.
class GroupTrie {
 public:
  static constexpr int32_t kNone = -1;

  struct Entry {
    int32_t child = kNone;  // index of the child node
    uint8_t code = 0;       // 0: no group ends here
  };
  using Node = std::array<Entry, 256>;

  explicit GroupTrie(const LetterGroups& groups);

  // The first-level node for x, or kNone.
  int32_t root(uint8_t x) const { return root_[x]; }
  const Entry& entry(int32_t node, uint8_t x) const { return nodes_[static_cast<size_t>(node)][x]; }
  // All nodes, indexed like entry(): for loops that keep the pointer in a register.
  const Node* nodes() const { return nodes_.data(); }

  // True for every code of the groups in force and for kGroupEscape: such a byte is escaped
  // when it stands for itself in the coded text.
  const std::array<bool, 256>& codeInUse() const { return codeInUse_; }

 private:
  void add(const GroupList& list);
  int32_t newNode();

  std::array<int32_t, 256> root_;
  std::vector<Node> nodes_;
  std::array<bool, 256> codeInUse_{};
};

// ---- Decoder: GroupCodeMap -------------------------------------------------------------------

inline constexpr uint8_t kMapLiteral = 0xFF;
inline constexpr uint8_t kMapTrigram = 0xFE;
inline constexpr uint8_t kMapFourgram = 0xFD;

// Per coded byte: kMapLiteral (the byte stands for itself), a bigram index, kMapTrigram (index
// byte − trigram base) or kMapFourgram (index byte − four-letter base).
using GroupCodeMap = std::array<uint8_t, 256>;
GroupCodeMap buildGroupCodeMap(const LetterGroups& groups);

}  // namespace tavik
