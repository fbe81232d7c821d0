/*
 * Builds repeatable filler text from two fixed word tables and, apart from that, encodes UTF-32
 * text as UTF-8. The words are grouped by byte length once and then stay unchanged, so a line can
 * be filled by asking for a word of exactly the length still missing. The prose takes its choices
 * from one seeded generator, so adding, removing or reordering a draw changes the text that
 * follows for the same seed.
 */
#include "support/generate.h"

#include <random>

namespace tavik::testing {

namespace {

// Regroups words by their length in bytes, 1..9.
std::vector<std::vector<std::string>> byLength(const std::vector<std::vector<std::string>>& words) {
  // A word's own size picks its bucket, not the list it stands in: "reached" is listed among
  // longer words but lands in bucket 6, for 7 bytes. Empty words and those over 9 bytes are
  // dropped; a word listed twice stays twice and is drawn twice as often.
  std::vector<std::vector<std::string>> out(9);
  for (const auto& list : words)
    for (const auto& w : list)
      if (!w.empty() && w.size() <= 9) out[w.size() - 1].push_back(w);
  return out;
}

// English words, and Russian words in code page 866, grouped by length 1..9 so that lines can
// be filled to an exact length.
const std::vector<std::vector<std::string>>& proseWords(bool russian) {
  static const std::vector<std::vector<std::string>> englishWords = byLength(
      {{"a", "i", "o"},
       {"of", "to", "in", "it", "is", "be", "as", "at", "so", "we", "he", "by", "or", "on", "do"},
       {"the", "and", "for", "are", "but", "not", "you", "all", "any", "can", "had", "her", "was",
        "one", "our", "out", "day", "get", "has", "him", "his", "how", "man", "new", "now", "old"},
       {"that", "with", "have", "this", "will", "your", "from", "they", "know", "want", "been",
        "good", "much", "some", "time", "very", "when", "come", "here", "just", "like", "long"},
       {"there", "which", "their", "would", "about", "other", "could", "first", "water", "light",
        "sound", "place", "years", "thing", "great", "where", "right", "think", "three", "world"},
       {"little", "people", "should", "before", "number", "always", "letter", "mother", "answer",
        "during", "school", "father", "though", "enough", "nothing", "itself"},
       {"between", "thought", "through", "another", "example", "picture", "country", "himself",
        "brought", "morning", "against", "nothing", "without", "because", "walking"},
       {"together", "children", "question", "sentence", "mountain", "received", "reached",
        "thinking", "daughter", "absolute", "yourself", "wherever"},
       {"something", "important", "sometimes", "different", "beautiful", "therefore", "tomorrow",
        "afternoon", "wonderful", "brightest"}});
  static const std::vector<std::vector<std::string>> russianWords = [] {
    // Code page 866: а..п = A0..AF, р..я = E0..EF.
    auto cp = [](std::u32string_view w) {
      std::string s;
      // One letter gives one byte, so byte lengths equal letter counts: U'с', one past U'р',
      // becomes E1. A character outside both ranges, such as a capital, is left out and shortens
      // the word.
      for (char32_t c : w) {
        if (c >= U'а' && c <= U'п')
          s += static_cast<char>(0xA0 + (c - U'а'));
        else if (c >= U'р' && c <= U'я')
          s += static_cast<char>(0xE0 + (c - U'р'));
      }
      return s;
    };
    std::vector<std::vector<std::u32string_view>> words = {
        {U"и", U"в", U"с", U"к", U"а", U"о", U"у", U"я"},
        {U"не", U"на", U"он", U"то", U"же", U"но", U"из", U"за", U"по", U"от", U"ты", U"мы"},
        {U"что", U"как", U"был", U"его", U"все", U"она", U"так", U"они", U"мне", U"это", U"при"},
        {U"было", U"тобы", U"если", U"себя", U"меня", U"тебе", U"даже", U"того", U"этот", U"если",
         U"где", U"лько", U"когда"},
        {U"когда", U"время", U"очень", U"потом", U"здесь", U"можно", U"будет", U"ответ", U"чтобы",
         U"сразу", U"лицом", U"город"},
        {U"только", U"теперь", U"сказал", U"другой", U"вообще", U"больше", U"просто", U"против",
         U"которы", U"потому"},
        {U"который", U"человек", U"сегодня", U"никогда", U"сколько", U"разговор", U"большой",
         U"снова", U"перед", U"всегда"},
        {U"говорить", U"спросила", U"немножко", U"странный", U"огромный", U"писатель", U"приехать",
         U"вернулся"},
        {U"последний", U"объяснить", U"случилось", U"посмотрел", U"интересно", U"настоящий",
         U"отношение", U"известная"}};
    std::vector<std::vector<std::string>> encoded;
    for (const auto& list : words) {
      encoded.emplace_back();
      for (auto w : list) encoded.back().push_back(cp(w));
    }
    return byLength(encoded);
  }();
  return russian ? russianWords : englishWords;
}

uint8_t capitalOf(uint8_t c) {
  if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 0x20);
  if (c >= 0xA0 && c <= 0xAF) return static_cast<uint8_t>(c - 0x20);
  // The capitals are contiguous although the small letters are not: AF goes to 8F above, and E0
  // goes on at 90 here.
  if (c >= 0xE0 && c <= 0xEF) return static_cast<uint8_t>(c - 0x50);
  return c;
}

}  // namespace

