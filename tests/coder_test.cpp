// Range coder, cumulative-frequency tables and the CRC.

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <random>
#include <vector>

#include "coder/cum_freq_table.h"
#include "coder/range_coder.h"
#include "common/byte_stream.h"
#include "common/crc16.h"
#include "common/error.h"

namespace tavik {
namespace {

struct Triple {
  uint32_t cum, freq, tot;
  bool shift = false;  // a shift coding: cum is the value, tot is 2^bits
};

std::vector<uint8_t> encodeAll(const std::vector<Triple>& triples) {
  OutputStream out;
  RangeEncoder enc(out);
  for (const Triple& t : triples) {
    if (t.shift)
      enc.encodeShift(t.cum, std::countr_zero(t.tot));
    else
      enc.encode(t.cum, t.freq, t.tot);
  }
  enc.flush();
  out.close();
  return out.bytes();
}

TEST(RangeCoder, DecodesWhatWasEncodedIncludingFullTotalsAndShifts) {
  std::mt19937 rng(7);
  std::vector<Triple> triples = {{0, 1, 32768}, {32767, 1, 32768}, {5, 3, 9}, {0, 32768, 32768},
                                 {200, 0, 256, true}, {0, 0, 256, true}, {255, 0, 256, true}};
  for (int i = 0; i < 5000; ++i) {
    uint32_t tot = 1 + rng() % 32768;
    uint32_t cum = rng() % tot;
    uint32_t freq = 1 + rng() % (tot - cum);
    if (i % 7 == 0)
      triples.push_back({static_cast<uint32_t>(rng() % 256), 1, 256, true});
    else
      triples.push_back({cum, freq, tot});
  }
  std::vector<uint8_t> bytes = encodeAll(triples);
  InputStream in(bytes);
  RangeDecoder dec(in);
  dec.start();
  for (const Triple& t : triples) {
    if (t.shift) {
      ASSERT_EQ(dec.getFreqShift(8), t.cum);
      dec.decode(t.cum, 1);
    } else {
      uint32_t target = dec.getFreq(t.tot);
      ASSERT_GE(target, t.cum);
      ASSERT_LT(target, t.cum + t.freq);
      dec.decode(t.cum, t.freq);
    }
  }
  // The decoder never needs more bytes than the encoder wrote.
  EXPECT_EQ(in.readsPastEnd(), 0u);
}

TEST(RangeCoder, SingleSymbolFlushesTheFourBytesOfLow) {
  // range / 2 = 0x7FFFFFFF, so the upper half starts at low = 0x7FFFFFFF; nothing settles.
  EXPECT_EQ(encodeAll({{1, 1, 2}}), (std::vector<uint8_t>{0x7F, 0xFF, 0xFF, 0xFF}));
  // 0xFFFFFF * 0x41 = 0x40FFFFBF: the interval straddles 0x41000000, nothing settles.
  EXPECT_EQ(encodeAll({{0x41, 1, 256}}), (std::vector<uint8_t>{0x40, 0xFF, 0xFF, 0xBF}));
  // 0x1FFFF * 32767 = 0xFFFD8001 with range 0x1FFFF: the top byte settles once.
  EXPECT_EQ(encodeAll({{32767, 1, 32768}}),
            (std::vector<uint8_t>{0xFF, 0xFD, 0x80, 0x01, 0x00}));
}

// Every cut of a stream: the symbols decoded before the decoder finds the cut are the coded
// ones, and the cut is found (as corrupt data) unless it only takes bytes that the last
// normalisation reads, after the last symbol, at most four.
TEST(RangeCoder, CutStreamIsCorruptAfterARightPrefix) {
  std::vector<Triple> triples;
  for (uint32_t i = 0; i < 200; ++i) triples.push_back({(i * 7) % 97, 1, 97});
  const std::vector<uint8_t> bytes = encodeAll(triples);
  for (size_t cut = 0; cut <= bytes.size(); ++cut) {
    InputStream in(std::span<const uint8_t>(bytes.data(), cut));
    RangeDecoder dec(in);
    size_t decoded = 0;
    try {
      dec.start();
      for (const Triple& t : triples) {
        const uint32_t target = dec.getFreq(t.tot);
        ASSERT_EQ(target, t.cum) << "cut " << cut << " symbol " << decoded;
        dec.decode(target, 1);
        ++decoded;
      }
    } catch (const Error& error) {
      EXPECT_EQ(error.status(), Status::kCorrupt) << "cut " << cut;
    }
    if (cut + 4 < bytes.size()) {
      EXPECT_LT(decoded, triples.size()) << "cut " << cut;
    }
    if (cut == bytes.size()) {
      EXPECT_EQ(decoded, triples.size());
    }
  }
}

TEST(RangeCoder, TargetOutsideTheTotalIsCorrupt) {
  const std::vector<uint8_t> bytes = {0xFF, 0xFF, 0xFF, 0xFF};
  InputStream in(bytes);
  RangeDecoder dec(in);
  dec.start();
  // code = 0xFFFFFFFF, range / 3 = 0x55555555: the target would be 3.
  EXPECT_THROW(dec.getFreq(3), Error);
}

// A total beyond the range (no encoder can have coded such a step) is damage, not a division by
// zero: after a step of width 1 in 255 the range is (2^32 - 1) / 255, less than a total of 2^25.
TEST(RangeCoder, TotalBeyondTheRangeIsCorrupt) {
  const std::vector<uint8_t> bytes(16, 0);
  InputStream in(bytes);
  RangeDecoder dec(in);
  dec.start();
  EXPECT_EQ(dec.getFreq(255), 0u);
  dec.code(0, 1, 255);
  EXPECT_THROW(dec.getFreq(1u << 25), Error);
}

TEST(CumFreqTable, HalvingKeepsEveryNonEmptySymbol) {
  struct Case {
    std::array<uint32_t, 4> before, after;
  };
  for (const Case& c : {Case{{0, 1, 2, 3}, {0, 1, 2, 3}}, Case{{0, 10, 10, 20}, {0, 5, 5, 10}},
                        Case{{0, 3, 4, 4}, {0, 1, 2, 2}}}) {
    std::array<uint32_t, 4> counts = c.before;
    halveCounts(counts);
    EXPECT_EQ(counts, c.after);
  }
}

// Updates symbol 0 until the total reaches `total` exactly (starting from the start values),
// then reports whether the table halved on the last update.
template <CumFreqSettings S>
bool halvesWhenTotalReaches(uint32_t total) {
  CumFreqTable<S> table;
  uint32_t expected = table.total();
  while (expected + S.increment <= total) {
    table.update(0);
    expected += S.increment;
    if (table.total() != expected) return expected == total;
  }
  return false;
}

TEST(CumFreqTable, InstancesHalveAtTheirOwnThresholds) {
  // Byte runs: 191 + 120k; delta runs: 254 + 20k; side values: 9 + 100k. Probe the totals
  // around each limit.
  CumFreqTable<kByteRunLengths> byteRuns;
  while (byteRuns.total() + 120 <= 4096) byteRuns.update(0);
  EXPECT_LE(byteRuns.total(), 4096u);
  uint32_t before = byteRuns.total();
  byteRuns.update(0);
  EXPECT_LT(byteRuns.total(), before + 120);  // passed 4096: halved

  // Exactly at the limit: the run tables keep it, the side-value table halves.
  constexpr CumFreqSettings kExact{3, 1, 10, false};
  constexpr CumFreqSettings kExactInclusive{3, 1, 10, true};
  EXPECT_FALSE(halvesWhenTotalReaches<kExact>(10));
  EXPECT_TRUE(halvesWhenTotalReaches<kExact>(11));
  EXPECT_TRUE(halvesWhenTotalReaches<kExactInclusive>(10));

  CumFreqTable<kDeltaRunLengths> deltaRuns;
  for (int i = 0; i < 25; ++i) deltaRuns.update(3);  // 254 + 500 = 754
  EXPECT_EQ(deltaRuns.total(), 754u);
  deltaRuns.update(3);  // 774 > 768
  EXPECT_LT(deltaRuns.total(), 774u);

  CumFreqTable<kSideValues> sides;
  for (int i = 0; i < 163; ++i) sides.update(0);  // 9 + 16300 = 16309
  EXPECT_EQ(sides.total(), 16309u);
  sides.update(0);  // 16409 >= 16383
  EXPECT_LT(sides.total(), 16383u);
}

TEST(CumFreqTable, RoundTripNeverDecodesAnEmptySymbol) {
  // The decoder's search, for every target of counts where symbols 1 and 2 are empty: the
  // symbol whose interval holds the target, never an empty one.
  constexpr std::array<uint32_t, 6> kCounts = {0, 4, 4, 4, 9, 12};
  for (uint32_t target = 0; target < kCounts.back(); ++target) {
    const int s = symbolHolding(kCounts, target);
    EXPECT_TRUE(kCounts[s] <= target && target < kCounts[s + 1]) << target;
  }
  // A round trip through tables as coding leaves them: uneven, and halved on the way.
  constexpr CumFreqSettings kSmall{6, 30, 200, false};
  std::vector<int> symbols = {0, 3, 4, 3, 0, 4, 4, 3, 3, 3, 1, 3};
  OutputStream out;
  RangeEncoder enc(out);
  CumFreqTable<kSmall> encTable;
  for (int s : symbols) {
    encTable.code(enc, s);
    encTable.update(s);
  }
  enc.flush();
  out.close();
  InputStream in(out.bytes());
  RangeDecoder dec(in);
  dec.start();
  CumFreqTable<kSmall> table;
  for (int s : symbols) {
    int got = table.code(dec, 0);
    ASSERT_EQ(got, s);
    table.update(got);
  }
}

// The CRC over a span (eight bytes per step) equals the CRC byte by byte, from any start value,
// for every length around the step size.
TEST(Crc16, SpanUpdateEqualsByteUpdates) {
  std::mt19937 rng(7);
  std::vector<uint8_t> data(300);
  for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
  for (size_t length = 0; length <= 40; ++length) {
    for (size_t start : {size_t{0}, size_t{3}, size_t{200}}) {
      Crc16 bytewise, spanwise;
      for (size_t i = 0; i < start; ++i) bytewise.update(data[i]);
      spanwise.update(std::span<const uint8_t>(data.data(), start));
      ASSERT_EQ(bytewise.value(), spanwise.value());
      for (size_t i = start; i < start + length; ++i) bytewise.update(data[i]);
      spanwise.update(std::span<const uint8_t>(data.data() + start, length));
      EXPECT_EQ(bytewise.value(), spanwise.value()) << "length " << length << " after " << start;
    }
  }
  Crc16 check;
  const std::string_view digits = "123456789";
  check.update(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(digits.data()), digits.size()));
  EXPECT_EQ(check.value(), Crc16::of(digits));
}

}  // namespace
}  // namespace tavik
