#pragma once
// Carry-less range coder. The encoder turns (cumulative frequency, frequency, total) triples into
// bytes; the decoder, given the same totals in the same order, recovers them.
//
// Both directions share one calling shape so that the model and the stages can be written once,
// templated on the coder:
//   if constexpr (Coder::kDecoding) t = coder.getFreq(total);   // decoder only: find the target
//   ... pick the symbol (encoder: the known one; decoder: the one whose interval holds t) ...
//   coder.code(cum, freq, total);                                // both: narrow the interval

#include <cstdint>
#include <cstdio>

#include "common/byte_stream.h"
#include "common/error.h"

namespace tavik {

inline constexpr uint32_t kTop = 1u << 24;
inline constexpr uint32_t kBot = 1u << 15;

// The one decision of the normalisation, for both directions: whether another byte is shifted
// out (encoder) or in (decoder). One is once the top byte of the interval is settled; when the
// interval straddles a top-byte boundary while narrower than kBot, range is first cut to the
// next multiple of 2^15 (see RangeEncoder::encode).
[[gnu::always_inline]] inline bool shiftsAByte(uint32_t low, uint32_t& range) {
  if ((low ^ (low + range)) >= kTop) {
    if (range >= kBot) return false;
    range = (0 - low) & (kBot - 1);
  }
  return true;
}

#ifdef TAVIK_TRACE
inline constexpr bool kTraceEnabled = true;
#else
inline constexpr bool kTraceEnabled = false;
#endif

class RangeEncoder {
 public:
  static constexpr bool kDecoding = false;

  explicit RangeEncoder(OutputStream& out) : out_(out) {}

  // Invariant after every normalisation: range >= kBot. `low` wraps modulo 2^32; a byte is
  // written once the top byte of the interval is settled, and when the interval straddles a
  // top-byte boundary while narrower than kBot, range is cut to the next multiple of 2^15, so a
  // carry never reaches bytes already written.
  [[gnu::always_inline]] void encode(uint32_t cumFreq, uint32_t freq, uint32_t totFreq) {
    trace('c', cumFreq, freq, totFreq);
    uint32_t r = range_ / totFreq;
    low_ += r * cumFreq;
    range_ = r * freq;
    normalize();
  }
  [[gnu::always_inline]] void code(uint32_t cumFreq, uint32_t freq, uint32_t totFreq) {
    encode(cumFreq, freq, totFreq);
  }

  // Codes value (< 2^bits) with frequency 1 of 2^bits, by a shift instead of a division.
  void encodeShift(uint32_t value, int bits) {
    trace('s', value, static_cast<uint32_t>(bits), 0);
    range_ >>= bits;
    low_ += range_ * value;
    normalize();
  }

  // The final four bytes: `low`, most significant first.
  void flush() {
    for (int i = 0; i < 4; ++i) {
      out_.put(static_cast<uint8_t>(low_ >> 24));
      low_ <<= 8;
    }
  }

 private:
  [[gnu::always_inline]] void normalize() {
    while (shiftsAByte(low_, range_)) {
      out_.put(static_cast<uint8_t>(low_ >> 24));
      low_ <<= 8;
      range_ <<= 8;
    }
  }

  static void trace([[maybe_unused]] char kind, [[maybe_unused]] uint32_t a,
                    [[maybe_unused]] uint32_t b, [[maybe_unused]] uint32_t c) {
    if constexpr (kTraceEnabled) {
      if (kind == 'c')
        std::fprintf(stderr, "c %u %u %u\n", a, b, c);
      else
        std::fprintf(stderr, "s %u %u\n", a, b);
    }
  }

  OutputStream& out_;
  uint32_t low_ = 0;
  uint32_t range_ = 0xFFFFFFFF;
};

class RangeDecoder {
 public:
  static constexpr bool kDecoding = true;

  explicit RangeDecoder(InputStream& in) : in_(in) {}

  // Reads the first four bytes of the coded stream.
  void start() {
    low_ = 0;
    code_ = 0;
    range_ = 0xFFFFFFFF;
    for (int i = 0; i < 4; ++i) code_ = (code_ << 8) | nextByte();
  }

  // The target of the next symbol, 0 <= t < totFreq. The decoder keeps range / totFreq in range.
  [[gnu::always_inline]] uint32_t getFreq(uint32_t totFreq) {
    // A total beyond the range cannot have been coded (the encoder's step would be empty): only
    // damaged data leads there, and the division below would fail.
    if (totFreq > range_) [[unlikely]]
      failCorrupt();
    range_ /= totFreq;
    uint32_t t = (code_ - low_) / range_;
    if (t >= totFreq || pastEnd_) [[unlikely]]
      failCorrupt();
    if constexpr (kTraceEnabled) traceTotal_ = totFreq;
    return t;
  }

  uint32_t getFreqShift(int bits) {
    range_ >>= bits;
    uint32_t t = (code_ - low_) / range_;
    if (t >= (1u << bits) || pastEnd_) [[unlikely]]
      failCorrupt();
    if constexpr (kTraceEnabled) traceShiftBits_ = bits;
    return t;
  }

  // Removes the interval of the symbol that holds the target.
  [[gnu::always_inline]] void decode(uint32_t cumFreq, uint32_t freq) {
    if constexpr (kTraceEnabled) {
      if (traceShiftBits_ != 0)
        std::fprintf(stderr, "s %u %d\n", cumFreq, traceShiftBits_);
      else
        std::fprintf(stderr, "c %u %u %u\n", cumFreq, freq, traceTotal_);
      traceShiftBits_ = 0;
    }
    low_ += range_ * cumFreq;
    range_ *= freq;
    normalize();
  }
  [[gnu::always_inline]] void code(uint32_t cumFreq, uint32_t freq, uint32_t /*totFreq*/) {
    decode(cumFreq, freq);
  }

  // Bytes asked for beyond the end of the compressed data.
  uint64_t readsPastEnd() const { return in_.readsPastEnd(); }
  // Whether this decoder asked for a byte beyond the end of its input.
  bool pastEnd() const { return pastEnd_; }

 private:
  // The decoder reads four bytes at its start and one per normalisation shift; the encoder
  // wrote one per shift and four at its flush. A whole stream therefore never needs a byte
  // beyond its end, and a decoder that asks for one has met damaged or cut data: the next
  // target it computes would rest on a byte that is not in the file, so getFreq refuses it.
  // This also bounds the work on a hostile file, which would otherwise be decoded on endless
  // invented bytes up to a stored length of 2 GB.
  [[gnu::always_inline]] uint8_t nextByte() {
    int b = in_.get();
    if (b < 0) [[unlikely]] {
      pastEnd_ = true;
      return 0xFF;
    }
    return static_cast<uint8_t>(b);
  }

  [[gnu::always_inline]] void normalize() {
    while (shiftsAByte(low_, range_)) {
      code_ = (code_ << 8) | nextByte();
      low_ <<= 8;
      range_ <<= 8;
    }
  }

  InputStream& in_;
  uint32_t low_ = 0;
  uint32_t code_ = 0;
  uint32_t range_ = 0xFFFFFFFF;
  bool pastEnd_ = false;  // a byte beyond the end of the data was asked for
  uint32_t traceTotal_ = 0;
  int traceShiftBits_ = 0;
};

}  // namespace tavik
