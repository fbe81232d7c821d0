// The push decoder on single streams and on input that is no compressed file: a stream is
// restored as it comes, in the memory of its model and buffers whatever its length; input that
// begins no file, or a header that names no model, fails at once; a one-file decoder stops at
// the end of its file with the input at the byte after it; callbacks run on the pushing thread.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "api_support.h"
#include "support/generate.h"
#include "support/heap_meter.h"
#include "tavik.h"

namespace tavik {
namespace {

using testing::append;
using testing::Bytes;
using testing::defaults;

Bytes compressed(const Bytes& input, const tavik_options* o = nullptr) {
  Bytes file;
  EXPECT_EQ(tavik_compress(input.data(), input.size(), o, append, &file), TAVIK_OK);
  return file;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

long statusKb(const char* key) {
  long value = -1;
  if (FILE* file = std::fopen("/proc/self/status", "r")) {
    char line[256];
    const size_t n = std::strlen(key);
    while (std::fgets(line, sizeof line, file))
      if (std::strncmp(line, key, n) == 0) value = std::atol(line + n);
    std::fclose(file);
  }
  return value;
}

// The most memory that `body` takes above what is held at its start: the heap's peak where the
// sanitizer's hooks count it, else the resident set's high-water mark (reset at the start);
// nothing where neither can be read (a sanitizer's shadow memory would count in the resident
// set).
std::optional<size_t> peakGrowth(const std::function<void()>& body) {
  if (testing::HeapMeter::available()) {
    const testing::HeapMeter meter;
    body();
    return meter.peakGrowth();
  }
  FILE* clear = kSanitized ? nullptr : std::fopen("/proc/self/clear_refs", "w");
  const bool reset = clear != nullptr && std::fputs("5", clear) >= 0;
  if (clear != nullptr && std::fclose(clear) != 0) return std::nullopt;
  const long before = statusKb("VmRSS:");
  body();
  if (!reset) return std::nullopt;
  const long peak = statusKb("VmHWM:");
  if (before < 0 || peak < 0) return std::nullopt;
  return static_cast<size_t>(std::max(0L, peak - before)) * 1024;
}

// Pushes pieces of `piece` bytes of what `next` gives (until it gives none) into a decoder,
// with 4 KiB of room, and passes every byte restored to `check`; returns the last status. The
// input may be far larger than memory: `next` makes each piece.
tavik_status pushPieces(tavik_decoder* decoder, const std::function<Bytes()>& next,
                        const std::function<void(std::span<const uint8_t>)>& check,
                        size_t* pushes = nullptr) {
  uint8_t room[4096];
  Bytes piece = next();
  for (;;) {
    const Bytes following = piece.empty() ? Bytes{} : next();
    const int end = following.empty();
    tavik_in in{piece.data(), piece.size(), 0};
    tavik_status status;
    do {
      tavik_out out{room, sizeof room, 0};
      status = tavik_decoder_push(decoder, &in, &out, end);
      check({room, out.pos});
    } while (status == TAVIK_PENDING);
    if (pushes) ++*pushes;
    if (status != TAVIK_OK || end) return status;
    piece = following;
  }
}

// Pieces of `file`, `size` bytes each.
std::function<Bytes()> piecesOf(const Bytes& file, size_t size) {
  return [&file, size, at = size_t{0}]() mutable {
    const size_t n = std::min(size, file.size() - at);
    Bytes piece(file.begin() + static_cast<ptrdiff_t>(at),
                file.begin() + static_cast<ptrdiff_t>(at + n));
    at += n;
    return piece;
  };
}

// A long input whose every byte is known from its position, and that codes fast: a stretch of
// prose, then zeros, again and again.
struct LongInput {
  size_t length;
  Bytes period = [] {
    Bytes p = testing::makeProse(3000, {});
    p.resize(65536, 0);
    return p;
  }();
  uint8_t at(size_t i) const { return period[i % period.size()]; }
  Bytes whole() const {
    Bytes bytes(length);
    for (size_t i = 0; i < length; ++i) bytes[i] = at(i);
    return bytes;
  }
};

// A single stream of 50 MB (and one of 64 MiB of zeros, under a limit of 30 MiB that the
// restored bytes would exceed if they were held) restored through 4 KiB pieces: every byte
// right, in the memory of the model and 1 MB (a decoder that held the stream whole, or its
// restored bytes, would need 50 MB more).
TEST(PushStream, LongStreamInTheMemoryOfItsModel) {
  struct Case {
    const char* name;
    LongInput input;
    int limitMb;
  };
  // A tenth under the sanitizers, which are slow (and the thread sanitizer's memory is not
  // measured).
  const size_t part = kSanitized ? 10 : 1;
  Case cases[] = {{"50 MB of prose and zeros", {50'000'000 / part}, 0},
                  {"64 MiB of zeros", {(64u << 20) / part}, 30}};
  cases[1].input.period.assign(4096, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = compressed(c.input.whole());
    ASSERT_EQ(file[0], 't');  // one stream
    tavik_options o = defaults();
    o.memory_limit_mb = c.limitMb;
    size_t restored = 0;
    bool same = true;
    tavik_status status = TAVIK_INTERNAL;
    const std::optional<size_t> growth = peakGrowth([&] {
      tavik_decoder* decoder = tavik_decoder_new(&o);
      ASSERT_NE(decoder, nullptr);
      status = pushPieces(decoder, piecesOf(file, 4096), [&](std::span<const uint8_t> bytes) {
        for (uint8_t b : bytes) same = same && b == c.input.at(restored++);
      });
      tavik_decoder_free(decoder);
    });
    EXPECT_EQ(status, TAVIK_OK);
    EXPECT_EQ(restored, c.input.length);
    EXPECT_TRUE(same);
    // The default model: 20 MB and the million its pools may exceed it by.
    if (growth) {
      EXPECT_LE(*growth, 21'000'000u + (1u << 20));
    }
  }
}

// Input that begins no file, or a header that cannot be decoded after a complete container,
// fails in the push that brings it under the memory limit, however much follows (400 MiB here,
// made piece by piece). A container of 4 MB blocks needs 72 MB (it is planned with the largest
// model).
TEST(PushStream, JunkFailsAtOnce) {
  const Bytes container = [] {
    tavik_options o = defaults();
    o.container = 1;
    Bytes file = compressed(testing::makeProse(5000, {}), &o);
    file.insert(file.end(), {'t', 'K'});
    return file;
  }();
  struct Case {
    const char* name;
    Bytes start;
    uint8_t fill;
    int limitMb;
    tavik_status status;
  };
  const Bytes model15{'t', 'K', 0, 0, 0, 0, 0, 0, 0x0F};  // memory index 15: no model
  const Case cases[] = {
      {"0xFF bytes", {}, 0xFF, 30, TAVIK_NOT_COMPRESSED},
      {"text", Bytes{'p', 'l', 'a', 'i', 'n'}, ' ', 30, TAVIK_NOT_COMPRESSED},
      {"a header of no model", model15, 0xFF, 30, TAVIK_UNKNOWN_MODEL},
      {"a signature, 0xFF bytes (a length beyond 2^31)", {'t', 'K'}, 0xFF, 30, TAVIK_CORRUPT},
      {"a container, a signature, 0xFF bytes", container, 0xFF, 100, TAVIK_CORRUPT},
      // A stream of nothing, then bytes that begin no file.
      {"a container, a signature, zeros", container, 0, 100, TAVIK_CORRUPT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes first = c.start;
    first.resize(first.size() + (1u << 20), c.fill);
    size_t made = 0;
    const auto next = [&]() -> Bytes {
      if (made++ == 400) return {};
      return made == 1 ? first : Bytes(1u << 20, c.fill);
    };
    tavik_options o = defaults();
    o.memory_limit_mb = c.limitMb;
    tavik_decoder* decoder = tavik_decoder_new(&o);
    ASSERT_NE(decoder, nullptr);
    size_t pushes = 0;
    Bytes out;
    EXPECT_EQ(pushPieces(
                  decoder, next,
                  [&](std::span<const uint8_t> bytes) {
                    out.insert(out.end(), bytes.begin(), bytes.end());
                  },
                  &pushes),
              c.status);
    EXPECT_EQ(pushes, 1u);
    tavik_decoder_free(decoder);
  }
  // What tavik_decompress and tavik_get_info say of such input.
  const Bytes text{'p', 'l', 'a', 'i', 'n', ' ', 't', 'e', 'x', 't'};
  Bytes out;
  EXPECT_EQ(tavik_decompress(text.data(), text.size(), append, &out), TAVIK_NOT_COMPRESSED);
  tavik_info info{};
  info.size = sizeof info;
  EXPECT_EQ(tavik_get_info(text.data(), text.size(), &info), TAVIK_NOT_COMPRESSED);
  EXPECT_TRUE(out.empty());
}

// One-file mode: the first file of a concatenation comes out, the push that ends it leaves the
// input at the byte after it, and the decoder says it is finished; for every piece size, for
// both kinds of file, and with the bytes looked at and not used given again.
TEST(PushStream, OneFileStopsAtItsEnd) {
  const Bytes text = testing::makeProse(30000, {});
  const Bytes single = compressed(text);
  tavik_options asContainer = defaults();
  asContainer.container = 1;
  const Bytes container = compressed(text, &asContainer);
  const Bytes tail{'n', 'e', 'x', 't'};
  for (const Bytes* file : {&single, &container}) {
    Bytes input = *file;
    input.insert(input.end(), single.begin(), single.end());
    input.insert(input.end(), tail.begin(), tail.end());
    for (size_t piece : {size_t{1}, size_t{7}, size_t{4096}, input.size()}) {
      SCOPED_TRACE(::testing::Message()
                   << (file == &single ? "stream" : "container") << ", pieces of " << piece);
      tavik_options o = defaults();
      o.one_file = 1;
      tavik_decoder* decoder = tavik_decoder_new(&o);
      ASSERT_NE(decoder, nullptr);
      Bytes out;
      uint8_t room[100];
      size_t given = 0;  // of the input, the bytes handed over so far (some again)
      size_t used = 0;   // the decoder's position in the input
      tavik_status status = TAVIK_OK;
      while (!tavik_decoder_finished(decoder)) {
        ASSERT_EQ(status, TAVIK_OK);
        given = std::min(input.size(), std::max(given, used) + piece);
        tavik_in in{input.data() + used, given - used, 0};
        do {
          tavik_out o2{room, sizeof room, 0};
          status = tavik_decoder_push(decoder, &in, &o2, given == input.size());
          out.insert(out.end(), room, room + o2.pos);
        } while (status == TAVIK_PENDING);
        used += in.pos;
        if (given == input.size() && !tavik_decoder_finished(decoder)) break;
      }
      EXPECT_EQ(status, TAVIK_OK);
      EXPECT_EQ(tavik_decoder_finished(decoder), 1);
      EXPECT_TRUE(out == text) << out.size();
      EXPECT_EQ(used, file->size());
      // Later pushes take nothing.
      tavik_in in{input.data() + used, input.size() - used, 0};
      tavik_out none{room, sizeof room, 0};
      EXPECT_EQ(tavik_decoder_push(decoder, &in, &none, 1), TAVIK_OK);
      EXPECT_EQ(in.pos, 0u);
      EXPECT_EQ(none.pos, 0u);
      tavik_decoder_free(decoder);
    }
  }
  // A decoder of concatenations is never finished; neither is NULL.
  tavik_decoder* decoder = tavik_decoder_new(nullptr);
  tavik_in in{single.data(), single.size(), 0};
  uint8_t room[65536];
  tavik_out out{room, sizeof room, 0};
  EXPECT_EQ(tavik_decoder_push(decoder, &in, &out, 1), TAVIK_OK);
  EXPECT_EQ(tavik_decoder_finished(decoder), 0);
  EXPECT_EQ(tavik_decoder_finished(nullptr), 0);
  tavik_decoder_free(decoder);
}

// The progress callback runs on the pushing thread, and stops the stream's decoder; a decoder
// freed in the middle of a stream lets its worker go.
TEST(PushStream, CallbacksOnThePushingThreadAndAnEarlyFree) {
  const Bytes text = testing::makeProse(200000, {});
  const Bytes file = compressed(text);
  struct Seen {
    std::thread::id pusher = std::this_thread::get_id();
    int calls = 0;
    bool elsewhere = false;
    int stopAt = 0;  // 0: never
  };
  const auto progress = [](void* user, double, uint64_t) {
    auto& seen = *static_cast<Seen*>(user);
    ++seen.calls;
    seen.elsewhere = seen.elsewhere || std::this_thread::get_id() != seen.pusher;
    return seen.calls == seen.stopAt ? 1 : 0;
  };
  // As many calls as the blocking decoder makes.
  Seen blocking;
  tavik_options withProgress = defaults();
  withProgress.progress = progress;
  withProgress.progress_user = &blocking;
  tavik_context* context = tavik_context_new();
  Bytes restored;
  ASSERT_EQ(
      tavik_context_decompress(context, file.data(), file.size(), &withProgress, append, &restored),
      TAVIK_OK);
  tavik_context_free(context);
  ASSERT_GT(blocking.calls, 3);
  for (int stopAt : {0, 3}) {
    Seen seen;
    seen.stopAt = stopAt;
    tavik_options o = defaults();
    o.progress = progress;
    o.progress_user = &seen;
    tavik_decoder* decoder = tavik_decoder_new(&o);
    Bytes out;
    EXPECT_EQ(
        pushPieces(decoder, piecesOf(file, 1000),
                   [&](std::span<const uint8_t> b) { out.insert(out.end(), b.begin(), b.end()); }),
        stopAt ? TAVIK_CANCELLED : TAVIK_OK);
    EXPECT_FALSE(seen.elsewhere);
    EXPECT_EQ(seen.calls, stopAt ? stopAt : blocking.calls);
    if (!stopAt) {
      EXPECT_TRUE(out == text);
    }
    tavik_decoder_free(decoder);
  }
  // A stream pushed but its last bytes, then freed: waiting for input, and waiting for room.
  for (size_t room : {size_t{1} << 20, size_t{1}}) {
    tavik_decoder* decoder = tavik_decoder_new(nullptr);
    tavik_in in{file.data(), file.size() - 10, 0};
    std::vector<uint8_t> buffer(room);
    tavik_out out{buffer.data(), buffer.size(), 0};
    const tavik_status status = tavik_decoder_push(decoder, &in, &out, 0);
    EXPECT_EQ(status, room == 1 ? TAVIK_PENDING : TAVIK_OK);
    tavik_decoder_free(decoder);
  }
}

// Random concatenations of both kinds of file, damaged by a flipped byte, a cut or inserted
// bytes, through random pieces and room: the push decoder ends as the blocking decoder ends,
// with the same bytes before it.
TEST(PushStream, SameAsTheBlockingDecoderOnDamagedConcatenations) {
  tavik_options asContainer = defaults();
  asContainer.container = 1;
  asContainer.block_mb = 1;
  const Bytes text = testing::makeProse(6000, {});
  const Bytes files[] = {compressed(text), compressed(testing::randomBytes(3000, 5)),
                         compressed(text, &asContainer), compressed({})};
  uint32_t state = 12345;
  const auto next = [&state](uint32_t bound) {
    state = state * 1103515245u + 12345u;
    return (state >> 8) % bound;
  };
  const int runs = kSanitized ? 40 : 200;
  for (int run = 0; run < runs; ++run) {
    Bytes input;
    for (uint32_t n = 1 + next(3); n > 0; --n) {
      const Bytes& file = files[next(4)];
      input.insert(input.end(), file.begin(), file.end());
    }
    switch (next(4)) {
      case 0:
        input[next(static_cast<uint32_t>(input.size()))] ^= static_cast<uint8_t>(1 + next(255));
        break;
      case 1: input.resize(next(static_cast<uint32_t>(input.size()))); break;
      case 2:
        input.insert(input.begin() + next(static_cast<uint32_t>(input.size())), 1 + next(20), 0x74);
        break;
      default: break;
    }
    Bytes expected;
    const tavik_status status = tavik_decompress(input.data(), input.size(), append, &expected);
    const size_t piece = 1 + next(5000);
    const size_t room = 1 + next(5000);
    SCOPED_TRACE(::testing::Message()
                 << "run " << run << ", pieces of " << piece << ", room " << room);
    tavik_decoder* decoder = tavik_decoder_new(nullptr);
    ASSERT_NE(decoder, nullptr);
    Bytes out;
    std::vector<uint8_t> buffer(room);
    tavik_status got = TAVIK_OK;
    for (size_t at = 0;;) {
      const size_t n = std::min(piece, input.size() - at);
      tavik_in in{input.data() + at, n, 0};
      const int end = at + n == input.size();
      do {
        tavik_out o{buffer.data(), buffer.size(), 0};
        got = tavik_decoder_push(decoder, &in, &o, end);
        out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(o.pos));
      } while (got == TAVIK_PENDING);
      at += n;
      if (got != TAVIK_OK || end) break;
    }
    tavik_decoder_free(decoder);
    EXPECT_EQ(got, status);
    EXPECT_TRUE(out == expected) << out.size() << " bytes, not " << expected.size();
  }
}

}  // namespace
}  // namespace tavik
