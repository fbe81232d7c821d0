// The fuzz checks of the library's front door beyond the whole runs: the push decoder and
// encoder (the pieces of input and the room for output chosen by the input), the buffer calls
// with a destination one byte short, and tavik_get_info with every struct size.

#include <algorithm>
#include <cstring>
#include <span>

#include "format/container.h"
#include "format/header.h"
#include "support/fuzz_checks.h"
#include "support/fuzz_internal.h"
#include "support/memory_run.h"
#include "tavik.h"

namespace tavik::testing {

namespace {

// The first file's fields that size its decoding, cut down as the whole decoder's check cuts
// them.
void limitFirstFile(Bytes& file) {
  if (file.size() >= kContainerHeaderSize && isContainer(file))
    limitBlockSize(file, 0);
  else if (hasStreamSignature(file))
    limitCodedLength(file, 0);
}

bool isRunFailure(tavik_status status) {
  return status == TAVIK_CORRUPT || status == TAVIK_CRC_MISMATCH || status == TAVIK_UNKNOWN_MODEL ||
         status == TAVIK_UNKNOWN_MODE || status == TAVIK_UNKNOWN_FEATURE ||
         status == TAVIK_NOT_COMPRESSED;
}

// A context kept per key, for the runs that the checks compare with.
tavik_context* keptContext(uint32_t key) {
  static KeptMemory<Context> contexts;
  return contexts.forKey(key).context;
}

// A whole decoding through the write callback, on one thread: the reference of the checks.
struct Reference {
  tavik_status status = TAVIK_OK;
  Bytes output;
};
Reference referenceDecode(std::span<const uint8_t> file) {
  Collector out;
  const tavik_status status =
      tavik_context_decompress(keptContext(file.size() >= 10 ? file[8] : 0), file.data(),
                               file.size(), nullptr, &Collector::write, &out);
  return {status, std::move(out.bytes)};
}

// ---- Pushed buffers ---------------------------------------------------------------------------

// The sizes of the pieces pushed in and of the room given for output: a fixed size from the
// table (the pick's low four bits), or, with the pick's high bit, a size from the table drawn
// anew for every push.
constexpr size_t kPieceSizes[16] = {1,   2,   3,    5,    7,     16,    64,      100,
                                    255, 256, 1000, 4096, 16384, 65536, 1 << 20, 17};

class Pieces {
 public:
  Pieces(uint8_t pick, uint32_t seed) : pick_(pick), rng_(seed * 2654435761u + pick) {}
  size_t next() { return kPieceSizes[(pick_ & 0x80) != 0 ? rng_.below(16) : pick_ & 15]; }

