#pragma once
// Helpers of the pipeline tests: settings as the command line sets them, an in-memory round
// trip through compress() and decompress() that returns both sides' record of the coded
// structure, and generators of bytes that code no run and no prediction by accident.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/console.h"
#include "app/report.h"
#include "common/byte_stream.h"
#include "pipeline/options.h"
#include "pipeline/drivers.h"

namespace tavik {

// gtest prints this when two records differ.
inline void PrintTo(const PipelineStats& s, std::ostream* os) {
  auto list = [os](const std::vector<int>& v) {
    *os << "{";
    for (size_t i = 0; i < v.size(); ++i) *os << (i ? ", " : "") << v[i];
    *os << "}";
  };
  *os << "byteRuns ";
  list(s.byteRuns);
  *os << ", deltaRuns ";
  list(s.deltaRuns);
  *os << ", hits " << s.predictedHits << ", misses " << s.predictedMisses << ", offAt "
      << s.interleavedOffAt << ", e8Operands " << s.e8Operands << ", e8Cut " << s.e8CutOperand;
}

namespace testing {

using Bytes = std::vector<uint8_t>;

// The options of a compression run after the switches of a command line such as
// "-RL3 -ICF -E8F" or "-DA".
inline Options settingsFor(std::string_view switches) {
  Options o;
  std::istringstream words{std::string(switches)};
  std::string w;
  while (words >> w) {
    for (char& c : w)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (w == "-rl3") o.rleThreshold = 3;
    else if (w == "-rl4") o.rleThreshold = 4;
    else if (w == "-rld") o.rleThreshold = 0;
    else if (w.starts_with("-e8") && w.size() == 4) o.e8 = w[3];
    else if (w.starts_with("-ic") && w.size() == 4) o.interleaved = w[3];
    else if (w.size() == 3 && w[1] == 'o' && w[2] >= '4' && w[2] <= '9') o.order = w[2] - '0';
    else if (w.starts_with("-m:")) o.memoryMb = std::stoi(w.substr(3));
    else if (w == "-mt0" || w == "-mt1") o.textVariant = w[3] - '0';
    else if (w == "-da") o.analysis = false;
    else ADD_FAILURE() << "settingsFor: unknown switch " << w;
  }
  EXPECT_TRUE(validOptions(o)) << switches;
  return o;
}

struct RoundTrip {
  Bytes compressed;
  Bytes restored;
  PipelineStats encoder;  // what compress() coded
  PipelineStats decoder;  // what decompress() decoded
  bool crcOk = false;

