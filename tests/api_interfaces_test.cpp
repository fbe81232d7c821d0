// The interfaces of tavik.h beside the callback calls: pushed buffers of any size give the bytes
// of the blocking calls, buffers never overflow and the bound holds, a file's settings come
// from its first bytes, an older program's options keep the defaults of what it does not know,
// the progress callback can stop every kind of run, and a thread that cannot be started is a
// status.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api_support.h"
#include "blocks_support.h"
#include "format/container.h"
#include "run_program.h"
#include "support/generate.h"
#include "tavik.h"

namespace tavik {
namespace {

using testing::append;
using testing::Bytes;
using testing::defaults;
using testing::PipeSource;

using testing::randomBytes;

// Text, then bytes that code fast: a little more than one block of 1 MB.
Bytes twoBlocks() {
  Bytes input = testing::makeProse(60000, {});
  input.resize((1 << 20) + 3000, 'x');
  return input;
}

// UTF-8 text of two-byte letters whose block boundary falls inside a character.
Bytes lettersAcrossABlock() {
  const std::string line =
      testing::utf8Of(U"Съешь же ещё этих мягких французских булок, да выпей чаю.\n");
  Bytes input;
  while (input.size() < (1u << 20) + 20000) input.insert(input.end(), line.begin(), line.end());
  return input;
}

Bytes streamCompressed(const Bytes& input, const tavik_options& o) {
  PipeSource source{input, 5000};
  Bytes file;
  EXPECT_EQ(tavik_stream_compress(PipeSource::read, &source, &o, append, &file), TAVIK_OK);
  return file;
}

Bytes decompressed(const Bytes& file) {
  Bytes out;
  EXPECT_EQ(tavik_decompress(file.data(), file.size(), append, &out), TAVIK_OK);
  return out;
}

// ---- Push ---------------------------------------------------------------------------------------

struct PushRun {
  tavik_status status = TAVIK_OK;
  Bytes out;
};

// Pushes `input` in pieces of `inPiece` bytes, with `outPiece` bytes of room for each push, until
// the coder is finished or fails.
template <class Coder>
PushRun pushAll(Coder* coder, tavik_status (*push)(Coder*, tavik_in*, tavik_out*, int),
                const Bytes& input, size_t inPiece, size_t outPiece) {
  PushRun r;
  std::vector<uint8_t> room(outPiece);
  size_t at = 0;
  for (;;) {
    const size_t n = std::min(inPiece, input.size() - at);
    tavik_in in{input.data() + at, n, 0};
    const int end = at + n == input.size();
    for (;;) {
      tavik_out out{room.data(), room.size(), 0};
      r.status = push(coder, &in, &out, end);
      r.out.insert(r.out.end(), room.begin(), room.begin() + static_cast<ptrdiff_t>(out.pos));
      if (r.status == TAVIK_PENDING) continue;
      if (r.status != TAVIK_OK) return r;
      EXPECT_EQ(in.pos, in.size);  // more input wanted: all of it taken
      break;
    }
    at += n;
    if (end) return r;
  }
}

PushRun pushEncoded(const Bytes& input, const tavik_options& o, size_t inPiece, size_t outPiece) {
  tavik_encoder* encoder = tavik_encoder_new(&o);
  EXPECT_NE(encoder, nullptr);
  PushRun r = pushAll(encoder, tavik_encoder_push, input, inPiece, outPiece);
  tavik_encoder_free(encoder);
  return r;
}

PushRun pushDecoded(const Bytes& file, const tavik_options* o, size_t inPiece, size_t outPiece) {
  tavik_decoder* decoder = tavik_decoder_new(o);
  EXPECT_NE(decoder, nullptr);
  PushRun r = pushAll(decoder, tavik_decoder_push, file, inPiece, outPiece);
  tavik_decoder_free(decoder);
  return r;
}

// Buffers of 1, 7, 4096 and 65536 bytes on both sides of the push give the bytes of the
// blocking calls, one thread or two, with the UTF-8 carry rule too.
TEST(Push, AnyBufferSizesGiveTheBytesOfTheBlockingCalls) {
  struct Case {
    const char* name;
    Bytes input;
    int threads;
    bool letters;
  };
  const Case cases[] = {
      {"two blocks", twoBlocks(), 1, false},
      {"two blocks on two threads", twoBlocks(), 2, false},
      {"letters across a block", lettersAcrossABlock(), 2, true},
      {"empty", {}, 1, false},
  };
  for (const Case& c : cases) {
    tavik_options o = defaults();
    o.block_mb = 1;
    o.threads = c.threads;
    o.utf8_letters = c.letters;
    const Bytes expected = streamCompressed(c.input, o);
    for (size_t piece : {size_t{1}, size_t{7}, size_t{4096}, size_t{65536}}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      const PushRun encoded = pushEncoded(c.input, o, piece, piece);
      EXPECT_EQ(encoded.status, TAVIK_OK);
      EXPECT_TRUE(encoded.out == expected);
      const PushRun decoded =
          pushDecoded(expected, testing::threadsOption(c.threads), piece, piece);
      EXPECT_EQ(decoded.status, TAVIK_OK);
      EXPECT_TRUE(decoded.out == c.input);
    }
  }
}

// The push encoder writes what `tavik e - -` writes for the same input and switches.
TEST(Push, EncoderWritesTheProgramsBytesFromAPipe) {
  testing::TempDir dir;
  const Bytes input = twoBlocks();
  testing::writeFile(dir / "in", input);
  const testing::ProgramResult r =
      testing::shell(dir.path(), "$TAVIK e -si -B1 -O6 - - <in >out.tk; echo $?");
  ASSERT_EQ(r.out, "0\n");
  tavik_options o = defaults();
  o.block_mb = 1;
  o.order = 6;
  const PushRun encoded = pushEncoded(input, o, 4096, 4096);
  ASSERT_EQ(encoded.status, TAVIK_OK);
  EXPECT_TRUE(encoded.out == testing::readFile(dir / "out.tk"));
}

// The decoder reads single streams, containers and their concatenations, each piece by piece;
// unfinished and damaged files end as the blocking call ends them.
TEST(Push, DecoderReadsBothKindsConcatenationsAndDamage) {
  const Bytes text = testing::makeProse(20000, {});
  Bytes single;
  ASSERT_EQ(tavik_compress(text.data(), text.size(), nullptr, append, &single), TAVIK_OK);
  tavik_options blocks = defaults();
  blocks.block_mb = 1;
  const Bytes container = streamCompressed(twoBlocks(), blocks);
  Bytes joined = container;
  joined.insert(joined.end(), single.begin(), single.end());
  joined.insert(joined.end(), container.begin(), container.end());
  Bytes wrongCrc = container;
  wrongCrc[wrongCrc.size() - kEndMarkSize - 1] ^= 1;  // the last block's check
  Bytes trailing = single;
  trailing.push_back('?');

  struct Case {
    const char* name;
    Bytes file;
  };
  const Case cases[] = {
      {"a stream", single},
      {"a container", container},
      {"container, stream, container", joined},
      {"a stream cut short", Bytes(single.begin(), single.end() - 3)},
      {"a container cut in a member", Bytes(container.begin(), container.begin() + 5000)},
      {"a container cut in its end mark", Bytes(container.begin(), container.end() - 1)},
      {"a block that fails its check", wrongCrc},
      {"a byte after a file", trailing},
      {"nothing", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes expected;
    const tavik_status status = tavik_decompress(c.file.data(), c.file.size(), append, &expected);
    for (size_t piece : {size_t{7}, size_t{65536}}) {
      const PushRun r = pushDecoded(c.file, nullptr, piece, piece);
      EXPECT_EQ(r.status, status);
      EXPECT_TRUE(r.out == expected) << r.out.size() << " bytes, not " << expected.size();
    }
  }
}

TEST(Push, RefusesBadArgumentsAndKeepsAFailure) {
  tavik_options bad = defaults();
  bad.threads = -1;
  EXPECT_EQ(tavik_encoder_new(&bad), nullptr);
  EXPECT_EQ(tavik_decoder_new(&bad), nullptr);
  tavik_decoder* decoder = tavik_decoder_new(nullptr);
  ASSERT_NE(decoder, nullptr);
  uint8_t byte = 0;
  tavik_in in{&byte, 1, 2};  // a position beyond the size
  tavik_out out{&byte, 1, 0};
  EXPECT_EQ(tavik_decoder_push(decoder, &in, &out, 0), TAVIK_BAD_OPTIONS);
  EXPECT_EQ(tavik_decoder_push(nullptr, &in, &out, 0), TAVIK_BAD_OPTIONS);
  // Garbage after nothing: two bytes that begin no file.
  const uint8_t garbage[] = {1, 2};
  in = tavik_in{garbage, sizeof garbage, 0};
  EXPECT_EQ(tavik_decoder_push(decoder, &in, &out, 1), TAVIK_NOT_COMPRESSED);
  in.pos = 0;
  EXPECT_EQ(tavik_decoder_push(decoder, &in, &out, 1), TAVIK_NOT_COMPRESSED);
  tavik_decoder_free(decoder);
  tavik_encoder_free(nullptr);
  tavik_decoder_free(nullptr);
}

// ---- The decoding memory limit -----------------------------------------------------------------

// Under memory_limit_mb every way to decompress refuses a file that does not fit with one
// thread, before a byte of it is written, and decodes a container that fits on fewer threads
// than asked; a limit from an older caller's shorter struct is no limit.
TEST(MemoryLimit, RefusesWhatDoesNotFitAndDecodesWhatDoes) {
  const Bytes text = testing::makeProse(20000, {});
  Bytes single;  // a model of 20 MB: 26 MiB with the buffers
  ASSERT_EQ(tavik_compress(text.data(), text.size(), nullptr, append, &single), TAVIK_OK);
  tavik_options blocks = defaults();
  blocks.block_mb = 1;
  const Bytes input = twoBlocks();
  const Bytes container = streamCompressed(input, blocks);  // planned with the largest model

  struct Case {
    const char* name;
    const Bytes& file;
    const Bytes& original;
    int limitMb;
    int threads;
    tavik_status expected;
  };
  const Case cases[] = {
      {"a stream under its model", single, text, 20, 1, TAVIK_MEMORY_LIMIT},
      {"a stream that fits", single, text, 30, 1, TAVIK_OK},
      {"a container under one thread's need", container, input, 50, 4, TAVIK_MEMORY_LIMIT},
      {"a container on fewer threads", container, input, 64, 8, TAVIK_OK},
      {"no limit", container, input, 0, 8, TAVIK_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tavik_options o = defaults();
    o.memory_limit_mb = c.limitMb;
    o.threads = c.threads;
    tavik_context* context = tavik_context_new();
    ASSERT_NE(context, nullptr);
    Bytes out;
    EXPECT_EQ(tavik_context_decompress(context, c.file.data(), c.file.size(), &o, append, &out),
              c.expected);
    tavik_context_free(context);
    PipeSource source{c.file, 4096};
    Bytes streamed;
    EXPECT_EQ(tavik_stream_decompress(PipeSource::read, &source, &o, append, &streamed),
              c.expected);
    const PushRun pushed = pushDecoded(c.file, &o, 4096, 4096);
    EXPECT_EQ(pushed.status, c.expected);
    const Bytes* const results[] = {&out, &streamed, &pushed.out};
    for (const Bytes* got : results) {
      if (c.expected == TAVIK_OK)
        EXPECT_TRUE(*got == c.original);
      else
        EXPECT_TRUE(got->empty()) << got->size() << " bytes written";
    }
  }

  tavik_options older = defaults();
  older.memory_limit_mb = 1;  // beyond the older struct
  older.size = offsetof(tavik_options, memory_limit_mb);
  Bytes out;
  EXPECT_EQ(tavik_context_decompress(nullptr, single.data(), single.size(), &older, append, &out),
            TAVIK_BAD_OPTIONS);
  tavik_context* context = tavik_context_new();
  EXPECT_EQ(tavik_context_decompress(context, single.data(), single.size(), &older, append, &out),
            TAVIK_OK);
  older = defaults();
  older.memory_limit_mb = -1;
  EXPECT_EQ(tavik_context_decompress(context, single.data(), single.size(), &older, append, &out),
            TAVIK_BAD_OPTIONS);
  tavik_context_free(context);
}

// ---- Buffers and the bound ----------------------------------------------------------------------

// The bound holds for data that no model predicts, at every size and with every switch set,
// and a buffer of the bound's size takes the compressed file.
TEST(Buffers, BoundIsNeverExceeded) {
  struct Switches {
    const char* name;
    void (*set)(tavik_options&);
  };
  const Switches sets[] = {
      {"defaults", [](tavik_options&) {}},
      {"-O9 -M:50 -MT1 -RL3 -ICF -E8F",
       [](tavik_options& o) {
         o.order = 9;
         o.memory_mb = 50;
         o.text_variant = 1;
         o.rle_threshold = 3;
         o.interleaved = TAVIK_MODE_FORCED;
         o.e8 = TAVIK_MODE_FORCED;
       }},
      {"-O4 -M:10 -DA -RLD -ICD -E8D",
       [](tavik_options& o) {
         o.order = 4;
         o.memory_mb = 10;
         o.analysis = 0;
         o.rle_threshold = 0;
         o.interleaved = TAVIK_MODE_DISABLED;
         o.e8 = TAVIK_MODE_DISABLED;
       }},
      {"-B1 -T2 -U8 -ICF",
       [](tavik_options& o) {
         o.container = 1;
         o.block_mb = 1;
         o.threads = 2;
         o.utf8_letters = 1;
         o.interleaved = TAVIK_MODE_FORCED;
       }},
  };
  for (const Switches& s : sets) {
    tavik_options o = defaults();
    s.set(o);
    for (size_t size : {size_t{0}, size_t{1}, size_t{10}, size_t{255}, size_t{4096}, size_t{65537},
                        size_t{1} << 20, (size_t{3} << 20) / 2}) {
      SCOPED_TRACE(std::string(s.name) + ", " + std::to_string(size) + " bytes");
      const Bytes input = randomBytes(size, size + 1);
      const size_t bound = tavik_compress_bound(size, &o);
      Bytes dst(bound);
      size_t written = 0;
      ASSERT_EQ(
          tavik_compress_buffer(dst.data(), dst.size(), &written, input.data(), input.size(), &o),
          TAVIK_OK);
      EXPECT_LE(written, bound);
      dst.resize(written);
      EXPECT_TRUE(decompressed(dst) == input);
    }
  }
}

// The bound saturates at SIZE_MAX for sizes whose bound does not fit (it never wraps), grows
// with the size up to there, and is 0 for options that compression refuses (a size the library
// cannot read, a field out of range): no run with them writes a byte.
TEST(Buffers, BoundSaturatesAndRefusesWhatCompressionRefuses) {
  tavik_options stream;
  tavik_options_init(&stream);
  tavik_options blocks = stream;
  blocks.container = 1;
  blocks.block_mb = 1;
  const tavik_options* const sets[] = {nullptr, &stream, &blocks};
  for (const tavik_options* o : sets) {
    size_t previous = 0;
    for (size_t size : {size_t{0}, size_t{1}, size_t{1} << 40, SIZE_MAX / 32, SIZE_MAX / 2,
                        SIZE_MAX - 1000, SIZE_MAX - 1, SIZE_MAX}) {
      const size_t bound = tavik_compress_bound(size, o);
      EXPECT_GE(bound, size) << size;
      EXPECT_GE(bound, previous) << size;
      previous = bound;
    }
    EXPECT_EQ(tavik_compress_bound(SIZE_MAX, o), SIZE_MAX);
    EXPECT_EQ(tavik_compress_bound(SIZE_MAX - 1000, o), SIZE_MAX);
  }
  struct Case {
    const char* name;
    void (*spoil)(tavik_options&);
  };
  const Case cases[] = {
      {"size 0", [](tavik_options& o) { o.size = 0; }},
      {"size 3", [](tavik_options& o) { o.size = 3; }},
      {"size beyond the struct", [](tavik_options& o) { o.size = sizeof o + 8; }},
      {"order 3", [](tavik_options& o) { o.order = 3; }},
      {"block_mb 0 in a container",
       [](tavik_options& o) {
         o.container = 1;
         o.block_mb = 0;
       }},
  };
  for (const Case& c : cases) {
    tavik_options o;
    tavik_options_init(&o);
    c.spoil(o);
    EXPECT_EQ(tavik_compress_bound(1000, &o), 0u) << c.name;
    Bytes dst(4096);
    size_t written = 0;
    const Bytes input(1000, 'a');
    EXPECT_EQ(
        tavik_compress_buffer(dst.data(), dst.size(), &written, input.data(), input.size(), &o),
        TAVIK_BAD_OPTIONS)
        << c.name;
  }
}

// A result that does not fit is refused, and not one byte is written past the capacity.
TEST(Buffers, TooSmallWritesNothingPastTheCapacity) {
  const Bytes input = testing::makeProse(70000, {});
  Bytes file;
  ASSERT_EQ(tavik_compress(input.data(), input.size(), nullptr, append, &file), TAVIK_OK);
  constexpr uint8_t kGuard = 0xA5;
  struct Case {
    const char* name;
    bool compressing;
    size_t capacity;
  };
  const Case cases[] = {
      {"compression into nothing", true, 0},
      {"compression one byte short", true, file.size() - 1},
      {"compression exactly", true, file.size()},
      {"decompression into one byte", false, 1},
      {"decompression one byte short", false, input.size() - 1},
      {"decompression exactly", false, input.size()},
  };
  for (const Case& c : cases) {
    Bytes dst(c.capacity + 64, kGuard);
    size_t written = 12345;
    const tavik_status status =
        c.compressing
            ? tavik_compress_buffer(dst.data(), c.capacity, &written, input.data(), input.size(),
                                    nullptr)
            : tavik_decompress_buffer(dst.data(), c.capacity, &written, file.data(), file.size());
    const Bytes& whole = c.compressing ? file : input;
    const bool fits = c.capacity >= whole.size();
    EXPECT_EQ(status, fits ? TAVIK_OK : TAVIK_DST_TOO_SMALL) << c.name;
    EXPECT_LE(written, c.capacity) << c.name;
    EXPECT_TRUE(std::all_of(dst.begin() + static_cast<ptrdiff_t>(c.capacity), dst.end(),
                            [](uint8_t b) { return b == kGuard; }))
        << c.name;
    if (fits) {
      EXPECT_TRUE(Bytes(dst.begin(), dst.begin() + static_cast<ptrdiff_t>(written)) == whole)
          << c.name;
    }
  }
  size_t written = 0;
  EXPECT_EQ(tavik_decompress_buffer(nullptr, 10, &written, file.data(), file.size()),
            TAVIK_BAD_OPTIONS);
  EXPECT_EQ(tavik_compress_buffer(nullptr, 0, nullptr, input.data(), input.size(), nullptr),
            TAVIK_BAD_OPTIONS);
}

// ---- Info ---------------------------------------------------------------------------------------

TEST(Info, SettingsOfBothKindsFromTheFirstBytes) {
  const Bytes text = testing::makeProse(20000, {});
  const Bytes records = randomBytes(5000, 3);
  tavik_options o9 = defaults();
  o9.order = 9;
  o9.memory_mb = 35;
  o9.interleaved = TAVIK_MODE_FORCED;
  o9.e8 = TAVIK_MODE_FORCED;
  Bytes textFile, recordsFile;
  ASSERT_EQ(tavik_compress(text.data(), text.size(), nullptr, append, &textFile), TAVIK_OK);
  ASSERT_EQ(tavik_compress(records.data(), records.size(), &o9, append, &recordsFile), TAVIK_OK);
  tavik_options blocks = defaults();
  blocks.block_mb = 2;
  blocks.utf8_letters = 1;
  const Bytes letters = lettersAcrossABlock();
  Bytes known;
  ASSERT_EQ(tavik_compress(letters.data(), letters.size(), &blocks, append, &known), TAVIK_OK);
  const Bytes unknown = streamCompressed(letters, blocks);
  const Bytes empty = streamCompressed({}, blocks);

  struct Case {
    const char* name;
    Bytes file;
    size_t prefix;  // of the file, the bytes given
    tavik_status status;
    tavik_info info;  // the fields that count: kind on
  };
  const auto info = [](tavik_kind kind, uint64_t size, int order, int memory, int textMode, int e8,
                       tavik_mode interleaved, uint32_t blockSize) {
    return tavik_info{0, kind, size, order, memory, textMode, e8, interleaved, blockSize};
  };
  const Case cases[] = {
      {"text stream", textFile, 12, TAVIK_OK,
       info(TAVIK_KIND_STREAM, TAVIK_SIZE_UNKNOWN, 5, 20, 1, 0, TAVIK_MODE_SMART, 0)},
      {"stream of -O9 -M:35 -ICF -E8F", recordsFile, 10, TAVIK_OK,
       info(TAVIK_KIND_STREAM, 5000, 9, 35, 0, 1, TAVIK_MODE_FORCED, 0)},
      {"container of a known total", known, 600, TAVIK_OK,
       info(TAVIK_KIND_CONTAINER, letters.size(), 5, 20, 1, 0, TAVIK_MODE_SMART, 2u << 20)},
      {"container from a pipe", unknown, 600, TAVIK_OK,
       info(TAVIK_KIND_CONTAINER, TAVIK_SIZE_UNKNOWN, 5, 20, 1, 0, TAVIK_MODE_SMART, 2u << 20)},
      {"container of nothing", empty, empty.size(), TAVIK_OK,
       info(TAVIK_KIND_CONTAINER, 0, 0, 0, 0, 0, TAVIK_MODE_SMART, 2u << 20)},
      {"stream header cut", textFile, 9, TAVIK_CORRUPT, {}},
      {"container cut in its header", known, 17, TAVIK_CORRUPT, {}},
      {"container cut before its first member's header", known, 30, TAVIK_CORRUPT, {}},
      {"garbage", randomBytes(100, 9), 100, TAVIK_NOT_COMPRESSED, {}},
      {"a stream's signature cut", textFile, 1, TAVIK_CORRUPT, {}},
      {"a container's signature cut", known, 3, TAVIK_CORRUPT, {}},
      {"nothing", {}, 0, TAVIK_CORRUPT, {}},
  };
  for (const Case& c : cases) {
    tavik_info got{};
    got.size = sizeof got;
    EXPECT_EQ(tavik_get_info(c.file.data(), std::min(c.prefix, c.file.size()), &got), c.status)
        << c.name;
    if (c.status != TAVIK_OK) continue;
    EXPECT_EQ(got.kind, c.info.kind) << c.name;
    EXPECT_EQ(got.original_size, c.info.original_size) << c.name;
    EXPECT_EQ(got.order, c.info.order) << c.name;
    EXPECT_EQ(got.memory_mb, c.info.memory_mb) << c.name;
    EXPECT_EQ(got.text_mode, c.info.text_mode) << c.name;
    EXPECT_EQ(got.e8, c.info.e8) << c.name;
    EXPECT_EQ(got.interleaved, c.info.interleaved) << c.name;
    EXPECT_EQ(got.block_size, c.info.block_size) << c.name;
  }
  // An older caller's smaller struct gets the fields it has, and nothing beyond them.
  struct Older {
    tavik_info info;
    uint8_t guard[8];
  } older;
  std::memset(&older, 0xA5, sizeof older);
  older.info.size = offsetof(tavik_info, original_size) + sizeof older.info.original_size;
  ASSERT_EQ(tavik_get_info(recordsFile.data(), recordsFile.size(), &older.info), TAVIK_OK);
  EXPECT_EQ(older.info.original_size, 5000u);
  EXPECT_EQ(older.info.order, static_cast<int>(0xA5A5A5A5));
  tavik_info later{};
  later.size = sizeof later + 8;
  EXPECT_EQ(tavik_get_info(textFile.data(), textFile.size(), &later), TAVIK_BAD_OPTIONS);
}

// ---- Options of another version -----------------------------------------------------------------

// A program built against an older, shorter tavik_options: the fields beyond its size keep
// their defaults, whatever bytes lie there.
TEST(Options, ShorterStructReadsTheDefaultsForTheRest) {
  const Bytes input = testing::makeProse(20000, {});
  tavik_options o = defaults();
  o.order = 6;
  Bytes expected;
  ASSERT_EQ(tavik_compress(input.data(), input.size(), &o, append, &expected), TAVIK_OK);
  tavik_options older = o;
  older.size = offsetof(tavik_options, threads);
  older.threads = -5;  // out of range, but not the older program's
  older.utf8_letters = 7;
  older.container = 1;
  Bytes got;
  ASSERT_EQ(tavik_compress(input.data(), input.size(), &older, append, &got), TAVIK_OK);
  EXPECT_TRUE(got == expected);
  older.size = offsetof(tavik_options, order);  // not even the order
  EXPECT_EQ(tavik_compress(input.data(), input.size(), &older, append, &got), TAVIK_BAD_OPTIONS);
}

TEST(Options, VersionOfHeaderAndLibrary) {
  EXPECT_EQ(tavik_version_number(), unsigned{TAVIK_VERSION_NUMBER});
  EXPECT_EQ(TAVIK_VERSION_NUMBER,
            TAVIK_VERSION_MAJOR * 10000 + TAVIK_VERSION_MINOR * 100 + TAVIK_VERSION_PATCH);
  EXPECT_EQ(std::string(tavik_version()), std::to_string(TAVIK_VERSION_MAJOR) + "." +
                                              std::to_string(TAVIK_VERSION_MINOR) + "." +
                                              std::to_string(TAVIK_VERSION_PATCH));
}

// ---- Stopping
// -------------------------------------------------------------------------------------

// Stops the run at its `stopAt`-th progress call; counts the calls and checks their order.
struct Stopper {
  int stopAt;
  int calls = 0;
  uint64_t lastBytes = 0;
  bool ordered = true;

  static int progress(void* user, double percent, uint64_t bytes) {
    auto& s = *static_cast<Stopper*>(user);
    ++s.calls;
    s.ordered = s.ordered && bytes >= s.lastBytes && percent <= 100.0;
    s.lastBytes = bytes;
    return s.calls >= s.stopAt ? 1 : 0;
  }
};

tavik_status contextDecompression(const tavik_options& o, const Bytes& file) {
  tavik_context* context = tavik_context_new();
  Bytes out;
  const tavik_status s =
      tavik_context_decompress(context, file.data(), file.size(), &o, append, &out);
  tavik_context_free(context);
  return s;
}

// Every interface, both directions, one thread or two: the callback's nonzero ends the run with
// TAVIK_CANCELLED at that call; a callback that never stops it sees its run through.
TEST(Stopping, ProgressCallbackStopsEveryInterface) {
  const Bytes input = twoBlocks();
  // A container of a known total, whose decoding reports percentages.
  tavik_options forFile = defaults();
  forFile.block_mb = 1;
  forFile.container = 1;
  Bytes container;
  ASSERT_EQ(tavik_compress(input.data(), input.size(), &forFile, append, &container), TAVIK_OK);
  Bytes single;
  ASSERT_EQ(tavik_compress(input.data(), input.size(), nullptr, append, &single), TAVIK_OK);

  using Run = tavik_status (*)(const tavik_options&, const Bytes& container, const Bytes& single);
  struct Case {
    const char* name;
    Run run;
  };
  const Case cases[] = {
      {"compress",
       [](const tavik_options& o, const Bytes&, const Bytes&) {
         const Bytes in = twoBlocks();
         Bytes out;
         return tavik_compress(in.data(), in.size(), &o, append, &out);
       }},
      {"compress a container",
       [](const tavik_options& o, const Bytes&, const Bytes&) {
         tavik_options c = o;
         c.container = 1;
         const Bytes in = twoBlocks();
         Bytes out(tavik_compress_bound(in.size(), &c));
         size_t size = 0;
         return tavik_compress_buffer(out.data(), out.size(), &size, in.data(), in.size(), &c);
       }},
      {"decompress a stream", [](const tavik_options& o, const Bytes&,
                                 const Bytes& file) { return contextDecompression(o, file); }},
      {"decompress a container of stored blocks",
       [](const tavik_options& o, const Bytes&, const Bytes&) {
         tavik_options c = o;
         c.block_mb = 1;
         c.container = 1;
         c.progress = nullptr;
         const Bytes noise = randomBytes((1 << 20) + 3000, 5);
         Bytes file;
         tavik_compress(noise.data(), noise.size(), &c, append, &file);
         return contextDecompression(o, file);
       }},
      {"decompress a container into a buffer",
       [](const tavik_options& o, const Bytes& file, const Bytes&) {
         tavik_context* context = tavik_context_new();
         Bytes out(4 << 20);
         size_t size = 0;
         const tavik_status s = tavik_context_decompress_buffer(
             context, out.data(), out.size(), &size, file.data(), file.size(), &o);
         tavik_context_free(context);
         return s;
       }},
      {"stream compress",
       [](const tavik_options& o, const Bytes&, const Bytes&) {
         tavik_options c = o;
         c.block_mb = 1;
         const Bytes in = twoBlocks();
         PipeSource source{in};
         Bytes out;
         return tavik_stream_compress(PipeSource::read, &source, &c, append, &out);
       }},
      {"stream decompress",
       [](const tavik_options& o, const Bytes& file, const Bytes&) {
         PipeSource source{file};
         Bytes out;
         return tavik_stream_decompress(PipeSource::read, &source, &o, append, &out);
       }},
      {"push encoder",
       [](const tavik_options& o, const Bytes&, const Bytes&) {
         tavik_options c = o;
         c.block_mb = 1;
         return pushEncoded(twoBlocks(), c, 65536, 65536).status;
       }},
      {"push decoder", [](const tavik_options& o, const Bytes& file,
                          const Bytes&) { return pushDecoded(file, &o, 65536, 65536).status; }},
  };
  for (const Case& c : cases) {
    for (int threads : {1, 2}) {
      SCOPED_TRACE(std::string(c.name) + " on " + std::to_string(threads) + " threads");
      Stopper never{1 << 30};
      tavik_options o = defaults();
      o.threads = threads;
      o.progress = Stopper::progress;
      o.progress_user = &never;
      EXPECT_EQ(c.run(o, container, single), TAVIK_OK);
      // On one thread every MiB (or percent) is reported as it is done. On two, the caller's
      // thread reports what the workers have done whenever it looks, and a fast run may be
      // seen whole at its first look: one call at the least, and a stop there still ends the
      // run.
      const int calls = threads == 1 ? 2 : 1;
      EXPECT_GE(never.calls, calls);
      EXPECT_TRUE(never.ordered);
      Stopper stopper{calls};
      o.progress_user = &stopper;
      EXPECT_EQ(c.run(o, container, single), TAVIK_CANCELLED);
      EXPECT_EQ(stopper.calls, calls);
    }
  }
}

// ---- Failures without a status
// ----------------------------------------------------------------------

// A read callback that gives more than it was asked for is broken: a read failure.
TEST(Failures, ReadOfMoreThanAskedIsAReadFailure) {
  const auto tooMuch = +[](void*, void*, size_t size) { return static_cast<ptrdiff_t>(size + 1); };
  Bytes out;
  EXPECT_EQ(tavik_stream_compress(tooMuch, nullptr, nullptr, append, &out), TAVIK_READ_FAILED);
  EXPECT_EQ(tavik_stream_decompress(tooMuch, nullptr, nullptr, append, &out), TAVIK_READ_FAILED);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TAVIK_ADDRESS_LIMIT_WORKS 0  // the sanitizers reserve address space beyond any limit
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TAVIK_ADDRESS_LIMIT_WORKS 0
#else
#define TAVIK_ADDRESS_LIMIT_WORKS 1
#endif
#else
#define TAVIK_ADDRESS_LIMIT_WORKS 1
#endif

// Threads that cannot be started (their stacks do not fit under a limit of the address space)
// end the run with a status, in a child process, which would end in std::terminate otherwise.
TEST(Failures, ThreadThatCannotStartIsAStatus) {
  if (!TAVIK_ADDRESS_LIMIT_WORKS) GTEST_SKIP() << "the sanitizers need the address space";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto underLimit = [](auto&& body) {
    long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
      std::fclose(statm);
    }
    // Room for the models' first allocations, not for 64 stacks of 8 MB.
    const rlim_t limit = static_cast<rlim_t>(pages) * 4096 + (96u << 20);
    const rlimit rl{limit, limit};
    if (setrlimit(RLIMIT_AS, &rl) != 0) std::_Exit(3);
    std::_Exit(body());
  };
  tavik_options o = defaults();
  o.threads = 64;
  const Bytes input = twoBlocks();
  EXPECT_EXIT(underLimit([&] {
                PipeSource source{input};
                Bytes out;
                return tavik_stream_compress(PipeSource::read, &source, &o, append, &out) ==
                               TAVIK_INTERNAL
                           ? 0
                           : 1;
              }),
              ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      underLimit([&] {
        tavik_options c = o;
        c.container = 1;
        Bytes out;
        return tavik_compress(input.data(), input.size(), &c, append, &out) == TAVIK_INTERNAL ? 0
                                                                                              : 1;
      }),
      ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(underLimit([&] { return tavik_encoder_new(&o) == nullptr ? 0 : 1; }),
              ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tavik
