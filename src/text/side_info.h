#pragma once
// Side information of the line reflow. Every line that reaches the line width and ends with a
// line end leaves one side value 0..7 (how many spaces beyond the width came before its line
// end, 7 for a kept line end). Before each block of coded text the encoder codes a block
// header: the block's length in three shifted bytes, then its side values and kSideEnd through
// one adaptive table that lives for the whole run.

#include <cstdint>
#include <vector>

#include "coder/cum_freq_table.h"
#include "coder/range_coder.h"
#include "text/text_buffers.h"
#include "text/text_tables.h"

namespace tavik {

inline constexpr uint8_t kSideEnd = 8;
inline constexpr int kMaxSideValue = 7;

using SideValueTable = CumFreqTable<kSideValues>;

// Codes the three length items of a block header (L < 2^24).
template <class Coder>
int32_t codeBlockLength(Coder& coder, int32_t length) {
  int32_t result = 0;
  for (int shift = 16; shift >= 0; shift -= 8) {
    uint32_t item = static_cast<uint32_t>(length >> shift) & 0xFF;
    if constexpr (Coder::kDecoding) {
      item = coder.getFreqShift(8);  // fails on 256 or more
      coder.decode(item, 1);
    } else {
      coder.encodeShift(item, 8);
    }
    result = result << 8 | static_cast<int32_t>(item);
  }
  return result;
}

// Encoder side: collects the side values of the current block.
class SideInfoEncoder {
 public:
  // Every side value comes with at least one marked byte of its block, so a block can never
  // hold more values than marked bytes.
  static constexpr int32_t kCapacity = kMarkedCapacity;

  explicit SideInfoEncoder(std::vector<uint8_t>& buffer) : values_(atLeast(buffer, kCapacity)) {}

  void append(uint8_t value) { values_[static_cast<size_t>(count_++)] = value; }
  int32_t count() const { return count_; }
  uint8_t value(int32_t i) const { return values_[static_cast<size_t>(i)]; }

  // Codes the header of a block of `length` coded bytes with the values collected, then
  // empties the collection.
  void writeBlockHeader(RangeEncoder& coder, int32_t length);

  const SideValueTable& table() const { return table_; }

 private:
  std::vector<uint8_t>& values_;
  int32_t count_ = 0;
  SideValueTable table_;
};

// Decoder side: the decoded values not yet used by the line reflow, with kSideEnd behind the
// last one, so that the current value of a line after all of them is kSideEnd.
class SideInfoDecoder {
 public:
  // Values still waiting from earlier blocks plus one block's values; a damaged header that
  // carries more is corrupt data.
  static constexpr int32_t kCapacity = 2 * kMarkedCapacity;

  explicit SideInfoDecoder(std::vector<uint8_t>& buffer) : values_(atLeast(buffer, kCapacity + 1)) {
    values_[0] = kSideEnd;
  }

  // Reads a block header and returns the block's length. The new values are stored behind
  // the ones not used yet.
  int32_t readBlockHeader(RangeDecoder& coder);

  // The value of the current line (kSideEnd when every decoded value is used).
  uint8_t current() const { return values_[static_cast<size_t>(index_)]; }
  // Uses up the current value; never moves past the decoded values.
  void advance() {
    if (index_ < count_) ++index_;
  }
  int32_t index() const { return index_; }
  int32_t count() const { return count_; }
  // Value i of those held (the ones not used yet first), i <= count(); kSideEnd at count().
  uint8_t value(int32_t i) const { return values_[static_cast<size_t>(i)]; }

 private:
  std::vector<uint8_t>& values_;
  int32_t index_ = 0;
  int32_t count_ = 0;
  SideValueTable table_;
};

}  // namespace tavik