  uint8_t modeFlags() const { return compressed.size() > 9 ? compressed[9] : 0; }
  // Everything after the header (the coded stream); only for files that are not in text mode.
  Bytes stream() const {
    return compressed.size() > 10 ? Bytes(compressed.begin() + 10, compressed.end()) : Bytes{};
  }
};

// A quiet console: nothing but errors and a CRC failure reaches standard output.
inline Console quietConsole() {
  Console console(stdout);
  console.setQuiet(true);
  return console;
}

inline Bytes compressBytes(const Bytes& input, const Options& options, PipelineStats* stats) {
  InputStream in(std::span<const uint8_t>(input.data(), input.size()));
  OutputStream out;
  Console console = quietConsole();
  RunClock clock;
  clock.start();
  RunContext run{options, in, out, console, clock, stats};
  compress(run);
  return out.bytes();
}

// Decodes a compressed file; the decoder's settings come from the header alone.
inline Bytes decompressBytes(const Bytes& compressed, PipelineStats* stats, bool* crcOk) {
  InputStream in(std::span<const uint8_t>(compressed.data(), compressed.size()));
  OutputStream out;
  Console console = quietConsole();
  RunClock clock;
  clock.start();
  const Options none;
  RunContext run{none, in, out, console, clock, stats};
  bool ok = decompress(run);
  if (crcOk) *crcOk = ok;
  return out.bytes();
}

// Compresses and decompresses in memory. Checks what holds for every file: the restore is
// exact, the CRC matches, and both directions recorded the same coded structure.
inline RoundTrip roundTrip(const Bytes& input, const Options& options) {
  RoundTrip r;
  r.compressed = compressBytes(input, options, &r.encoder);
  r.restored = decompressBytes(r.compressed, &r.decoder, &r.crcOk);
  EXPECT_EQ(r.restored.size(), input.size());
  EXPECT_TRUE(r.restored == input) << "the restored bytes differ from the input";
  EXPECT_TRUE(r.crcOk);
  EXPECT_EQ(r.decoder, r.encoder) << "the two directions coded a different structure";
  return r;
}

inline RoundTrip roundTrip(const Bytes& input, std::string_view switches) {
  return roundTrip(input, settingsFor(switches));
}

// The structure a test expects; fields left out are zero or empty.
inline PipelineStats stats(std::vector<int> byteRuns = {}, std::vector<int> deltaRuns = {},
                           int32_t hits = 0, int32_t misses = 0, int32_t offAt = 0,
                           int32_t e8Operands = 0, int32_t e8Cut = 0) {
  PipelineStats s;
  s.byteRuns = std::move(byteRuns);
  s.deltaRuns = std::move(deltaRuns);
  s.predictedHits = hits;
  s.predictedMisses = misses;
  s.interleavedOffAt = offAt;
  s.e8Operands = e8Operands;
  s.e8CutOperand = e8Cut;
  return s;
}

// ---- Generated bytes ---------------------------------------------------------------------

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

// Byte i of the data as the stages see it: before the first byte the history holds its start
// values 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, which take part in the run and
// repeat tests like real bytes.
inline int byteAt(const Bytes& s, long i) {
  static const uint8_t kStart[] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x00, 0x00, 0x00};
  if (i >= 0) return s[static_cast<size_t>(i)];
  return -i <= 10 ? kStart[-i - 1] : 0;
}

// Whether byte i starts or continues nothing: it differs from the bytes 1, 2 and 4 places
// back, and it does not end a five-byte progression modulo 256. Only comparisons that reach
// back before `limit` are made (all of them by default).
inline bool isPlain(const Bytes& s, long i, long limit) {
  const int b = byteAt(s, i);
  for (long m : {1, 2, 4})
    if (i - m < limit && b == byteAt(s, i - m)) return false;
  if (i - 4 >= limit) return true;
  const uint8_t d = static_cast<uint8_t>(byteAt(s, i - 1) - b);
  for (long k = 1; k < 4; ++k)
    if (static_cast<uint8_t>(byteAt(s, i - k - 1) - byteAt(s, i - k)) != d) return true;
  return false;
}
inline bool isPlain(const Bytes& s, long i) { return isPlain(s, i, i); }

// Appends n plain bytes (never 0xE8): data that the stages leave to the model.
inline void appendPlain(Bytes& s, size_t n, Rng& rng) {
  for (size_t k = 0; k < n; ++k) {
    s.push_back(0);
    do s.back() = rng.byte();
    while (s.back() == 0xE8 || !isPlain(s, static_cast<long>(s.size()) - 1));
  }
}

// Appends plain bytes and then `tail`, redrawing the last plain bytes until the first four
// bytes of the tail are plain with respect to them (so the tail starts nothing with them).
inline void appendPlainThen(Bytes& s, size_t n, const Bytes& tail, Rng& rng) {
  const size_t start = s.size();
  appendPlain(s, n, rng);
  for (;;) {
    Bytes t = s;
    t.insert(t.end(), tail.begin(), tail.end());
    bool ok = true;
    for (size_t k = 0; k < 4 && k < tail.size(); ++k)
      ok = ok && isPlain(t, static_cast<long>(s.size() + k), static_cast<long>(s.size()));
    if (ok) {
      s = std::move(t);
      return;
    }
    s.resize(s.size() - std::min<size_t>(4, s.size() - start));
    appendPlain(s, n - (s.size() - start), rng);
  }
}

inline void appendString(Bytes& s, std::string_view text) { s.insert(s.end(), text.begin(), text.end()); }

// n bytes of a progression modulo 256: first, first - d, first - 2d, ...
inline Bytes progression(size_t n, uint8_t first, uint8_t d) {
  Bytes s(n);
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<uint8_t>(first - i * d);
  return s;
}

// ---- A second reading of the stage decisions ---------------------------------------------
//
// The stage decisions of the drivers once more, without coder or model: which bytes the byte-run and
// delta-run stages take, which bytes are predicted, where smart interleaved coding goes off,
// and which operands the e8 stage converts. None of these decisions depends on the context
// model, so this reading predicts the drivers' PipelineStats for any input outside the text
// mode. Written from the coding rules, not from the drivers, in a plainer style.

struct Switches {
  bool rle = true;
  int threshold = 4;
  bool interleaved = true;
  bool forced = false;
  bool e8 = false;  // the transform is on for this file (after the mode selection)
  // What a byte run of length 1 or more clears: the rule is: the current phase's two match
  // counters. The other rules exist only to show that a test input depends on this one.
  enum class RunClears { kCurrentPhase, kNothing, kAllPhases } runClears = RunClears::kCurrentPhase;
};

class Reference {
 public:
  Reference(const Bytes& input, const Switches& sw) : in_(input), sw_(sw) {}

