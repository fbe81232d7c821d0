#include "text/text_tables.h"

namespace tavik {

using namespace std::string_view_literals;

const std::string_view kEnglishBigrams =
    "th" "er" "in" "ou" "an" "en" "ea" "or" "ll" "is" "on" "ar" "st" "gh" "ed" "ee" "om" "oo" "ow"
    "ss" "ur" "ld" "at" "sh" "id" "sa" "ic" "tr" "al" "il" "as" "ir" "ec" "ul" "ly" "et" "ai" "ch"
    "ot" "it" "av" "im" "ol" "to" "qu" "un" "re" "ad" "am" "ay" "of" "wh" "nt" "ht" "ng" "ut"sv;
const std::string_view kEnglishTrigrams =
    "the" "ing" "and" "for" "ess" "ver" "was" "igh" "ous" "our" "ell" "een" "had" "ich" "ugh"
    "her" "out" "his" "ead" "ard" "ome" "est" "ght" "rom" "ith" "ent" "ill" "der" "ain"sv;
const std::string_view kEnglishFourgrams =
    "ight" "self" "ward" "this" "have" "been" "able" "nder" "ttle" "with" "ound" "reat" "that"
    "what" "from"sv;

// Code page 866 letters.
const std::string_view kRussianBigrams =
    "\xE2\xAE" "\xE1\xE2" "\xAE\xA2" "\xA5\xAD" "\xAF\xAE" "\xA0\xA7" "\xA0\xAA" "\xA5\xE0"
    "\xAE\xAB" "\xAE\xE0" "\xAE\xAD" "\xA5\xAB" "\xA5\xE2" "\xA0\xAC" "\xAE\xE2" "\xAE\xAC"
    "\xA0\xE1" "\xA0\xAD" "\xA8\xAD" "\xE1\xAA" "\xAD\xA0" "\xA7\xA0" "\xA0\xE0" "\xA8\xAA"
    "\xAF\xE0" "\xA5\xA2" "\xA8\xA2" "\xA8\xE2" "\xA8\xAB" "\xA5\xA4" "\xA5\xAC" "\xE2\xEC"
    "\xA0\xAB" "\xA0\xE2" "\xA0\xA2" "\xE1\xEF" "\xA5\xE1" "\xAE\xA1" "\xAE\xA4" "\xAE\xE1"
    "\xA8\xE1" "\xAE\xA3" "\xA8\xAC" "\xA5\xA3" "\xA8\xE7" "\xE1\xEC"sv;
const std::string_view kRussianTrigrams =
    "\xE1\xE2\xA2" "\xA1\xEB\xAB" "\xAF\xE0\xA8" "\xAF\xE0\xAE" "\xA5\xE0\xA5" "\xAE\xA3\xAE"
    "\xAE\xE1\xE2" "\xA8\xE1\xEC" "\xA5\xAD\xAD" "\xAB\xEC\xA3"sv;
const std::string_view kRussianFourgrams =
    "\xAB\xEC\xAA\xAE" "\xA2\xE0\xA5\xAC" "\xE2\xAE\xA1\xEB" "\xAE\xA3\xA4\xA0"
    "\xA0\xA7\xA0\xAB" "\xAE\xAB\xEC\xE8" "\xA5\xE0\xA5\xA4" "\xAE\xE2\xAE\xE0"sv;

LetterGroups selectLetterGroups(const TextFlags& flags) {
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

GroupTrie::GroupTrie(const LetterGroups& groups) {
  root_.fill(kNone);
  nodes_.reserve(64);
  codeInUse_[kGroupEscape] = true;
  add(groups.bigrams);
  add(groups.trigrams);
  add(groups.fourgrams);
}

int32_t GroupTrie::newNode() {
  nodes_.emplace_back();
  return static_cast<int32_t>(nodes_.size() - 1);
}

void GroupTrie::add(const GroupList& list) {
  for (int i = 0; i < list.count; ++i) {
    const std::string_view g = list.group(i);
    const auto first = static_cast<uint8_t>(g[0]);
    if (root_[first] == kNone) root_[first] = newNode();
    int32_t node = root_[first];
    // Walk or create the nodes for the inner letters; the last letter's entry takes the code.
    for (size_t k = 1; k + 1 < g.size(); ++k) {
      const auto x = static_cast<uint8_t>(g[k]);
      if (nodes_[static_cast<size_t>(node)][x].child == kNone) {
        const int32_t child = newNode();  // may move the nodes: index again afterwards
        nodes_[static_cast<size_t>(node)][x].child = child;
      }
      node = nodes_[static_cast<size_t>(node)][x].child;
    }
    const auto code = static_cast<uint8_t>(list.base + i);
    nodes_[static_cast<size_t>(node)][static_cast<uint8_t>(g.back())].code = code;
    codeInUse_[code] = true;
  }
}

GroupCodeMap buildGroupCodeMap(const LetterGroups& groups) {
  GroupCodeMap map;
  map.fill(kMapLiteral);
  for (int i = 0; i < groups.bigrams.count; ++i)
    map[static_cast<size_t>(groups.bigrams.base + i)] = static_cast<uint8_t>(i);
  for (int i = 0; i < groups.trigrams.count; ++i)
    map[static_cast<size_t>(groups.trigrams.base + i)] = kMapTrigram;
  for (int i = 0; i < groups.fourgrams.count; ++i)
    map[static_cast<size_t>(groups.fourgrams.base + i)] = kMapFourgram;
  return map;
}

}  // namespace tavik