std::string utf8Of(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) {
    // The shortest form is chosen by range. U+0430 takes two bytes: C0 | 10 = D0, then 80 | 30 =
    // B0 (all in hex).
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | c >> 18);
      out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

Bytes makeProse(size_t size, const ProseOptions& o, uint32_t seed) {
  // The standard fixes this generator's sequence, and plain remainders keep the choices the same
  // across libraries, which the standard distributions would not.
  std::mt19937 rng(seed);
  const auto& words = proseWords(o.russian);
  // Takes lengths 1 to 9 only. Every bucket must keep at least one word, since its size is the
  // divisor.
  auto pick = [&](size_t length) -> std::string {
    const auto& list = words[length - 1];
    return list[rng() % list.size()];
  };
  auto dress = [&](std::string w, bool lineStart) {
    // An option of 0 turns its feature off, and the test before % also avoids a division by zero.
    // A one-letter word uses up the draw but can still get its capital below.
    if (o.allCapsEvery && rng() % o.allCapsEvery == 0 && w.size() > 1) {
      for (char& c : w) c = static_cast<char>(capitalOf(static_cast<uint8_t>(c)));
    } else if ((lineStart && o.capitalLineStarts) ||
               (!lineStart && o.capitalEvery && rng() % o.capitalEvery == 0)) {
      w[0] = static_cast<char>(capitalOf(static_cast<uint8_t>(w[0])));
    }
    return w;
  };
  std::string text;
  const std::string eol = o.crlf ? "\r\n" : "\n";
  // Only whole lines are added, so the result may pass the requested size by part of a line; size
  // 0 gives no text.
  while (text.size() < size) {
    std::string line = o.linePrefix;
    if (o.lineLength > 0) {
      // The target counts the prefix but not the line end, and must exceed the prefix's length,
      // because the unsigned remainder below has to be at least 1.
      const size_t target = static_cast<size_t>(o.lineLength);
      for (;;) {
        const bool first = line.size() == o.linePrefix.size();
        if (!first) line += ' ';
        const size_t rem = target - line.size();
        size_t len;
        if (rem <= 9) {
          len = rem;
        } else {
          // A remainder of 1 would be used up by the next space, leaving no room for a word. With
          // rem 10, a length of 9 is drawn again, while 8 leaves 2: a space and a one-letter word.
          do len = 1 + rng() % 9;
          while (rem - len == 1);
        }
        // The mark takes the place of one letter, so word and mark together still fill len bytes.
        if (len >= 3 && o.punctuationEvery && rng() % o.punctuationEvery == 0) {
          // The mark is drawn before the word, in statements of their own: the operands of +
          // may be evaluated in either order, and compilers differ.
          const char* mark = rng() % 2 ? "," : ".";
          line += dress(pick(len - 1), first) + mark;
        } else
          line += dress(pick(len), first);
        if (line.size() == target) break;
      }
    } else {
      // No exact length is kept here: a line one byte short of the limit can still gain a space,
      // nine letters and a mark, ending 10 bytes beyond it.
      while (line.size() < static_cast<size_t>(o.paragraphLength)) {
        if (line.size() > o.linePrefix.size()) line += ' ';
        line += dress(pick(1 + rng() % 9), line.size() == o.linePrefix.size());
        if (o.punctuationEvery && rng() % o.punctuationEvery == 0) line += (rng() % 2 ? "," : ".");
      }
    }
    text += line + eol;
  }
  return Bytes(text.begin(), text.end());
}

}  // namespace tavik::testing