  PipelineStats run() {
    int ch = fetch();
    if (ch < 0) return stats_;
    ++count_;  // the first byte: order -1 coding
    bool operand = false;
    for (;;) {
      push(static_cast<uint8_t>(ch));
      if (count_ % 64 == 0) everySixtyFour();
      // The next byte: a held operand byte, the operand after an 0xE8, or a fetched byte.
      if (heldNext_ < heldCount_) {
        ch = held_[heldNext_++];
        operand = true;
      } else {
        bool took = false;
        if (sw_.e8 && !operand && ch == 0xE8) {
          capture();
          if (heldCount_ > 0) {
            ch = held_[heldNext_++];
            operand = took = true;
          }
        }
        if (!took) {
          operand = false;
          ch = fetch();
          if (ch < 0) return stats_;
        }
      }
      ++count_;
      if (operand) continue;  // straight to the model

      if (sw_.rle && h_[0] == h_[1] && h_[1] == h_[2] && (sw_.threshold == 3 || h_[2] == h_[3])) {
        for (;;) {
          int length = 0;
          while (ch == h_[0] && length < 190) {
            ++length;
            ch = fetch();
            if (ch < 0) break;
            ++count_;
          }
          stats_.byteRuns.push_back(length);
          if (length > 0) {
            if (sw_.runClears == Switches::RunClears::kCurrentPhase) matchCount_[phase_] = {0, 0};
            if (sw_.runClears == Switches::RunClears::kAllPhases) matchCount_ = {};
            byteRunTotal_ += length;
          }
          if (ch < 0) return stats_;
          if (length < 190) break;
        }
      }

      if (interleavedOn_) {
        const uint8_t d = static_cast<uint8_t>(h_[3] - h_[2]);
        if (static_cast<uint8_t>(h_[4] - h_[3]) == d && static_cast<uint8_t>(h_[2] - h_[1]) == d &&
            static_cast<uint8_t>(h_[1] - h_[0]) == d) {
          int length = 0;
          uint8_t prev = h_[0];
          while (ch >= 0 && static_cast<uint8_t>(prev - ch) == d && length < 253) {
            ++length;
            prev = static_cast<uint8_t>(ch);
            ch = fetch();
            if (ch >= 0) ++count_;
          }
          stats_.deltaRuns.push_back(length);
          if (ch < 0) return stats_;
        }
        for (int k = 0; k < 2; ++k) {
          const int p = k == 0 ? 2 : 4;
          if (h_[0] == h_[p]) {
            const int t = (phase_ - p + 8) % 4;
            if (matchCount_[phase_][k] >= 4) {
              if (!armed_[t]) {
                armed_[t] = true;
                kind_[t] = k;
              }
              matchCount_[t][k] = 4;
            } else {
              matchCount_[t][k] = matchCount_[phase_][k] + 1;
            }
          } else {
            matchCount_[phase_][k] = 0;
          }
        }
        phase_ = (phase_ + 3) % 4;
        if (armed_[phase_]) {
          const int k = kind_[phase_];
          const uint8_t predicted = k == 0 ? h_[1] : h_[3];
          if (ch == predicted) {
            ++hits_;
            ++stats_.predictedHits;
            push(predicted);
            const int t = (phase_ - (k == 0 ? 2 : 4) + 8) % 4;
            armed_[t] = true;
            kind_[t] = k;
            phase_ = (phase_ + 3) % 4;
            ch = fetch();
            if (ch < 0) return stats_;
            ++count_;
          } else {
            ++misses_;
            ++stats_.predictedMisses;
            armed_[phase_] = false;
          }
        }
      }
      // The model codes ch.
    }
  }

