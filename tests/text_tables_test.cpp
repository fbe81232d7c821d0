// Text tables: the encoder's trie and the decoder's map against the letter groups. (The facts
// of the tables themselves are checked where they are defined, at compile time.)

#include <gtest/gtest.h>

#include <set>

#include "text/text_tables.h"

namespace tavik {
namespace {

// Checks that the two lookup structures built from one set of letter groups agree with it: the
// trie that leads from letters to a code, and the map that tells what a code byte stands for. Each
// language and variant is walked group by group while the codes are collected, and then the
// remaining byte values are checked to be unused. Two smaller tests pin down a shared trie entry
// and the case without a language.
struct GroupSet {
  const char* name;
  const char* flags;  // E/R, 1 for variant 1
};

void PrintTo(const GroupSet& c, std::ostream* os) { *os << c.name; }

TextFlags flagsOf(std::string_view f) {
  TextFlags t;
  t.englishText = f.find('E') != f.npos;
  t.russianText = f.find('R') != f.npos;
  t.variant = f.find('1') != f.npos;
  return t;
}

const GroupSet kGroupSets[] = {
    {"English0", "E"}, {"English1", "E1"}, {"Russian0", "R"}, {"Russian1", "R1"}};

class GroupSetTest : public ::testing::TestWithParam<GroupSet> {};

TEST_P(GroupSetTest, TrieAndMapLeadToTheGroups) {
  const GroupSet& g = GetParam();
  const LetterGroups groups = selectLetterGroups(flagsOf(g.flags));

  const GroupTrie trie(groups);
  const GroupCodeMap map = buildGroupCodeMap(groups);
  std::set<int> codes;
  // A mapValue of 0 means that the map must hold the group's own index, as for bigrams; otherwise
  // all groups of the list share the given marker.
  auto check = [&](const GroupList& list, uint8_t mapValue) {
    for (int i = 0; i < list.count; ++i) {
      const std::string_view letters = list.group(i);
      const int code = list.base + i;
      EXPECT_TRUE(codes.insert(code).second) << "code used twice: " << code;
      // The trie leads along the letters to the code.
      int32_t node = trie.root(static_cast<uint8_t>(letters[0]));
      ASSERT_NE(node, GroupTrie::kNone);
      // Only the middle letters move to a child; the last letter's entry carries the code. A
      // bigram skips this loop, while "ead" passes once through 'a'.
      for (size_t k = 1; k + 1 < letters.size(); ++k) {
        node = trie.entry(node, static_cast<uint8_t>(letters[k])).child;
        ASSERT_NE(node, GroupTrie::kNone);
      }
      EXPECT_EQ(trie.entry(node, static_cast<uint8_t>(letters.back())).code, code);
      EXPECT_TRUE(trie.codeInUse()[code]);
      EXPECT_EQ(map[code], mapValue == 0 ? i : mapValue);
    }
  };
  check(groups.bigrams, 0);
  check(groups.trigrams, kMapTrigram);
  check(groups.fourgrams, kMapFourgram);

  // Nothing else is in use or mapped.
  for (int b = 0; b < 256; ++b) {
    // Needs the codes collected above. The escape byte counts as in use without being a group's
    // code, as it must itself be escaped in coded text.
    EXPECT_EQ(trie.codeInUse()[b], codes.count(b) == 1 || b == kGroupEscape) << b;
    if (!codes.count(b)) {
      EXPECT_EQ(map[b], kMapLiteral) << b;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(All, GroupSetTest, ::testing::ValuesIn(kGroupSets),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TextTables, SharedEntryHoldsBigramAndTrigram) {
  const LetterGroups groups = selectLetterGroups(flagsOf("E1"));
  const GroupTrie trie(groups);
  const GroupTrie::Entry& ea = trie.entry(trie.root('e'), 'a');
  EXPECT_EQ(ea.code, 160 + 6);                      // ea
  EXPECT_EQ(trie.entry(ea.child, 'd').code, 216 + 18);  // ead
}

TEST(TextTables, NoLanguageMeansNoGroups) {
  const LetterGroups groups = selectLetterGroups(TextFlags{});
  const GroupCodeMap map = buildGroupCodeMap(groups);
  for (int b = 0; b < 256; ++b) EXPECT_EQ(map[b], kMapLiteral);
}

}  // namespace
}  // namespace tavik
