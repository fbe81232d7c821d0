// The push encoder's end and flush, and the level of tavik_options: a call after the end is a
// failure and never writes bytes after the end mark; a flush at any point gives bytes that
// restore everything pushed so far, through the push decoder and the blocking call; a level sets
// the model's fields as its preset.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "api_support.h"
#include "blocks_support.h"
#include "support/generate.h"
#include "tavik.h"

namespace tavik {
namespace {

using testing::append;
using testing::Bytes;
using testing::defaults;

// Repeats a push or a flush with `room` bytes of room each time until it is no longer
// TAVIK_PENDING, collecting what comes out.
template <class Call> tavik_status untilDone(Call&& call, size_t room, Bytes& collected) {
  std::vector<uint8_t> buffer(room);
  for (;;) {
    tavik_out out{buffer.data(), buffer.size(), 0};
    const tavik_status status = call(out);
    collected.insert(collected.end(), buffer.begin(),
                     buffer.begin() + static_cast<ptrdiff_t>(out.pos));
    if (status != TAVIK_PENDING) return status;
  }
}

tavik_status push(tavik_encoder* encoder, const Bytes& data, int end, Bytes& collected,
                  size_t room = 4096) {
  tavik_in in{data.data(), data.size(), 0};
  const tavik_status status = untilDone(
      [&](tavik_out& out) { return tavik_encoder_push(encoder, &in, &out, end); }, room, collected);
  if (status == TAVIK_OK) {
    EXPECT_EQ(in.pos, in.size);
  }
  return status;
}

tavik_status flush(tavik_encoder* encoder, Bytes& collected, size_t room = 4096) {
  return untilDone([&](tavik_out& out) { return tavik_encoder_flush(encoder, &out); }, room,
                   collected);
}

// ---- After the end ------------------------------------------------------------------------------

// Every call after the end is TAVIK_BAD_OPTIONS, and so is every call after that, with no byte
// written; the container written before stays whole.
TEST(Push, EncoderCallsAfterTheEndFailAndWriteNothing) {
  const Bytes text = testing::makeProse(5000, {});
  struct Case {
    const char* name;
    bool finished;  // the end mark is out, or the end was given and `out` filled up
  };
  for (const Case c : {Case{"after the end mark", true}, Case{"while the end goes out", false}}) {
    SCOPED_TRACE(c.name);
    tavik_encoder* encoder = tavik_encoder_new(nullptr);
    ASSERT_NE(encoder, nullptr);
    Bytes file;
    if (c.finished) {
      ASSERT_EQ(push(encoder, text, 1, file), TAVIK_OK);
      Bytes restored;
      EXPECT_EQ(tavik_decompress(file.data(), file.size(), append, &restored), TAVIK_OK);
      EXPECT_TRUE(restored == text);
    } else {
      uint8_t byte = 0;
      tavik_in in{text.data(), text.size(), 0};
      tavik_out out{&byte, 1, 0};
      ASSERT_EQ(tavik_encoder_push(encoder, &in, &out, 1), TAVIK_PENDING);
    }
    const size_t before = file.size();
    EXPECT_EQ(push(encoder, text, 0, file), TAVIK_BAD_OPTIONS);
    EXPECT_EQ(push(encoder, {}, 1, file), TAVIK_BAD_OPTIONS);
    EXPECT_EQ(flush(encoder, file), TAVIK_BAD_OPTIONS);
    EXPECT_EQ(push(encoder, text, 1, file), TAVIK_BAD_OPTIONS);
    EXPECT_EQ(file.size(), before);
    tavik_encoder_free(encoder);
  }

  // A flush is refused as soon as the end is given; then so is everything.
  tavik_encoder* encoder = tavik_encoder_new(nullptr);
  ASSERT_NE(encoder, nullptr);
  Bytes file;
  uint8_t byte = 0;
  tavik_in in{text.data(), text.size(), 0};
  tavik_out out{&byte, 1, 0};
  ASSERT_EQ(tavik_encoder_push(encoder, &in, &out, 1), TAVIK_PENDING);
  EXPECT_EQ(flush(encoder, file), TAVIK_BAD_OPTIONS);
  EXPECT_EQ(push(encoder, {}, 1, file), TAVIK_BAD_OPTIONS);
  EXPECT_EQ(tavik_encoder_flush(nullptr, &out), TAVIK_BAD_OPTIONS);
  EXPECT_EQ(tavik_encoder_flush(encoder, nullptr), TAVIK_BAD_OPTIONS);
  tavik_encoder_free(encoder);
}

// ---- Flush
// ----------------------------------------------------------------------------------------

// Input that shows every kind of block: prose, bytes that do not compress (stored blocks), runs,
// and UTF-8 letters of two bytes.
Bytes mixedInput(uint32_t seed) {
  Bytes input = testing::makeProse(300000, {}, seed);
  const Bytes noise = testing::randomBytes(150000, seed);
  input.insert(input.end(), noise.begin(), noise.end());
  input.resize(input.size() + 100000, 'x');
  const std::string line = testing::utf8Of(U"Съешь же ещё этих мягких булок, да выпей чаю.\n");
  while (input.size() < 800000) input.insert(input.end(), line.begin(), line.end());
  return input;
}

// A push decoder fed the bytes as they come: what it has restored so far.
struct FollowingDecoder {
  FollowingDecoder() : decoder(tavik_decoder_new(nullptr)) {}
  ~FollowingDecoder() { tavik_decoder_free(decoder); }
  FollowingDecoder(const FollowingDecoder&) = delete;
  FollowingDecoder& operator=(const FollowingDecoder&) = delete;