 private:
  int fetch() { return next_ < in_.size() ? in_[next_++] : -1; }

  void push(uint8_t b) {
    std::memmove(h_.data() + 1, h_.data(), 9);
    h_[0] = b;
  }

  void everySixtyFour() {
    if (!interleavedOn_ || sw_.forced) return;
    bool off = count_ % 8192 == 0 && byteRunTotal_ > (count_ >> 1);
    off = off || (count_ % 16384 == 0 && misses_ >= hits_);
    if (off) {
      interleavedOn_ = false;
      stats_.interleavedOffAt = count_;
    }
  }

  static int32_t absolute(int32_t x, int32_t pos, int32_t n) {
    if (-pos < x && x < n - pos) return x + pos;
    if (0 < x && x < n) return x + 1 - n;
    return x;
  }

  void capture() {
    uint8_t bytes[4];
    int k = 0;
    while (k < 4) {
      const int b = fetch();
      if (b < 0) break;
      bytes[k++] = static_cast<uint8_t>(b);
    }
    heldCount_ = k;
    heldNext_ = 0;
    if (k == 4) {
      const uint32_t x = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
      const uint32_t y = static_cast<uint32_t>(
          absolute(static_cast<int32_t>(x), count_, static_cast<int32_t>(in_.size())));
      for (int i = 0; i < 4; ++i) held_[i] = static_cast<uint8_t>(y >> (8 * i));
      ++stats_.e8Operands;
    } else {
      for (int i = 0; i < k; ++i) held_[i] = bytes[k - 1 - i];
      stats_.e8CutOperand = k;
    }
  }

  const Bytes& in_;
  const Switches sw_;
  size_t next_ = 0;
  int32_t count_ = 0;
  std::array<uint8_t, 10> h_{0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x00, 0x00, 0x00};
  bool interleavedOn_ = sw_.interleaved;
  int phase_ = 3;
  std::array<std::array<int, 2>, 4> matchCount_{};
  std::array<bool, 4> armed_{};
  std::array<int, 4> kind_{};
  int32_t hits_ = 0;
  int32_t misses_ = 0;
  int32_t byteRunTotal_ = 0;
  std::array<uint8_t, 4> held_{};
  int heldCount_ = 0;
  int heldNext_ = 0;
  PipelineStats stats_;
};

// The executable test of the file analysis.
inline bool looksExecutable(const Bytes& b) {
  if (b.size() < 4) return false;
  return (b[0] == 'M' && b[1] == 'Z') || (b[0] == 0x7F && b[1] == 'E' && b[2] == 'L' && b[3] == 'F') ||
         (b[0] == 'C' && b[1] == 'O' && b[2] == 'F' && b[3] == 'F');
}

inline constexpr const char* kRleSwitches[] = {"-RL3", "-RL4", "-RLD"};
inline constexpr const char* kInterleavedSwitches[] = {"-ICS", "-ICF", "-ICD"};
inline constexpr const char* kE8Switches[] = {"-E8S", "-E8F", "-E8D"};

// Round trip of an input that is not a text under one switch set; checks the header's mode
// flags and the drivers' record against the reference.
inline RoundTrip expectReference(const Bytes& input, const std::string& switches) {
  SCOPED_TRACE(switches + ", " + std::to_string(input.size()) + " bytes");
  const Options o = settingsFor(switches);
  const RoundTrip r = roundTrip(input, o);
  Switches sw;
  sw.rle = o.rleThreshold != 0;
  sw.threshold = o.rleThreshold;
  sw.interleaved = o.interleaved != 'd';
  sw.forced = o.interleaved == 'f';
  sw.e8 = o.analysis && (o.e8 == 'f' || (o.e8 == 's' && looksExecutable(input)));
  const int flags = (!sw.rle ? 0 : sw.threshold == 3 ? 0x40 : 0x20) | (sw.e8 ? 0x10 : 0) |
                    (!sw.interleaved ? 0 : sw.forced ? 0x04 : 0x08);
  EXPECT_EQ(r.modeFlags(), flags) << "(0x80 would be the text mode, not expected here)";
  EXPECT_EQ(r.encoder, Reference(input, sw).run());
  return r;
}

}  // namespace testing
}  // namespace tavik
