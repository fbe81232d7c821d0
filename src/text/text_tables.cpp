/*
 * Turns the letter groups in force into two lookup structures: a tree the encoder descends letter
 * by letter, and a flat table that classifies coded bytes for the decoder. Both derive a code as
 * list base plus index, so they agree only when built from the same groups.
 */
#include "text/text_tables.h"

namespace tavik {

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
    // In English, "th" stores 160 in entry h of the node for t; "the" stores 216 in entry e of
    // that same entry's child.
    const auto code = static_cast<uint8_t>(list.base + i);
    nodes_[static_cast<size_t>(node)][static_cast<uint8_t>(g.back())].code = code;
    codeInUse_[code] = true;
  }
}

// Bigram indexes stay below 56, clear of the three marker values.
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
