// UTF-8 letters as single bytes in the block container: each block that qualifies is its
// letters' single bytes coded as usual (Russian exactly as the code page 866 text), with its
// letter set in the member; other blocks are written as without the feature; blocks end only
// between characters; and a damaged letter set ends the run as corrupt data.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "blocks_support.h"
#include "common/byte_stream.h"
#include "common/error.h"
#include "container/run.h"
#include "format/container.h"
#include "support/generate.h"
#include "support/memory_run.h"
#include "text/utf8_letters.h"

namespace tavik {
namespace {

using testing::BlocksRun;
using testing::Bytes;
using testing::restored;
using testing::bytesOf;
using testing::utf8Of;

// A container of blocks of `blockSize` bytes, with or without UTF-8 letters.
BlocksRun compressed(const Bytes& input, uint32_t blockSize, bool utf8Letters, int threads = 1) {
  BlockOptions blocks;
  blocks.threads = threads;
  blocks.blockSize = blockSize;
  blocks.utf8Letters = utf8Letters;
  return testing::compressedInBlocks(input, blocks);
}

std::vector<ContainerItem> membersOf(const Bytes& file) {
  InputStream in(file);
  ContainerReader reader(in);
  EXPECT_EQ(reader.readHeader(), Status::kOk);
  std::vector<ContainerItem> members;
  ContainerItem item;
  while (reader.readItem(item) == Status::kOk && !item.endMark) members.push_back(item);
  EXPECT_TRUE(item.endMark);
  return members;
}

// Russian prose in code page 866 and in UTF-8 (its letters are А ... я).
Bytes russianCp866(size_t size) { return testing::makeProse(size, {.russian = true, .capitalEvery = 5}); }
Bytes russianUtf8(const Bytes& cp866) {
  std::vector<uint32_t> letters;
  for (uint32_t c = 0x410; c <= 0x44F; ++c) letters.push_back(c);
  Bytes utf8;
  EXPECT_TRUE(LetterMap(letters).toUtf8(cp866, utf8));
  return utf8;
}

// Words of random letters of `alphabet`, with spaces, commas and line ends.
Bytes wordsOf(std::u32string_view alphabet, size_t characters, uint32_t seed) {
  testing::Rng rng(seed);
  std::u32string text;
  while (text.size() < characters) {
    const uint32_t length = 1 + rng.below(8);
    for (uint32_t i = 0; i < length; ++i) text += alphabet[rng.below(static_cast<uint32_t>(alphabet.size()))];
    text += rng.below(10) == 0 ? U",\n" : U" ";
  }
  return bytesOf(utf8Of(text));
}

const std::u32string kGreek = U"αβγδεζηθικλμνξοπρστυφχψωάέήίόύώΣΠΔ";

// Greek prose of `size` bytes or a little more: sentences of about 15 common words, each opened by
// a capital and closed by a full stop, some commas, lines of at most 72 characters.
Bytes greekProse(size_t size, uint32_t seed) {
  static constexpr std::u32string_view kWords[] = {
      U"και",        U"το",        U"να",       U"η",       U"ο",        U"της",      U"την",
      U"του",        U"με",        U"για",      U"που",     U"στο",      U"από",      U"είναι",
      U"δεν",        U"θα",        U"τα",       U"οι",      U"σε",       U"ένα",      U"μια",
      U"αλλά",       U"όταν",      U"πολύ",     U"όλα",     U"μας",      U"τους",     U"αυτό",
      U"έχει",       U"ήταν",      U"κάθε",     U"μέσα",    U"χρόνια",   U"άνθρωπος", U"ζωή",
      U"σπίτι",      U"θάλασσα",   U"ουρανός",  U"μεγάλο",  U"μικρό",    U"ημέρα",    U"νύχτα",
      U"πόλη",       U"δρόμος",    U"παιδιά",   U"γυναίκα", U"φίλος",    U"νερό",     U"ήλιος",
      U"φως",        U"ώρα",       U"πάντα",    U"τώρα",    U"εδώ",      U"εκεί",     U"μαζί",
      U"πριν",       U"μετά",      U"γιατί",    U"ακόμα",   U"ίσως",     U"πρέπει",   U"μπορεί",
      U"θέλει",      U"ξέρει",     U"λέει",     U"είπε",    U"ήρθε",     U"έφυγε",    U"βιβλίο",
      U"ιστορία",    U"κόσμος",    U"ψυχή",     U"αγάπη",   U"ελπίδα",   U"δουλειά",  U"τραγούδι",
      U"σήμερα",     U"αύριο",     U"χθες",     U"πατέρας", U"μητέρα",   U"αδελφός",  U"δάσκαλος",
      U"μαθητής",    U"σχολείο",   U"εκκλησία", U"αγορά",   U"χωριό",    U"βουνό",    U"ποτάμι",
      U"δέντρο",     U"λουλούδι",  U"ζώο",      U"σκύλος",  U"γάτα",     U"άλογο",    U"ψωμί",
      U"κρασί",      U"λάδι",      U"τραπέζι",  U"πόρτα",   U"παράθυρο", U"κρεβάτι",  U"καρέκλα",
      U"γράμμα",     U"λέξη",      U"γλώσσα",   U"φωνή",    U"μάτια",    U"χέρια",    U"καρδιά",
      U"κεφάλι",     U"πρόσωπο",   U"όνομα",    U"αριθμός", U"χρώμα",    U"λευκό",    U"μαύρο",
      U"κόκκινο",    U"πράσινο",   U"γαλάζιο",  U"κίτρινο", U"ζεστό",    U"κρύο",     U"παλιό",
      U"καινούργιο", U"όμορφο",    U"άσχημο",   U"γρήγορα", U"σιγά",     U"εύκολα",   U"δύσκολα",
      U"μόνο",       U"πάλι",      U"ήδη",      U"σχεδόν",  U"αρκετά",   U"τίποτα",   U"κάτι",
      U"κάποιος",    U"κανείς",    U"πάνω",     U"κάτω",    U"μπροστά",  U"πίσω",     U"δίπλα",
      U"ανάμεσα",    U"χωρίς",     U"ενώ",      U"αφού",    U"λοιπόν",   U"όμως",     U"επίσης",
      U"δηλαδή",     U"βέβαια",    U"περπατά",  U"τρέχει",  U"κοιτάζει", U"ακούει",   U"μιλάει",
      U"γράφει",     U"διαβάζει",  U"τρώει",    U"πίνει",   U"κοιμάται", U"ξυπνά",    U"φεύγει",
      U"έρχεται",    U"μένει",     U"ψάχνει",   U"βρίσκει", U"χάνει",    U"δίνει",    U"παίρνει",
      U"αρχίζει",    U"τελειώνει", U"θυμάται",  U"ξεχνά",   U"πιστεύει", U"φοβάται",  U"χαίρεται"};
  // The capital of a word's first letter: Α ... Ω lie 0x20 below α ... ω; the letters with
  // an accent have their own places.
  const auto capital = [](char32_t c) -> char32_t {
    switch (c) {
      case U'ά': return U'Ά';
      case U'έ': return U'Έ';
      case U'ή': return U'Ή';
      case U'ί': return U'Ί';
      case U'ό': return U'Ό';
      case U'ύ': return U'Ύ';
      case U'ώ': return U'Ώ';
      default: return c - 0x20;
    }
  };
  testing::Rng rng(seed);
  std::u32string text;
  std::u32string line;
  bool sentenceStart = true;
  while (utf8Of(text).size() < size) {
    std::u32string word(kWords[rng.below(std::size(kWords))]);
    if (sentenceStart) word[0] = capital(word[0]);
    sentenceStart = rng.below(15) == 0;
    if (sentenceStart) {
      word += U'.';
    } else if (rng.below(8) == 0) {
      word += U',';
    }
    if (!line.empty() && line.size() + 1 + word.size() > 72) {
      text += line + U'\n';
      line.clear();
    }
    line += line.empty() ? word : U' ' + word;
  }
  return bytesOf(utf8Of(text));
}

// Parts of `size` bytes each: cut between characters, filled with spaces.
Bytes joined(std::initializer_list<Bytes> parts, size_t size) {
  Bytes all;
  for (const Bytes& p : parts) {
    const std::span<const uint8_t> part = std::span<const uint8_t>(p).first(std::min(p.size(), size));
    all.insert(all.end(), part.begin(), part.begin() + static_cast<ptrdiff_t>(LetterMap::wholeCharacters(part)));
    all.resize((all.size() + size - 1) / size * size, ' ');
  }
  return all;
}

// A Russian text is coded exactly as its code page 866 form: the member's file is the single
// stream of the code page 866 text (the Russian text mode applies), and the report counts its
// letters.
TEST(Utf8LetterBlocks, RussianIsCodedAsItsCodePage866Text) {
  const Bytes cp866 = russianCp866(20000);
  const Bytes utf8 = russianUtf8(cp866);
  const BlocksRun r = compressed(utf8, 1 << 20, true);
  const std::vector<ContainerItem> members = membersOf(r.output);
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(members[0].features, kMemberLetters);
  EXPECT_EQ(members[0].blockLength, utf8.size());
  EXPECT_EQ(members[0].stream, testing::compressInMemory(cp866, Options{}));
  EXPECT_EQ(r.figures.lettersMapped, static_cast<int>(members[0].letters.size()));
  EXPECT_GT(r.figures.lettersMapped, 40);
  EXPECT_EQ(r.figures.outputLength, static_cast<int64_t>(r.output.size()));
  EXPECT_LT(r.output.size(), compressed(utf8, 1 << 20, false).output.size());
  const testing::RestoreRun back = restored(r.output, 1);
  EXPECT_EQ(back.status, Status::kOk);
  EXPECT_TRUE(back.figures.crcOk);
  EXPECT_EQ(back.output, utf8);
}

// Round trips of texts cut into small blocks: every member that holds a letter set holds the
// set of its own block, blocks that do not qualify are written as without the feature, and no
// block ends inside a character.
TEST(Utf8LetterBlocks, TextsInBlocksRoundTrip) {
  struct Case {
    const char* name;
    Bytes input;
    uint32_t blockSize;
    int lettersMapped;     // over the whole run
    std::vector<bool> withLetters;  // per member
  };
  const Bytes cp866 = russianCp866(9000);
  const Bytes russian = russianUtf8(cp866);
  int russianLetters = 0;
  for (int b = 0x80; b < 0x100; ++b) russianLetters += std::count(cp866.begin(), cp866.end(), b) > 0;
  const Bytes words = bytesOf("caf\xE9 cr\xE8me br\xFBl\xE9" "e ");  // not UTF-8
  Bytes latin1;
  while (latin1.size() < 8192) latin1.insert(latin1.end(), words.begin(), words.end());
  // 2-, 3- and 4-byte characters at every offset: blocks of 1001 bytes would cut many.
  const Bytes wide = wordsOf(U"жё—€😀𝄞ab", 6000, 4);
  std::u32string many;
  for (char32_t c = 0x4E00; c < 0x4E00 + 200; ++c) many += c;
  const Bytes cjk = wordsOf(many, 3000, 5);
  const Case cases[] = {
      {"Russian", russian, 1 << 16, russianLetters, {true}},
      {"Greek", wordsOf(kGreek, 20000, 3), 1 << 16, static_cast<int>(kGreek.size()), {true}},
      {"Russian, Latin-1, Greek", joined({russian, latin1, wordsOf(kGreek, 5000, 6)}, 8192), 8192, -1,
       {true, false, true}},
      {"characters across block ends", wide, 1001, 6, std::vector<bool>((wide.size() + 999) / 1000, true)},
      {"more than 128 letters in a block", cjk, 1 << 16, 0, {false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BlocksRun r = compressed(c.input, c.blockSize, true);
    if (c.lettersMapped >= 0) {
      EXPECT_EQ(r.figures.lettersMapped, c.lettersMapped);
    }
    size_t at = 0;
    std::vector<bool> withLetters;
    for (const ContainerItem& m : membersOf(r.output)) {
      ASSERT_LE(m.blockLength, c.blockSize);
      const std::span<const uint8_t> block = std::span<const uint8_t>(c.input).subspan(at, m.blockLength);
      const std::optional<LetterMap> map = LetterMap::of(block);
      withLetters.push_back(m.features == kMemberLetters);
      if (map) {
        EXPECT_EQ(m.letters, map->characters()) << at;
      } else {
        EXPECT_EQ(m.stream, testing::compressInMemory(block, Options{})) << at;
      }
      at += m.blockLength;
    }
    EXPECT_EQ(at, c.input.size());
    EXPECT_EQ(withLetters, c.withLetters);
    for (int threads : {1, 3}) {
      const testing::RestoreRun back = restored(r.output, threads);
      EXPECT_EQ(back.status, Status::kOk);
      EXPECT_TRUE(back.figures.crcOk);
      EXPECT_EQ(back.output, c.input) << threads;
    }
    EXPECT_EQ(compressed(c.input, c.blockSize, true, 3).output, r.output);
  }
}

// Greek letters take the places of Cyrillic ones in the single bytes, but a block of Greek prose
// is no Russian text for the analysis (whose Russian text mode would make it longer), and codes
// to no more than its UTF-8 bytes as a single stream and the bytes of a container of one member.
TEST(Utf8LetterBlocks, GreekIsNotTakenForRussian) {
  struct Findings final : RunEvents {
    void analysis(Finding finding) override { found.push_back(finding); }
    std::vector<Finding> found;
  };
  constexpr size_t kContainerBytes =
      kContainerHeaderSize + 8 + 4 + 12;  // member prefix, CRC, end mark
  for (size_t size : {3500u, 12000u}) {
    SCOPED_TRACE(size);
    const Bytes greek = greekProse(size, 7);
    BlockOptions blocks;
    blocks.utf8Letters = true;
    Findings events;
    const BlocksRun r = testing::compressedInBlocks(greek, blocks, false, &events);
    ASSERT_EQ(membersOf(r.output).at(0).features, kMemberLetters);
    ASSERT_EQ(events.found.size(), 1u);
    EXPECT_NE(events.found[0], Finding::kRussianText);
    EXPECT_LE(r.output.size(),
              testing::compressInMemory(greek, Options{}).size() + kContainerBytes);
    EXPECT_EQ(restored(r.output, 1).output, greek);
  }
}

// Inputs with no block that qualifies (ASCII, bytes that are no UTF-8) give the bytes of a
// container without the feature.
TEST(Utf8LetterBlocks, BlocksThatDoNotQualifyAreWrittenAsWithoutTheFeature) {
  testing::Rng rng(9);
  Bytes noise(30000);
  for (uint8_t& b : noise) b = rng.byte();
  for (const Bytes& input : {testing::makeProse(30000, {}), noise, Bytes{}}) {
    const BlocksRun with = compressed(input, 1 << 16, true);
    EXPECT_EQ(with.output, compressed(input, 1 << 16, false).output);
    EXPECT_EQ(with.figures.lettersMapped, 0);
  }
}

// A member whose letter set is damaged ends the run as corrupt data (or, for a set that is
// valid but not the block's, with a failed check), never with other bytes: the block before
// it is written, nothing from it on.
TEST(Utf8LetterBlocks, DamagedLetterSetsEndTheRun) {
  const Bytes greek = wordsOf(kGreek, 6000, 8);
  const BlocksRun good = compressed(greek, 4096, true);
  const std::vector<ContainerItem> members = membersOf(good.output);
  ASSERT_GE(members.size(), 2u);
  // The second member's set, after its prefix and its feature byte.
  size_t at = kContainerHeaderSize;
  at += kMemberPrefixSize + 1 + 4 + [&] {
    Bytes set;
    LetterMap(members[0].letters).write(set);
    return set.size();
  }() + members[0].stream.size();
  ASSERT_EQ(good.output[at + kMemberPrefixSize], kMemberLetters);
  Bytes set;
  LetterMap(members[1].letters).write(set);
  const size_t setAt = at + kMemberPrefixSize + 1;
  ASSERT_TRUE(std::equal(set.begin(), set.end(), good.output.begin() + static_cast<ptrdiff_t>(setAt)));
  const Bytes firstBlock(greek.begin(), greek.begin() + members[0].blockLength);
  // Sets of the same length in place of the right one (the Greek letters lie at U+0391 and up,
  // gap 0x311 from U+007F and more).
  std::vector<uint32_t> fewer(members[1].letters.begin() + 1, members[1].letters.end());
  std::vector<uint32_t> shifted = members[1].letters;
  for (uint32_t& c : shifted) c += 0x100;
  struct Case {
    const char* name;
    Bytes set;
    Status status;  // kOk: the run ends with a failed check
  };
  auto stored = [](const std::vector<uint32_t>& letters) {
    Bytes b;
    LetterMap(letters).write(b);
    return b;
  };
  const Case cases[] = {
      {"no run", {0}, Status::kCorrupt},
      {"runs that touch", {2, 0x91, 0x06, 2, 0, 3}, Status::kCorrupt},
      {"more than 128 letters", {2, 0x91, 0x06, 100, 1, 29}, Status::kCorrupt},
      {"a surrogate", {1, 0xD0, 0xAF, 0x03, 1}, Status::kCorrupt},
      {"beyond U+10FFFF", {1, 0xFF, 0xFF, 0x43, 1}, Status::kCorrupt},
      {"a letter missing", stored(fewer), Status::kCorrupt},
      {"other letters", stored(shifted), Status::kOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file(good.output.begin(), good.output.begin() + static_cast<ptrdiff_t>(setAt));
    file.insert(file.end(), c.set.begin(), c.set.end());
    file.insert(file.end(), good.output.begin() + static_cast<ptrdiff_t>(setAt + set.size()), good.output.end());
    for (int threads : {1, 2}) {
      const testing::RestoreRun r = restored(file, threads);
      EXPECT_EQ(r.status, c.status);
      if (c.status == Status::kOk) {
        EXPECT_FALSE(r.figures.crcOk);
      }
      EXPECT_EQ(r.output, firstBlock);
    }
  }
}

}  // namespace
}  // namespace tavik
