// The e8 transform: the conversion is a bijection, the stage converts exactly the
// four bytes after a coded 0xE8, in the right order and at the right position, never triggers
// on its own operand bytes, and its mode follows the switches and the executable test
// into the header's mode flags.

#include <gtest/gtest.h>

#include <climits>

#include "codec/e8.h"
#include "pipeline_support.h"

namespace tavik {
namespace {

using namespace tavik::testing;

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes le32(int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  return {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u >> 16),
          static_cast<uint8_t>(u >> 24)};
}

// ---- toAbsolute / toRelative -------------------------------------------------------------

// The conversion rules written out again with 32-bit wrapping arithmetic, as a second reading.
int32_t absoluteByWrapping(int32_t x, int32_t pos, int32_t n) {
  auto add = [](int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
  };
  const int32_t minusPos = add(0, -pos);  // pos >= 0, so no overflow
  const int32_t nMinusPos = add(n, -pos);
  if (minusPos < x && x < nMinusPos) return add(x, pos);
  if (0 < x && x < n) return add(add(x, 1), -n);
  return x;
}

int32_t relativeByWrapping(int32_t y, int32_t pos, int32_t n) {
  auto add = [](int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
  };
  if (y > 0) return y < n ? add(y, -pos) : y;
  return y > -pos ? add(add(y, n), -1) : y;
}

void expectBijective(int32_t x, int32_t pos, int32_t n) {
  const int32_t y = toAbsolute(x, pos, n);
  ASSERT_EQ(y, absoluteByWrapping(x, pos, n)) << "x " << x << " pos " << pos << " n " << n;
  ASSERT_EQ(toRelative(y, pos, n), x) << "x " << x << " pos " << pos << " n " << n;
  // And the other way round: every value is the image of one value.
  const int32_t back = toRelative(x, pos, n);
  ASSERT_EQ(back, relativeByWrapping(x, pos, n)) << "y " << x << " pos " << pos << " n " << n;
  ASSERT_EQ(toAbsolute(back, pos, n), x) << "y " << x << " pos " << pos << " n " << n;
}

TEST(E8Conversion, RotatesTheIntervalOfCallsInsideTheData) {
  EXPECT_EQ(toAbsolute(50, 100, 1000), 150);
  EXPECT_EQ(toAbsolute(950, 100, 1000), -49);
  EXPECT_EQ(toAbsolute(-100, 100, 1000), -100);
  EXPECT_EQ(toAbsolute(1000, 100, 1000), 1000);
  EXPECT_EQ(toRelative(150, 100, 1000), 50);
  EXPECT_EQ(toRelative(-49, 100, 1000), 950);
  // The edges of the rotated interval 1 - pos … N - 1.
  EXPECT_EQ(toAbsolute(-99, 100, 1000), 1);
  EXPECT_EQ(toAbsolute(899, 100, 1000), 999);
  EXPECT_EQ(toAbsolute(900, 100, 1000), -99);  // N - pos: moved by step 2
  EXPECT_EQ(toAbsolute(999, 100, 1000), 0);
}

// Every x at its edges and a spread of random values, for positions 0 … N - 1 and lengths up
// to 2^31 - 1: the inverse restores x, and every y has a preimage. (The stage only converts
// operands that lie inside the data, so pos ≤ N - 4; at pos = N the two rules would collide:
// x = 0 stays 0, and x = N - 1 becomes 0 by step 2.)
TEST(E8Conversion, IsABijection) {
  const int32_t kLengths[] = {1, 2, 5, 1000, 65536, 1 << 30, INT32_MAX - 1, INT32_MAX};
  Rng rng(17);
  for (int32_t n : kLengths) {
    std::vector<int32_t> positions = {0, n / 2, n - 1};
    if (n > 1) positions.push_back(1);
    for (int k = 0; k < 20; ++k) positions.push_back(static_cast<int32_t>(rng.next() % static_cast<uint32_t>(n)));
    for (int32_t pos : positions) {
      std::vector<int64_t> xs = {0, 1, -1, INT32_MIN, INT32_MAX, INT32_MIN + 1, INT32_MAX - 1,
                                 -int64_t{pos}, -int64_t{pos} + 1, -int64_t{pos} - 1,
                                 int64_t{n} - pos, int64_t{n} - pos - 1, int64_t{n} - pos + 1,
                                 n, n - 1, int64_t{n} + 1, 1 - int64_t{pos}};
      for (int k = 0; k < 200; ++k) xs.push_back(static_cast<int32_t>(rng.next()));
      for (int k = 0; k < 50; ++k)
        xs.push_back(static_cast<int64_t>(rng.next() % (2u * static_cast<uint32_t>(n / 2) + 3u)) - pos - 1);
      for (int64_t x : xs) {
        if (x < INT32_MIN || x > INT32_MAX) continue;
        expectBijective(static_cast<int32_t>(x), pos, n);
      }
    }
  }
}

// Exhaustively on small lengths: the forward conversion maps -20 … 40 onto itself (the
// interval 1 - pos … N - 1 is rotated, everything else stays).
TEST(E8Conversion, SmallLengthsExhaustively) {
  for (int32_t n = 1; n <= 16; ++n) {
    for (int32_t pos = 0; pos < n; ++pos) {
      std::vector<bool> hit(61);
      for (int32_t x = -20; x <= 40; ++x) {
        expectBijective(x, pos, n);
        const int32_t y = toAbsolute(x, pos, n);
        ASSERT_GE(y, -20);
        ASSERT_LE(y, 40);
        ASSERT_FALSE(hit[static_cast<size_t>(y + 20)]);
        hit[static_cast<size_t>(y + 20)] = true;
      }
    }
  }
}

// ---- The stage in the drivers ------------------------------------------------------------

const Bytes kPrefix = {0x31, 0x97, 0x5C, 0x0E};  // four bytes that start nothing

TEST(E8Stage, ThePrefixIsPlain) {
  for (long i = 0; i < 4; ++i) EXPECT_TRUE(isPlain(kPrefix, i)) << i;
}

// One 0xE8 followed by four 0xE8: the first triggers, the next four are its operand (x is
// negative and far outside the data, so it stays), and none of them triggers again. The byte
// after the operand meets a history of five 0xE8: a byte-run length 0 and a delta-run length 0.
TEST(E8Stage, FiveE8AreOneCallAndItsOperand) {
  const Bytes input = kPrefix + Bytes(5, 0xE8) + Bytes{'d', 'e', 'f', 'g', 'h'};
  EXPECT_EQ(roundTrip(input, "-E8F").encoder, stats({0}, {0}, 0, 0, 0, 1));
  // A sixth 0xE8 is fetched after the operand and is a byte-run byte, never examined.
  const Bytes six = kPrefix + Bytes(6, 0xE8) + Bytes{'d', 'e', 'f', 'g', 'h'};
  EXPECT_EQ(roundTrip(six, "-E8F").encoder, stats({1}, {0}, 0, 0, 0, 1));
  // Without run coding it continues a delta run of d = 0, again never examined.
  EXPECT_EQ(roundTrip(six, "-E8F -RLD").encoder, stats({}, {1}, 0, 0, 0, 1));
  // With neither it is coded by the model and triggers: "defg" is the second operand.
  EXPECT_EQ(roundTrip(six, "-E8F -RLD -ICD").encoder, stats({}, {}, 0, 0, 0, 2));
}

// The last operand byte is not examined, even when it is 0xE8.
TEST(E8Stage, AnOperandEndingIn0xE8DoesNotTrigger) {
  const Bytes input = kPrefix + Bytes{0xE8, 0x00, 0x00, 0x00, 0xE8} + Bytes{'d', 'e', 'f', 'g', 'h'};
  EXPECT_EQ(roundTrip(input, "-E8F").encoder, stats({}, {}, 0, 0, 0, 1));
}

// Operand bytes skip the run stage: with threshold 3 the 0xAA bytes after the operand
// AA AA AA AA start a run at the fifth 0xAA (the history holds the four operand bytes), while
// without the transform the fourth 0xAA already does.
TEST(E8Stage, OperandBytesSkipTheRunStage) {
  const Bytes input = kPrefix + Bytes{0xE8} + Bytes(7, 0xAA) + Bytes{'z', 'y'};
  EXPECT_EQ(roundTrip(input, "-E8F -RL3").encoder, stats({3}, {}, 0, 0, 0, 1));
  EXPECT_EQ(roundTrip(input, "-E8D -RL3").encoder, stats({4}));
}

// A file that ends with 0xE8: nothing follows, nothing is converted or held back.
TEST(E8Stage, AFileEndingIn0xE8) {
  EXPECT_EQ(roundTrip(kPrefix + Bytes{0xE8}, "-E8F").encoder, stats());
  EXPECT_EQ(roundTrip(Bytes{0xE8}, "-E8F").encoder, stats());  // the first byte triggers too
}

// The encoder codes the four converted bytes least significant first, the value converted with
// pos = the position of the first operand byte and N = the input length. So the coded stream of
// an input with operand x under -E8F equals, byte for byte, the stream of the same input with
// the converted operand y in its place and the transform off (with interleaved coding off, the
// two differ in nothing else: the operand bytes only skip stages that code nothing here).
TEST(E8Stage, TheConvertedOperandIsCodedInInputOrder) {
  Rng rng(21);
  Bytes filler;
  appendPlain(filler, 991, rng);  // N = 4 + 1 + 4 + 991 = 1000; pos = 5
  struct Case {
    int32_t x, y;
  };
  const Case cases[] = {
      {50, 55},           // step 1: x + pos
      {-4, 1},            // step 1 at its lower edge: -pos < x
      {994, 999},         // step 1 at its upper edge: x < N - pos
      {995, -4},          // step 2: x + 1 - N
      {999, 0},           // step 2 at its upper edge
      {-5, -5},           // x = -pos stays
      {1000, 1000},       // x = N stays
      {0x12345678, 0x12345678},
      {INT32_MIN, INT32_MIN},
      {-1, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("x = " + std::to_string(c.x));
    const Bytes withX = kPrefix + Bytes{0xE8} + le32(c.x) + filler;
    const Bytes withY = kPrefix + Bytes{0xE8} + le32(c.y) + filler;
    ASSERT_EQ(withX.size(), 1000u);
    const RoundTrip on = roundTrip(withX, "-E8F -ICD");
    const RoundTrip off = roundTrip(withY, "-E8D -ICD");
    EXPECT_EQ(on.encoder.e8Operands, 1);
    EXPECT_EQ(on.modeFlags(), 0x30);
    EXPECT_EQ(off.modeFlags(), 0x20);
    EXPECT_TRUE(on.stream() == off.stream());
  }
}

// An operand cut off by the end of the data is coded unchanged, last byte first, and the
// decoder writes it back in input order.
TEST(E8Stage, ACutOperandIsCodedLastFirst) {
  for (size_t k = 1; k <= 3; ++k) {
    SCOPED_TRACE(std::to_string(k) + " operand bytes");
    Bytes operand = {0x11, 0x22, 0x33};
    operand.resize(k);
    const Bytes reversed(operand.rbegin(), operand.rend());
    const RoundTrip on = roundTrip(kPrefix + Bytes{0xE8} + operand, "-E8F -ICD");
    EXPECT_EQ(on.encoder, stats({}, {}, 0, 0, 0, 0, static_cast<int32_t>(k)));
    const RoundTrip off = roundTrip(kPrefix + Bytes{0xE8} + reversed, "-E8D -ICD");
    EXPECT_TRUE(on.stream() == off.stream());
  }
  // With interleaved coding and run coding on (the default stages) the round trip holds too.
  EXPECT_EQ(roundTrip(kPrefix + Bytes{0xE8, 0x11, 0x22}, "-E8F").encoder,
            stats({}, {}, 0, 0, 0, 0, 2));
  EXPECT_EQ(roundTrip(Bytes{0xE8, 0x11, 0x22, 0x33}, "-E8F").encoder,
            stats({}, {}, 0, 0, 0, 0, 3));
}

// ---- Modes and header --------------------------------------------------------------------

// A binary of `calls` x86-like calls: each 0xE8 after eleven plain bytes, with a displacement
// to a target inside the data. The plain bytes start nothing both with the operands as they
// are in the input (transform off) and as the stages see them converted (transform on).
Bytes callsAfter(const Bytes& start, int calls, uint32_t seed) {
  Rng rng(seed);
  Bytes s = start;
  Bytes converted = start;
  const int32_t n = static_cast<int32_t>(start.size()) + calls * 16;
  for (int c = 0; c < calls; ++c) {
    for (int k = 0; k < 11; ++k) {
      uint8_t b;
      do {
        b = rng.byte();
        s.push_back(b);
        converted.push_back(b);
        const bool plain = b != 0xE8 && isPlain(s, static_cast<long>(s.size()) - 1) &&
                           isPlain(converted, static_cast<long>(converted.size()) - 1);
        if (plain) break;
        s.pop_back();
        converted.pop_back();
      } while (true);
    }
    const int32_t pos = static_cast<int32_t>(s.size()) + 1;
    int32_t target;
    do target = static_cast<int32_t>(rng.below(static_cast<uint32_t>(n - 1))) + 1;
    while (target - pos == 0 || target - pos == -1);  // four equal operand bytes would qualify a run
    s.push_back(0xE8);
    converted.push_back(0xE8);
    const Bytes x = le32(target - pos);
    const Bytes y = le32(target);
    s.insert(s.end(), x.begin(), x.end());
    converted.insert(converted.end(), y.begin(), y.end());
  }
  EXPECT_EQ(s.size(), static_cast<size_t>(n));
  return s;
}

std::string hex(uint8_t b) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", b);
  return text;
}

TEST(E8Modes, SmartModeTestsTheFirstFourBytes) {
  struct Case {
    const char* name;
    Bytes start;
    bool executable;
  };
  const Case cases[] = {
      {"MZ", {'M', 'Z'}, true},
      {"MZ and more", {'M', 'Z', 0x90, 0x00}, true},
      {"ELF", {0x7F, 'E', 'L', 'F'}, true},
      {"COFF", {'C', 'O', 'F', 'F'}, true},
      {"mz", {'m', 'z'}, false},
      {"ZM", {'Z', 'M'}, false},
      {"ELF without 0x7F", {'E', 'L', 'F', 0x7F}, false},
      {"ELG", {0x7F, 'E', 'L', 'G'}, false},
      {"COFE", {'C', 'O', 'F', 'E'}, false},
      {"plain", {}, false},
  };
  const int kCalls = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes input = callsAfter(c.start, kCalls, 5);
    const RoundTrip smart = roundTrip(input, "");
    EXPECT_EQ(smart.modeFlags(), c.executable ? 0x38 : 0x28) << hex(smart.modeFlags());
    EXPECT_EQ(smart.encoder, stats({}, {}, 0, 0, 0, c.executable ? kCalls : 0));
    EXPECT_EQ(roundTrip(input, "-E8S").modeFlags(), smart.modeFlags());
    const RoundTrip forced = roundTrip(input, "-E8F");
    EXPECT_EQ(forced.modeFlags(), 0x38);
    EXPECT_EQ(forced.encoder, stats({}, {}, 0, 0, 0, kCalls));
    const RoundTrip off = roundTrip(input, "-E8D");
    EXPECT_EQ(off.modeFlags(), 0x28);
    EXPECT_EQ(off.encoder, stats());
    const RoundTrip noAnalysis = roundTrip(input, "-DA");
    EXPECT_EQ(noAnalysis.modeFlags(), 0x28);
    EXPECT_EQ(noAnalysis.encoder, stats());
  }
}