 private:
  uint8_t pick_;
  Rng rng_;
};

constexpr uint8_t kGuard = 0xA5;
constexpr size_t kGuardBytes = 8;

// Pushes `input` through a coder (push: tavik_encoder_push or tavik_decoder_push bound to it)
// in pieces until the run ends: with `end` on the last piece (endWithLast) or on an empty push
// after it. Checks what every push promises: it takes and gives no more than it was handed,
// writes nothing past the room, returns TAVIK_PENDING only with the room full and TAVIK_OK
// without `end` only with its input taken (so that every push but the last moves something). A
// failure is returned again by a later push.
template <class Push>
Reference pushAll(Push push, std::span<const uint8_t> input, uint8_t inPick, uint8_t outPick,
                  bool endWithLast) {
  Pieces inPieces(inPick, 1);
  Pieces outPieces(outPick, 2);
  Reference run;
  Bytes room;
  size_t at = 0;
  bool ended = false;  // once `end` is given, every later push gives it too
  for (;;) {
    const size_t inSize = ended ? input.size() - at : std::min(inPieces.next(), input.size() - at);
    const bool end = ended || (at + inSize == input.size() && (endWithLast || inSize == 0));
    ended = end;
    const size_t outSize = std::min<size_t>(outPieces.next(), 1 << 16);
    room.assign(outSize + kGuardBytes, kGuard);
    tavik_in in{input.data() + at, inSize, 0};
    tavik_out out{room.data(), outSize, 0};
    const tavik_status status = push(&in, &out, end ? 1 : 0);
    require(in.pos <= in.size && out.pos <= out.size, "a push moved beyond its buffers");
    require(std::all_of(room.begin() + static_cast<ptrdiff_t>(outSize), room.end(),
                        [](uint8_t b) { return b == kGuard; }),
            "a push wrote past its room");
    at += in.pos;
    run.output.insert(run.output.end(), room.begin(),
                      room.begin() + static_cast<ptrdiff_t>(out.pos));
    if (status != TAVIK_OK && status != TAVIK_PENDING) {
      run.status = status;
      tavik_in again{input.data() + at, input.size() - at, 0};
      tavik_out more{room.data(), outSize, 0};
      require(push(&again, &more, 1) == status && again.pos == 0 && more.pos == 0,
              "a push after a failure did not return the failure");
      return run;
    }
    if (status == TAVIK_PENDING) {
      require(out.pos == out.size, "TAVIK_PENDING with room left");
      continue;
    }
    if (end) return run;
    require(in.pos == in.size, "TAVIK_OK without end before all input was taken");
  }
}

// Picks of a push run: the pieces in and the room out, and the third byte's bits.
constexpr uint8_t kPushTwoThreads = 0x01;
constexpr uint8_t kPushEndWithLast = 0x02;

}  // namespace

void checkPushDecode(const uint8_t* data, size_t size) {
  if (size < 3) return;
  Bytes file(data + 3, data + size);
  limitFirstFile(file);
  tavik_options options;
  tavik_options_init(&options);
  options.threads = (data[2] & kPushTwoThreads) != 0 ? 2 : 1;
  tavik_decoder* const decoder = tavik_decoder_new(&options);
  require(decoder != nullptr, "no decoder");
  const Reference pushed =
      pushAll([decoder](tavik_in* in, tavik_out* out,
                        int end) { return tavik_decoder_push(decoder, in, out, end); },
              file, data[0], data[1], (data[2] & kPushEndWithLast) != 0);
  tavik_decoder_free(decoder);
  const Reference whole = referenceDecode(file);
  require(pushed.status == TAVIK_OK || isRunFailure(pushed.status),
          "the push decoder ended in a status other than a CRC verdict or a refusal");
  require((pushed.status == TAVIK_OK) == (whole.status == TAVIK_OK),
          "the push decoder and the whole decoding disagree on the verdict");
  if (whole.status == TAVIK_OK)
    require(pushed.output == whole.output, "the push decoder restored other bytes");
}

void checkPushEncode(const uint8_t* data, size_t size) {
  if (size < 5) return;
  tavik_options options = tavikOptionsFromBytes(data[0], data[1]);
  options.threads = (data[4] & kPushTwoThreads) != 0 ? 2 : 1;
  const std::span<const uint8_t> input(data + 5, size - 5);
  tavik_encoder* const encoder = tavik_encoder_new(&options);
  require(encoder != nullptr, "no encoder");
  // The fifth byte's high half: a flush before every that many pushes (0: none). The last
  // flush that had all out marks a prefix of the file that restores all input taken before it.
  const unsigned flushEvery = data[4] >> 4;
  unsigned calls = 0;
  size_t written = 0, taken = 0, flushedOut = 0, flushedIn = 0;
  bool asked = false, flushed = false;
  const auto push = [&](tavik_in* in, tavik_out* out, int end) {
    if (flushEvery != 0 && end == 0 && ++calls % flushEvery == 0) {
      asked = true;
      const tavik_status status = tavik_encoder_flush(encoder, out);
      if (status != TAVIK_OK) {
        written += out->pos;
        return status;
      }
      flushed = true;
      flushedOut = written + out->pos;
      flushedIn = taken;
    }
    const tavik_status status = tavik_encoder_push(encoder, in, out, end);
    written += out->pos;
    taken += in->pos;
    return status;
  };
  const Reference pushed =
      pushAll(push, input, data[2], data[3], (data[4] & kPushEndWithLast) != 0);
  tavik_encoder_free(encoder);
  if (pushed.status != TAVIK_OK) finding(tavik_status_text(pushed.status));
  const Reference restored = referenceDecode(pushed.output);
  require(restored.status == TAVIK_OK && std::equal(restored.output.begin(), restored.output.end(),
                                                    input.begin(), input.end()),
          "the push encoder's file does not restore its input");
  if (flushed) {
    // What was out at the flush restores, through a decoder that has no end yet, exactly the
    // input taken before it.
    tavik_options one;
    tavik_options_init(&one);
    tavik_decoder* const decoder = tavik_decoder_new(&one);
    require(decoder != nullptr, "no decoder");
    Bytes room(flushedIn + 1);
    tavik_in in{pushed.output.data(), flushedOut, 0};
    tavik_out out{room.data(), room.size(), 0};
    const tavik_status status = tavik_decoder_push(decoder, &in, &out, 0);
    tavik_decoder_free(decoder);
    require(status == TAVIK_OK && out.pos == flushedIn &&
                std::equal(room.begin(), room.begin() + static_cast<ptrdiff_t>(flushedIn),
                           input.begin()),
            "the bytes out at a flush do not restore the input taken before it");
  }
  if (asked) return;  // a flushed file has blocks of its own: no other file to compare it with
  // Without flushes: the bytes of tavik_stream_compress with the same options.
  struct Reader {
    std::span<const uint8_t> bytes;
    static ptrdiff_t read(void* user, void* buffer, size_t n) {
      auto& r = *static_cast<Reader*>(user);
      n = std::min(n, r.bytes.size());
      if (n > 0) std::memcpy(buffer, r.bytes.data(), n);
      r.bytes = r.bytes.subspan(n);
      return static_cast<ptrdiff_t>(n);
    }
  } reader{input};
  Collector streamed;
  const uint32_t key = static_cast<uint32_t>(data[1] % 54);
  require(tavik_context_stream_compress(keptContext(key), &Reader::read, &reader, &options,
                                        &Collector::write, &streamed) == TAVIK_OK,
          "tavik_stream_compress failed");
  require(pushed.output == streamed.bytes,
          "the push encoder wrote other bytes than tavik_stream_compress");
}

// ---- Buffers ----------------------------------------------------------------------------------

namespace {

// The first byte's bits: compress the data (else decode the bytes as a file), and use the
// context calls (else the plain ones, which set up a model of their own every time).
constexpr uint8_t kBuffersCompress = 0x01;
constexpr uint8_t kBuffersContext = 0x02;

// A buffer call into a destination of `capacity` bytes with guard bytes after it.
struct BufferRun {
  tavik_status status;
  Bytes output;  // dst[0 .. *dst_size)
};

template <class Call> BufferRun intoBuffer(size_t capacity, Call call) {
  Bytes dst(capacity + kGuardBytes, kGuard);
  size_t written = 12345;
  const tavik_status status = call(dst.data(), capacity, &written);
  require(std::all_of(dst.begin() + static_cast<ptrdiff_t>(capacity), dst.end(),
                      [](uint8_t b) { return b == kGuard; }),
          "a buffer call wrote past its capacity");
  require(written <= capacity, "a buffer call counted more bytes than its capacity");
  dst.resize(written);
  return {status, std::move(dst)};
}

BufferRun decompressInto(size_t capacity, std::span<const uint8_t> file, bool context) {
  return intoBuffer(capacity, [&](void* dst, size_t cap, size_t* written) {
    return context
               ? tavik_context_decompress_buffer(keptContext(file.size() >= 10 ? file[8] : 0), dst,
                                                 cap, written, file.data(), file.size(), nullptr)
               : tavik_decompress_buffer(dst, cap, written, file.data(), file.size());
  });
}

}  // namespace

void checkBuffers(const uint8_t* data, size_t size) {
  if (size < 1) return;
  const bool context = (data[0] & kBuffersContext) != 0;
  if ((data[0] & kBuffersCompress) == 0) {
    // Arbitrary bytes as a file: the result the write callback gets, into a destination of its
    // size (the same result) and of one byte less (too small, where the run restores anything).
    Bytes file(data + 1, data + size);
    limitFirstFile(file);
    const Reference whole = referenceDecode(file);
    const BufferRun fits = decompressInto(whole.output.size(), file, context);
    require(fits.status == whole.status, "the buffer call and the write callback disagree");
    if (whole.status == TAVIK_OK)
      require(fits.output == whole.output, "the buffer call restored other bytes");
    if (whole.status == TAVIK_OK && !whole.output.empty()) {
      const BufferRun shortOne = decompressInto(whole.output.size() - 1, file, context);
      require(shortOne.status == TAVIK_DST_TOO_SMALL,
              "a destination one byte short was not too small");
    }
    return;
  }
  if (size < 3) return;
  tavik_options options = tavikOptionsFromBytes(data[1], data[2]);
  options.container = (data[0] & 0x04) != 0 ? 1 : 0;
  const std::span<const uint8_t> input(data + 3, size - 3);
  tavik_context* const kept = keptContext(0x100u | data[2] % 54u);
  const auto compressInto = [&](size_t capacity) {
    return intoBuffer(capacity, [&](void* dst, size_t cap, size_t* written) {
      return context
                 ? tavik_context_compress_buffer(kept, dst, cap, written, input.data(),
                                                 input.size(), &options)
                 : tavik_compress_buffer(dst, cap, written, input.data(), input.size(), &options);
    });
  };
  const size_t bound = tavik_compress_bound(input.size(), &options);
  const BufferRun packed = compressInto(bound);
  if (packed.status != TAVIK_OK) finding(tavik_status_text(packed.status));
  const BufferRun shortOne = compressInto(packed.output.size() - 1);
  require(shortOne.status == TAVIK_DST_TOO_SMALL && shortOne.output.empty(),
          "a compression one byte short of its size was not too small, or counted bytes");
  const BufferRun restored = decompressInto(input.size(), packed.output, context);
  require(restored.status == TAVIK_OK && std::equal(restored.output.begin(), restored.output.end(),
                                                    input.begin(), input.end()),
          "the buffers' round trip restored other bytes");
  if (!input.empty())
    require(decompressInto(input.size() - 1, packed.output, context).status == TAVIK_DST_TOO_SMALL,
            "a destination one byte short was not too small");
}

// ---- What a file holds ------------------------------------------------------------------------

void checkInfo(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> file(data, size);
  constexpr size_t kShortest = offsetof(tavik_info, kind) + sizeof(tavik_info::kind);
  tavik_info full{};
  full.size = sizeof full;
  const tavik_status status = tavik_get_info(file.data(), file.size(), &full);
  require(status == TAVIK_OK || isRunFailure(status), "tavik_get_info ended in another status");
  if (status == TAVIK_OK) {
    const bool container = size >= kContainerHeaderSize && isContainer(file);
    require(full.kind == (container ? TAVIK_KIND_CONTAINER : TAVIK_KIND_STREAM),
            "tavik_info names the other kind");
    // A container that is empty or begins with a stored block has no settings to tell; one of
    // the extended model names orders up to 64 and memory up to 4096 MB.
    const bool none =
        container && full.order == 0 && full.memory_mb == 0 && full.text_mode == 0 && full.e8 == 0;
    const bool formatModel = full.order <= 9 && full.memory_mb <= 50;
    const bool model =
        none || (full.order >= 4 && full.order <= 64 && full.memory_mb >= 10 &&
                 full.memory_mb <= 4096 && (!formatModel || full.memory_mb % 5 == 0));
    require(model && (full.text_mode == 0 || full.text_mode == 1) &&
                (full.e8 == 0 || full.e8 == 1) && full.interleaved >= TAVIK_MODE_SMART &&
                full.interleaved <= TAVIK_MODE_DISABLED,
            "tavik_info holds a setting out of range");
    require(container || full.block_size == 0, "a single stream's tavik_info has a block size");
  }
  // Every struct size: one that does not end at a field's end or is larger than the struct is
  // refused, the others get the fields they cover, and nothing past them is written.
  alignas(tavik_info) uint8_t room[sizeof(tavik_info) + 32];
  for (size_t structSize = 0; structSize <= sizeof(tavik_info) + 24; ++structSize) {
    std::memset(room, kGuard, sizeof room);
    std::memcpy(room, &structSize, sizeof structSize);
    const tavik_status got =
        tavik_get_info(file.data(), file.size(), reinterpret_cast<tavik_info*>(room));
    const bool readable = structSize >= kShortest && structSize <= sizeof(tavik_info);
    require(got == (readable ? status : TAVIK_BAD_OPTIONS),
            "tavik_get_info's status depends on the struct size");
    const size_t filled = got == TAVIK_OK ? structSize : sizeof structSize;
    if (got == TAVIK_OK) {
      uint8_t expected[sizeof(tavik_info)];
      std::memcpy(expected, &full, sizeof full);
      std::memcpy(expected, &structSize, sizeof structSize);
      require(std::memcmp(room, expected, structSize) == 0,
              "tavik_get_info filled a smaller struct otherwise");
    } else {
      require(std::memcmp(room, &structSize, sizeof structSize) == 0,
              "a refused tavik_get_info changed the struct");
    }
    require(std::all_of(room + filled, room + sizeof room, [](uint8_t b) { return b == kGuard; }),
            "tavik_get_info wrote past the struct size");
  }
  // A file that decodes has settings, and what its header says of its length it restores (the
  // first file's; a concatenation restores more). (The decoder reads a first stream without
  // looking at its signature; tavik_get_info names only files that carry one.)
  Bytes limited(file.begin(), file.end());
  limitFirstFile(limited);
  const Reference whole = referenceDecode(limited);
  const bool withSignature =
      hasStreamSignature(file) || (size >= kContainerHeaderSize && isContainer(file));
  if (whole.status == TAVIK_OK && withSignature && limited == Bytes(file.begin(), file.end())) {
    require(status == TAVIK_OK, "a file that decodes has no settings");
    require(full.original_size == TAVIK_SIZE_UNKNOWN || whole.output.size() >= full.original_size,
            "a file restored less than its header's length");
  }
}

}  // namespace tavik::testing