  tavik_status feed(const uint8_t* data, size_t size, int end) {
    tavik_in in{data, size, 0};
    return untilDone([&](tavik_out& out) { return tavik_decoder_push(decoder, &in, &out, end); },
                     1000, restored);
  }

  tavik_decoder* decoder;
  Bytes restored;
};

// Flushes at random points, with small and large room, on one thread and on three, with UTF-8
// letters and without: after each flush the bytes so far restore exactly the input pushed so far,
// through the push decoder (fed as they come) and through tavik_decompress of that prefix (which
// then finds no end mark); the whole file restores the whole input.
TEST(Push, FlushedBytesRestoreEverythingPushedSoFar) {
  struct Case {
    int threads;
    bool letters;
    uint32_t seed;
  };
  for (const Case c : {Case{1, false, 1}, Case{3, true, 2}, Case{1, true, 3}}) {
    SCOPED_TRACE("threads " + std::to_string(c.threads) + (c.letters ? ", letters" : ""));
    const Bytes input = mixedInput(c.seed);
    tavik_options o = defaults();
    o.block_mb = 1;
    o.memory_mb = 10;
    o.threads = c.threads;
    o.utf8_letters = c.letters;
    tavik_encoder* encoder = tavik_encoder_new(&o);
    ASSERT_NE(encoder, nullptr);
    FollowingDecoder following;
    std::mt19937 random(c.seed);
    Bytes file;
    size_t fed = 0;  // of the file, to the following decoder
    const auto feed = [&](int end) {
      const tavik_status status = following.feed(file.data() + fed, file.size() - fed, end);
      fed = file.size();
      return status;
    };
    size_t at = 0;
    for (int step = 0; at < input.size(); ++step) {
      // Pieces of 1 byte to 200 KB; a flush after most of them, twice in a row now and then, a
      // flush of nothing first.
      const size_t n = std::min<size_t>(input.size() - at, step == 0 ? 0 : random() % 200000 + 1);
      const size_t room = random() % 2 != 0 ? 7 : 65536;
      ASSERT_EQ(push(encoder,
                     Bytes(input.begin() + static_cast<ptrdiff_t>(at),
                           input.begin() + static_cast<ptrdiff_t>(at + n)),
                     0, file, room),
                TAVIK_OK);
      at += n;
      if (random() % 4 == 0) continue;
      ASSERT_EQ(flush(encoder, file, room), TAVIK_OK);
      if (random() % 4 == 0) {
        const size_t flushed = file.size();
        ASSERT_EQ(flush(encoder, file, room), TAVIK_OK);
        EXPECT_EQ(file.size(), flushed);  // nothing new to flush
      }
      SCOPED_TRACE("flushed after " + std::to_string(at) + " bytes");
      ASSERT_EQ(feed(0), TAVIK_OK);
      EXPECT_TRUE(following.restored ==
                  Bytes(input.begin(), input.begin() + static_cast<ptrdiff_t>(at)))
          << following.restored.size() << " bytes restored";
      Bytes prefix;
      EXPECT_EQ(tavik_decompress(file.data(), file.size(), append, &prefix), TAVIK_CORRUPT);
      EXPECT_TRUE(prefix == Bytes(input.begin(), input.begin() + static_cast<ptrdiff_t>(at)))
          << prefix.size() << " bytes restored";
    }
    ASSERT_EQ(push(encoder, {}, 1, file), TAVIK_OK);
    tavik_encoder_free(encoder);
    EXPECT_EQ(feed(1), TAVIK_OK);
    EXPECT_TRUE(following.restored == input);
    Bytes restored;
    EXPECT_EQ(tavik_decompress(file.data(), file.size(), append, &restored), TAVIK_OK);
    EXPECT_TRUE(restored == input);
  }
}

// ---- Levels -------------------------------------------------------------------------------------

// Each level sets order and memory as its preset, over what the caller stored; level 0 keeps the
// fields; values outside 0..9 are refused by every call that takes options; a caller whose struct
// ends before `level` keeps its fields.
TEST(Levels, SetTheModelAsTheirPresetsAndRefuseOtherValues) {
  struct Preset {
    int order;
    int memoryMb;
  };
  const Preset presets[] = {{4, 10}, {4, 20},  {5, 20},   {5, 30},   {6, 30},
                            {6, 40}, {8, 200}, {16, 500}, {16, 1000}};
  const Bytes text = testing::makeProse(3000, {});
  const auto settingsOf = [&](const tavik_options& o) {
    Bytes file;
    EXPECT_EQ(tavik_compress(text.data(), text.size(), &o, append, &file), TAVIK_OK);
    tavik_info info{};
    info.size = sizeof info;
    EXPECT_EQ(tavik_get_info(file.data(), file.size(), &info), TAVIK_OK);
    return Preset{info.order, info.memory_mb};
  };
  for (int level = 0; level <= 9; ++level) {
    SCOPED_TRACE("level " + std::to_string(level));
    tavik_options o = defaults();
    o.order = 8;  // what the caller stored
    o.memory_mb = 45;
    o.level = level;
    const Preset expected = level == 0 ? Preset{8, 45} : presets[level - 1];
    const Preset got = settingsOf(o);
    EXPECT_EQ(got.order, expected.order);
    EXPECT_EQ(got.memoryMb, expected.memoryMb);
  }
  tavik_options older = defaults();
  older.order = 6;
  older.level = 1;  // beyond the older struct
  older.size = offsetof(tavik_options, level);
  EXPECT_EQ(settingsOf(older).order, 6);

  for (int level : {-1, 10, 1000}) {
    SCOPED_TRACE("level " + std::to_string(level));
    tavik_options o = defaults();
    o.level = level;
    Bytes file;
    EXPECT_EQ(tavik_compress(text.data(), text.size(), &o, append, &file), TAVIK_BAD_OPTIONS);
    testing::PipeSource source{text};
    EXPECT_EQ(tavik_stream_compress(testing::PipeSource::read, &source, &o, append, &file),
              TAVIK_BAD_OPTIONS);
    EXPECT_EQ(tavik_encoder_new(&o), nullptr);
    EXPECT_EQ(tavik_decoder_new(&o), nullptr);
    EXPECT_TRUE(file.empty());
  }
}

}  // namespace
}  // namespace tavik