// Shorter than four bytes is never an executable, even with "MZ".
TEST(E8Modes, ThreeBytesAreNoExecutable) {
  EXPECT_EQ(roundTrip(Bytes{'M', 'Z', 0xE8}, "").modeFlags(), 0x28);
  EXPECT_EQ(roundTrip(Bytes{'M', 'Z', 0x41}, "").modeFlags(), 0x28);
  EXPECT_EQ(roundTrip(Bytes{'M', 'Z', 0xE8, 0x00}, "").modeFlags(), 0x38);
  EXPECT_EQ(roundTrip(Bytes{'M', 'Z', 0xE8}, "-E8F").modeFlags(), 0x38);
}

// The header's mode flags for every switch group, on a binary that is neither text nor
// executable and on one that passes the executable test.
TEST(E8Modes, HeaderModeFlags) {
  const Bytes plain = callsAfter({}, 20, 8);
  const Bytes exe = callsAfter({'M', 'Z'}, 20, 8);
  struct Case {
    const char* switches;
    uint8_t plainFlags, exeFlags;
  };
  const Case cases[] = {
      {"", 0x28, 0x38},          {"-RL4 -ICS -E8S", 0x28, 0x38}, {"-RL3", 0x48, 0x58},
      {"-RLD", 0x08, 0x18},      {"-ICF", 0x24, 0x34},           {"-ICD", 0x20, 0x30},
      {"-E8F", 0x38, 0x38},      {"-E8D", 0x28, 0x28},           {"-DA", 0x28, 0x28},
      {"-DA -RL3 -ICF", 0x44, 0x44}, {"-RL3 -ICF -E8F", 0x54, 0x54}, {"-RLD -ICD -E8D", 0x00, 0x00},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.switches);
    const RoundTrip p = roundTrip(plain, c.switches);
    const RoundTrip e = roundTrip(exe, c.switches);
    EXPECT_EQ(p.modeFlags(), c.plainFlags) << hex(p.modeFlags());
    EXPECT_EQ(e.modeFlags(), c.exeFlags) << hex(e.modeFlags());
    EXPECT_EQ(p.compressed.size() > 10 ? p.compressed[8] : 0, 0x42);  // order 5, 20 MB
  }
}

}  // namespace
}  // namespace tavik
