#pragma once
// Generated inputs for the tests and the fuzz targets' seeds: a small random number generator
// that gives the same numbers everywhere, and English or Russian prose of a chosen shape.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::testing {

using Bytes = std::vector<uint8_t>;

inline Bytes bytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }
inline std::string stringOf(const Bytes& b) { return std::string(b.begin(), b.end()); }

// xorshift32: the same numbers on every platform and library.
class Rng {
 public:
  explicit Rng(uint32_t seed) : x_(seed ? seed : 0x9E3779B9u) {}
  uint32_t next() {
    x_ ^= x_ << 13;
    x_ ^= x_ >> 17;
    x_ ^= x_ << 5;
    return x_;
  }
  uint8_t byte() { return static_cast<uint8_t>(next() >> 24); }
  uint32_t below(uint32_t n) { return next() % n; }

 private:
  uint32_t x_;
};

// `size` bytes that no model predicts, the same for the same seed.
inline Bytes randomBytes(size_t size, uint32_t seed) {
  Rng rng(seed);
  Bytes bytes(size);
  for (uint8_t& b : bytes) b = rng.byte();
  return bytes;
}

struct ProseOptions {
  bool russian = false;
  int lineLength = 64;        // every line exactly this long; 0: one paragraph per line
  int paragraphLength = 300;  // with lineLength 0
  bool crlf = false;
  int capitalEvery = 9;      // one word in this many starts with a capital (0: none)
  int allCapsEvery = 0;      // one word in this many is all capitals (0: none)
  int punctuationEvery = 7;  // one word in this many is followed by , or .
  bool capitalLineStarts = false;
  std::string linePrefix = "";  // put before every line (for example "> ")
};

// The UTF-8 form of a text.
std::string utf8Of(std::u32string_view text);

// Prose of `size` bytes or a little more, ending with a line end; Russian in code page 866.
Bytes makeProse(size_t size, const ProseOptions& o, uint32_t seed = 1);

}  // namespace tavik::testing
