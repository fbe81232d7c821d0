// The C front door (tavik.h) over the library's C++ interface: options and statuses are
// translated, and no exception crosses into the caller.

#include "tavik.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "codec/options.h"
#include "common/byte_stream.h"
#include "common/error.h"
#include "container/run.h"

// Checks a caller's arguments, builds a complete option struct from whichever version the caller
// has, runs the coder and returns a status. A one-shot call goes from its exported function to a
// ...With helper, which reads the options through runOptions() and works inside guarded(); calls
// without a context borrow one from withFreshContext(). The buffer calls reuse the callback path
// by passing BoundedSink::write. Push calls keep their state in a tavik_encoder or tavik_decoder,
// whose first lasting failure sticks. The assertions here tie the two status enums together,
// because guarded() and tavik_status_text() convert by cast alone.
static_assert(TAVIK_OK == static_cast<int>(tavik::Status::kOk));
static_assert(TAVIK_CRC_MISMATCH == static_cast<int>(tavik::Status::kCrcMismatch));
static_assert(TAVIK_CORRUPT == static_cast<int>(tavik::Status::kCorrupt));
static_assert(TAVIK_BAD_OPTIONS == static_cast<int>(tavik::Status::kBadOptions));
static_assert(TAVIK_TOO_LARGE == static_cast<int>(tavik::Status::kTooLarge));
static_assert(TAVIK_NO_MEMORY == static_cast<int>(tavik::Status::kNoMemory));
static_assert(TAVIK_WRITE_FAILED == static_cast<int>(tavik::Status::kWriteFailed));
static_assert(TAVIK_UNKNOWN_MODEL == static_cast<int>(tavik::Status::kUnknownModel));
static_assert(TAVIK_UNKNOWN_MODE == static_cast<int>(tavik::Status::kUnknownMode));
static_assert(TAVIK_READ_FAILED == static_cast<int>(tavik::Status::kReadFailed));
static_assert(TAVIK_INPUT_CHANGED == static_cast<int>(tavik::Status::kInputChanged));
static_assert(TAVIK_UNKNOWN_FEATURE == static_cast<int>(tavik::Status::kUnknownFeature));
static_assert(TAVIK_DST_TOO_SMALL == static_cast<int>(tavik::Status::kDstTooSmall));
static_assert(TAVIK_PENDING == static_cast<int>(tavik::Status::kPending));
static_assert(TAVIK_CANCELLED == static_cast<int>(tavik::Status::kCancelled));
static_assert(TAVIK_INTERNAL == static_cast<int>(tavik::Status::kInternal));
static_assert(TAVIK_MEMORY_LIMIT == static_cast<int>(tavik::Status::kMemoryLimit));
static_assert(TAVIK_NOT_COMPRESSED == static_cast<int>(tavik::Status::kNotCompressed));
// Minor and patch get two decimal digits each: 1.2.3 would be 1 * 10000 + 2 * 100 + 3 = 10203. The
// numbers sort in version order only while both stay below 100.
static_assert(TAVIK_VERSION_NUMBER ==
              TAVIK_VERSION_MAJOR * 10000 + TAVIK_VERSION_MINOR * 100 + TAVIK_VERSION_PATCH);

// Working memory that a caller can keep from one run to the next. Runs on one context must follow
// one another, since they share the workspace and a compression clears and refills `compressed`.
struct tavik_context {
  tavik::Workspace workspace;
  std::vector<uint8_t> compressed;  // a compression's output until its header is complete
};

namespace {

using tavik::Status;

// ---- Options --------------------------------------------------------------------------------

// The sizes a caller's tavik_options may have: the end of each field after `size` (a header
// of an older version ends at one of them), or the whole struct with its padding.
#define TAVIK_FIELD_END(field) (offsetof(tavik_options, field) + sizeof(tavik_options::field))
// readOptions() accepts a size only if it is listed here, so a field added to tavik_options needs
// its own entry. When the struct has no padding at its end the last two entries are equal, which
// does not disturb the search.
constexpr std::array<size_t, 17> kOptionSizes = {TAVIK_FIELD_END(order),
                                                 TAVIK_FIELD_END(memory_mb),
                                                 TAVIK_FIELD_END(text_variant),
                                                 TAVIK_FIELD_END(analysis),
                                                 TAVIK_FIELD_END(rle_threshold),
                                                 TAVIK_FIELD_END(interleaved),
                                                 TAVIK_FIELD_END(e8),
                                                 TAVIK_FIELD_END(progress),
                                                 TAVIK_FIELD_END(progress_user),
                                                 TAVIK_FIELD_END(threads),
                                                 TAVIK_FIELD_END(block_mb),
                                                 TAVIK_FIELD_END(utf8_letters),
                                                 TAVIK_FIELD_END(container),
                                                 TAVIK_FIELD_END(memory_limit_mb),
                                                 TAVIK_FIELD_END(level),
                                                 TAVIK_FIELD_END(one_file),
                                                 sizeof(tavik_options)};
#undef TAVIK_FIELD_END

// The presets of `level`, fastest first: what each sets of the model's fields, and for the
// extended model (order above 9 or memory above 50 MB, always a block container) the block size
// too, since its horizon is the block (bench/extended-model.md has the measurements).
struct Preset {
  int order;
  int memoryMb;
  int blockMb;  // 0: the caller's
};
// The library counts this size in bytes and tavik_options counts it in MB, hence the shift.
constexpr int kExtendedBlockMb = static_cast<int>(tavik::kExtendedBlockSize >> 20);
// Index 0 is level 1. Level 3 gives order 5 with 20 MB and keeps the caller's block size; level 7
// gives order 8 with 200 MB and, being above 50 MB, sets the block size as well.
constexpr std::array<Preset, 9> kPresets = {{{4, 10, 0},
                                             {4, 20, 0},
                                             {5, 20, 0},
                                             {5, 30, 0},
                                             {6, 30, 0},
                                             {6, 40, 0},
                                             {8, 200, kExtendedBlockMb},
                                             {16, 500, kExtendedBlockMb},
                                             {16, 1000, kExtendedBlockMb}}};
// Follows the table's length, so adding a preset also widens the range that validOptions()
// accepts.
constexpr int kMaxLevel = static_cast<int>(kPresets.size());

// A level from 1 to kMaxLevel sets the fields its preset names; any other value leaves them
// (an out-of-range level fails validOptions).
void applyLevel(tavik_options& o) {
  // Level 0, the default, leaves here, and so does an invalid level, which keeps the index below
  // within the table.
  if (o.level < 1 || o.level > kMaxLevel) return;
  const Preset& preset = kPresets[static_cast<size_t>(o.level - 1)];
  // Order and memory are replaced even if the caller set them; the block size is replaced only by
  // a preset that names one.
  o.order = preset.order;
  o.memory_mb = preset.memoryMb;
  if (preset.blockMb != 0) o.block_mb = preset.blockMb;
}

// The caller's options over the defaults (NULL: the defaults): only the fields its size
// covers. False for a size that is no struct's size.
bool readOptions(const tavik_options* given, tavik_options& o) {
  // Defaults go in first, so that fields beyond the end of a shorter struct hold valid values
  // after the copy.
  tavik_options_init(&o);
  if (given == nullptr) return true;
  // `size` is the one field read before this check, as it tells how much of the caller's struct
  // exists. An exact match keeps the copy from ending inside a field or running past the end of
  // `o`.
  if (std::find(kOptionSizes.begin(), kOptionSizes.end(), given->size) == kOptionSizes.end())
    return false;
  std::memcpy(&o, given, given->size);
  // The copy brought the caller's size along, which may be smaller, while `o` is now a complete
  // struct.
  o.size = sizeof o;
  // Has to follow the copy: the level is itself a copied field, and its preset must win over the
  // order and memory_mb that came with it.
  applyLevel(o);
  return true;
}

// A mode field as the caller stored it. C lets a caller store any int in an enum field, while
// C++ may not load a value outside the enum's range as the enum: the field is read as its int.
static_assert(sizeof(tavik_mode) == sizeof(int));
// Takes a reference because passing the field by value would already load it as the enum.
bool isMode(const tavik_mode& field) {
  int mode = 0;
  std::memcpy(&mode, &field, sizeof mode);
  return mode == TAVIK_MODE_SMART || mode == TAVIK_MODE_FORCED || mode == TAVIK_MODE_DISABLED;
}

// The modes of Options are tavik.h's; a field that holds none is refused by isMode() first.
static_assert(static_cast<int>(tavik::StageMode::kSmart) == TAVIK_MODE_SMART &&
              static_cast<int>(tavik::StageMode::kForced) == TAVIK_MODE_FORCED &&
              static_cast<int>(tavik::StageMode::kDisabled) == TAVIK_MODE_DISABLED);
// The fallback to kSmart keeps the cast within the named modes whatever the field holds. Runs do
// not reach it, since validOptions() tests both fields with isMode() before it calls optionsOf().
tavik::StageMode modeOf(const tavik_mode& field) {
  int mode = 0;
  std::memcpy(&mode, &field, sizeof mode);
  return isMode(field) ? static_cast<tavik::StageMode>(mode) : tavik::StageMode::kSmart;
}
tavik_mode tavikModeOf(tavik::StageMode mode) { return static_cast<tavik_mode>(mode); }

// Covers the model's fields only; threads, block size, letters and the container choice go through
// blockOptionsOf().
tavik::Options optionsOf(const tavik_options& o) {
  tavik::Options options;
  options.order = o.order;
  options.memoryMb = o.memory_mb;
  options.textVariant = o.text_variant;
  options.analysis = o.analysis != 0;
  options.rleThreshold = o.rle_threshold;
  options.interleaved = modeOf(o.interleaved);
  options.e8 = modeOf(o.e8);
  return options;
}

// Expects a block_mb that validOptions() has passed. The shift turns MB into bytes in 32 bits: 4
// becomes 4194304, but 4096 would wrap to 0.
tavik::BlockOptions blockOptionsOf(const tavik_options& o) {
  tavik::BlockOptions blocks;
  blocks.threads = o.threads;
  blocks.blockSize = static_cast<uint32_t>(o.block_mb) << 20;
  blocks.utf8Letters = o.utf8_letters != 0;
  blocks.containerAsked = o.container != 0;
  return blocks;
}

// A value such as 2 is refused, although optionsOf() and blockOptionsOf() would take it as true.
bool isFlag(int value) { return value == 0 || value == 1; }

// The order of the tests matters: && stops at the first failure, so optionsOf() sees the modes
// only once both are known to be valid. The memory limit may not be negative because
// memoryLimitOf() casts it to an unsigned type.
bool validOptions(const tavik_options& o) {
  return isFlag(o.analysis) && isFlag(o.utf8_letters) && isFlag(o.container) &&
         isFlag(o.one_file) && isMode(o.interleaved) && isMode(o.e8) &&
         tavik::validOptions(optionsOf(o)) && tavik::validThreads(o.threads) &&
         tavik::validBlockMb(o.block_mb) && o.memory_limit_mb >= 0 && o.level >= 0 &&
         o.level <= kMaxLevel;
}

// The decoding memory limit in bytes, 0 for none.
uint64_t memoryLimitOf(const tavik_options& o) {
  // Widened before the shift, so that 4096 MB gives 4294967296 instead of overflowing an int.
  return static_cast<uint64_t>(o.memory_limit_mb) << 20;
}

// The options of a run, read and checked: nothing when they are not valid.
std::optional<tavik_options> runOptions(const tavik_options* given) {
  // The run works on this copy and does not read the caller's struct again. Presets are already
  // applied when validOptions() looks at it, so the check covers the values that will really be
  // used.
  tavik_options o;
  if (!readOptions(given, o) || !validOptions(o)) return std::nullopt;
  return o;
}

// The progress callback as the run's events; it stops the run by returning nonzero.
class ProgressEvents final : public tavik::RunEvents {
 public:
  explicit ProgressEvents(const tavik_options& o) : progress_(o.progress), user_(o.progress_user) {}
  // There is no null test because runs get this object only through ifWanted(), which withholds it
  // when the caller gave no callback. The callback's 0 means "go on", so it becomes true here.
  bool progress(double percent, int64_t bytes) override {
    return progress_(user_, percent, static_cast<uint64_t>(bytes)) == 0;
  }
  // Hands out the object's own address, so the object must stay where it is and outlive the run or
  // coder that receives it.
  tavik::RunEvents* ifWanted() { return progress_ != nullptr ? this : nullptr; }

 private:
  tavik_progress_fn progress_;
  void* user_;
};

// ---- Statuses ---------------------------------------------------------------------------------

// Runs `body`, which returns the run's status, and turns whatever it throws into a status.
template <class Body> tavik_status guarded(Body&& body) noexcept {
  try {
    return static_cast<tavik_status>(body());
  } catch (const tavik::Error& error) {
    // Without this handler, the status that the library's own exception carries would be lost in
    // TAVIK_INTERNAL.
    return static_cast<tavik_status>(error.status());
  } catch (const std::bad_alloc&) {
    return TAVIK_NO_MEMORY;
  } catch (const std::length_error&) {  // a buffer beyond what a vector can hold
    return TAVIK_NO_MEMORY;
  } catch (...) {
    // A thread that cannot be started (std::system_error), or anything else without a status.
    return TAVIK_INTERNAL;
  }
}

// An empty input may come with a null pointer; bytesOf() turns that pair into an empty span.
bool validSource(const void* src, size_t size) { return src != nullptr || size == 0; }

std::span<const uint8_t> bytesOf(const void* src, size_t size) {
  return {static_cast<const uint8_t*>(src), size};
}

// ---- Runs -------------------------------------------------------------------------------------

// Compresses into context.compressed.
Status compressInto(tavik_context& context, const void* src, size_t src_size,
                    const tavik_options& o) {
  // clear() drops the previous run's bytes but keeps the vector's capacity, so a reused context
  // need not grow the buffer from nothing again.
  context.compressed.clear();
  tavik::InputStream input(bytesOf(src, src_size));
  tavik::OutputStream output(context.compressed);
  ProgressEvents events(o);
  const tavik::RunContext run{input, output, context.workspace, events.ifWanted()};
  // Memory can go back to fill in a stream's header, as a file can.
  tavik::compressAny(run, optionsOf(o), blockOptionsOf(o), true);
  return Status::kOk;
}

// The output collects in the context and goes out in a single write once compressInto() has
// returned, so a compression that fails never calls `write`. Bad arguments are refused earlier,
// before the context's buffer is touched.
tavik_status compressWith(tavik_context& context, const void* src, size_t src_size,
                          const tavik_options* options, tavik_write_fn write, void* user) {
  const std::optional<tavik_options> o = runOptions(options);
  if (!validSource(src, src_size) || write == nullptr || !o) return TAVIK_BAD_OPTIONS;
  return guarded([&] {
    compressInto(context, src, src_size, *o);
    // Nonzero from the callback means that it did not take the data, the convention
    // BoundedSink::write follows too.
    if (write(user, context.compressed.data(), context.compressed.size()) != 0)
      return Status::kWriteFailed;
    return Status::kOk;
  });
}

// Restores the input with the run's options: its threads, its memory limit and its progress.
Status decompressRun(tavik::InputStream& input, tavik::OutputStream& output,
                     tavik::Workspace& workspace, const tavik_options& o) {
  ProgressEvents events(o);
  const tavik::RunFigures figures =
      tavik::decompressAny({input, output, workspace, events.ifWanted()}, o.threads,
                           memoryLimitOf(o), tavik::FirstFile::kSigned);
  // The check result arrives only when the run is over, so on a mismatch the restored bytes have
  // already been handed to the output. The caller has to decide what becomes of them.
  return figures.crcOk ? Status::kOk : Status::kCrcMismatch;
}

// Unlike compressWith(), this gives the callback to the output stream itself and leaves
// `context.compressed` alone. A run that fails midway may therefore have delivered part of the
// data.
tavik_status decompressWith(tavik_context& context, const void* src, size_t src_size,
                            const tavik_options* options, tavik_write_fn write, void* user) {
  const std::optional<tavik_options> o = runOptions(options);
  if (!validSource(src, src_size) || write == nullptr || !o) return TAVIK_BAD_OPTIONS;
  return guarded([&] {
    tavik::InputStream input(bytesOf(src, src_size));
    tavik::OutputStream output(write, user);
    return decompressRun(input, output, context.workspace, *o);
  });
}

// A destination buffer as a write callback: what does not fit is refused, and nothing is
// written past its end.
struct BoundedSink {
  uint8_t* dst;
  size_t capacity;
  // Bytes accepted so far. It never exceeds `capacity`, which the subtraction in write() relies
  // on.
  size_t size = 0;
  // Tells a full destination from other failures; the coder sees just a nonzero return.
  bool overflowed = false;

  static int write(void* user, const void* data, size_t n) {
    auto& sink = *static_cast<BoundedSink*>(user);
    // Compared with the room left, because `size + n` could overflow. With capacity 10 and size 8,
    // n = 3 is more than the remaining 2 and is refused whole, while n = 2 fills the buffer
    // exactly.
    if (n > sink.capacity - sink.size) {
      sink.overflowed = true;
      return 1;
    }
    // `dst` may be null when the capacity is 0, and memcpy requires valid pointers even for a
    // length of zero.
    if (n != 0) std::memcpy(sink.dst + sink.size, data, n);
    sink.size += n;
    return 0;
  }
};

tavik_status compressBufferWith(tavik_context& context, void* dst, size_t dst_capacity,
                                size_t* dst_size, const void* src, size_t src_size,
                                const tavik_options* options) {
  // A null destination is accepted only with capacity 0. A call refused here leaves `*dst_size` as
  // it was; later failures find it already set to 0.
  if (dst_size == nullptr || (dst == nullptr && dst_capacity != 0)) return TAVIK_BAD_OPTIONS;
  *dst_size = 0;
  BoundedSink sink{static_cast<uint8_t*>(dst), dst_capacity};
  const tavik_status status =
      compressWith(context, src, src_size, options, BoundedSink::write, &sink);
  // Tested ahead of the status, because the refused write has made compressWith() return
  // TAVIK_WRITE_FAILED, which would hide the actual cause.
  if (sink.overflowed) return TAVIK_DST_TOO_SMALL;
  // Compression writes once, so the reported size is that of the complete result or stays 0.
  if (status == TAVIK_OK) *dst_size = sink.size;
  return status;
}

// Differs from compressBufferWith() in reporting a size after a failure as well: decoding may
// write in several pieces, and the count tells how many bytes were placed in `dst`.
tavik_status decompressBufferWith(tavik_context& context, void* dst, size_t dst_capacity,
                                  size_t* dst_size, const void* src, size_t src_size,
                                  const tavik_options* options) {
  if (dst_size == nullptr || (dst == nullptr && dst_capacity != 0)) return TAVIK_BAD_OPTIONS;
  *dst_size = 0;
  BoundedSink sink{static_cast<uint8_t*>(dst), dst_capacity};
  const tavik_status status =
      decompressWith(context, src, src_size, options, BoundedSink::write, &sink);
  *dst_size = sink.size;
  // Other failures, a CRC mismatch among them, keep their own status beside that count.
  return sink.overflowed ? TAVIK_DST_TOO_SMALL : status;
}

// Calls compressBlocks() directly where compressWith() goes through compressAny(). Input and
// output both pass through callbacks, so nothing is gathered in a context's `compressed` and a
// workspace is enough.
tavik_status streamCompressWith(tavik::Workspace& workspace, tavik_read_fn read, void* read_user,
                                const tavik_options* options, tavik_write_fn write,
                                void* write_user) {
  const std::optional<tavik_options> o = runOptions(options);
  if (read == nullptr || write == nullptr || !o) return TAVIK_BAD_OPTIONS;
  return guarded([&] {
    tavik::InputStream input(read, read_user);
    tavik::OutputStream output(write, write_user);
    ProgressEvents events(*o);
    tavik::compressBlocks({input, output, workspace, events.ifWanted()}, optionsOf(*o),
                          blockOptionsOf(*o));
    return Status::kOk;
  });
}

// Shares decompressRun() with decompressWith(), so threads, memory limit, progress and the CRC
// status behave alike; only the source of the input differs.
tavik_status streamDecompressWith(tavik::Workspace& workspace, tavik_read_fn read, void* read_user,
                                  const tavik_options* options, tavik_write_fn write,
                                  void* write_user) {
  const std::optional<tavik_options> o = runOptions(options);
  if (read == nullptr || write == nullptr || !o) return TAVIK_BAD_OPTIONS;
  return guarded([&] {
    tavik::InputStream input(read, read_user);
    tavik::OutputStream output(write, write_user);
    return decompressRun(input, output, workspace, *o);
  });
}

// ---- Info -------------------------------------------------------------------------------------

Status infoOf(std::span<const uint8_t> bytes, tavik_info& info) {
  tavik::FileInfo found;
  if (const Status status = tavik::readFileInfo(bytes, found); status != Status::kOk) return status;
  info.kind = found.container ? TAVIK_KIND_CONTAINER : TAVIK_KIND_STREAM;
  // The library marks an unknown length with a value of its own. It is translated before the cast,
  // which would otherwise present the marker as a real size.
  info.original_size = found.originalLength == tavik::InputStream::kUnknownLength
                           ? TAVIK_SIZE_UNKNOWN
                           : static_cast<uint64_t>(found.originalLength);
  info.block_size = found.blockSize;
  // When no settings were found, these fields keep the zeros that tavik_get_info() started them
  // with.
  if (const std::optional<tavik::StreamSettings>& s = found.settings) {
    info.order = s->orderNumber();
    info.memory_mb = s->memoryMb();
    info.text_mode = s->textMode ? 1 : 0;
    info.e8 = s->e8 ? 1 : 0;
    info.interleaved = tavikModeOf(tavik::modeOf(s->interleaving));
  }
  return Status::kOk;
}

// ---- Push ---------------------------------------------------------------------------------------

bool validPush(const tavik_in* in, const tavik_out* out) {
  // A position equal to the size is fine and gives an empty span. One beyond it must be refused
  // here, because subspan() has undefined behaviour for an offset past the end.
  return in != nullptr && out != nullptr && in->pos <= in->size && out->pos <= out->size &&
         validSource(in->src, in->size) && (out->dst != nullptr || out->size == 0);
}

// One push through either coder: the spans follow the caller's positions.
template <class Coder>
tavik_status pushThrough(Coder& coder, tavik_status& failed, tavik_in* in, tavik_out* out,
                         int end) {
  // Bad arguments are reported but not stored in `failed`, so the caller can correct the call and
  // go on.
  if (!validPush(in, out)) return TAVIK_BAD_OPTIONS;
  if (failed != TAVIK_OK) return failed;
  std::span<const uint8_t> input = bytesOf(in->src, in->size).subspan(in->pos);
  std::span<uint8_t> output =
      std::span<uint8_t>(static_cast<uint8_t*>(out->dst), out->size).subspan(out->pos);
  // The coder takes both spans by reference and shortens them by what it used, so the change in
  // length is the progress made. With size 100 and pos 40, 60 bytes are offered; if 25 remain
  // afterwards, pos becomes 75.
  const size_t inBefore = input.size();
  const size_t outBefore = output.size();
  const tavik_status status = guarded([&] { return coder.push(input, output, end != 0); });
  // Reached whatever the status, since guarded() lets no exception through. The positions
  // therefore follow the spans after a failed push too.
  in->pos += inBefore - input.size();
  out->pos += outBefore - output.size();
  // TAVIK_PENDING is an ordinary answer and must not stick. Other failures do, and later pushes
  // return them without entering the coder again.
  if (status != TAVIK_OK && status != TAVIK_PENDING) failed = status;
  return status;
}

// The encoder's flush as a push that takes no input.
struct FlushOf {
  // Offers the push() that pushThrough() expects of a coder, so a flush gets the same position
  // updates and the same sticky failure.
  tavik::PushEncoder& coder;
  Status push(std::span<const uint8_t>& /*in*/, std::span<uint8_t>& out, bool /*end*/) {
    return coder.flush(out);
  }
};

}  // namespace

struct tavik_encoder {
  explicit tavik_encoder(const tavik_options& o)
      : events(o), coder(optionsOf(o), blockOptionsOf(o), events.ifWanted()) {}
  // Must stay declared before `coder`, which is given a pointer to it: members are built in
  // declaration order and destroyed in reverse, so the events exist for the coder's whole life.
  ProgressEvents events;
  tavik::PushEncoder coder;
  // Shared by pushes and flushes: a failure in one ends the other as well.
  tavik_status failed = TAVIK_OK;
};

// Keeps `events` ahead of `coder` for the same reason as tavik_encoder. Order, memory and the
// other model options are checked but not passed on to the coder.
struct tavik_decoder {
  explicit tavik_decoder(const tavik_options& o)
      : events(o), coder(o.threads, memoryLimitOf(o), events.ifWanted(), o.one_file != 0) {}
  ProgressEvents events;
  tavik::PushDecoder coder;
  tavik_status failed = TAVIK_OK;
};

namespace {

// A push encoder or decoder of the options; nullptr when they are not valid or it cannot be had.
template <class Push> Push* newPush(const tavik_options* options) {
  const std::optional<tavik_options> o = runOptions(options);
  if (!o) return nullptr;
  try {
    // Both the allocation and the constructors may throw; if a constructor does, the new
    // expression releases the memory itself. The caller gets the same nullptr for invalid options
    // and for lack of memory.
    return new Push(*o);
  } catch (...) {
    return nullptr;
  }
}

// The calls that take no context: `body` runs on one made for the call alone.
template <class Body> tavik_status withFreshContext(Body&& body) {
  // `body` must not throw, or the context would not be freed; the helpers used here do their
  // coding inside guarded(). They also check the arguments, so the context is made even for a call
  // that is then refused.
  tavik_context* context = tavik_context_new();
  if (context == nullptr) return TAVIK_NO_MEMORY;
  const tavik_status status = body(*context);
  tavik_context_free(context);
  return status;
}

}  // namespace

extern "C" {

// readOptions() starts from these values too, so they also fill in the fields that a shorter
// struct lacks.
void tavik_options_init(tavik_options* options) {
  if (options == nullptr) return;
  const tavik::Options d;
  // The numbers and flags come from the library's own defaults. The initializers below are
  // positional and must follow the field order of tavik_options; the three closing zeros are
  // memory_limit_mb (no limit), level (no preset) and one_file.
  const tavik::BlockOptions b;
  *options = tavik_options{sizeof(tavik_options),
                           d.order,
                           d.memoryMb,
                           d.textVariant,
                           d.analysis ? 1 : 0,
                           d.rleThreshold,
                           TAVIK_MODE_SMART,
                           TAVIK_MODE_SMART,
                           nullptr,
                           nullptr,
                           b.threads,
                           static_cast<int>(b.blockSize >> 20),
                           b.utf8Letters ? 1 : 0,
                           b.containerAsked ? 1 : 0,
                           0,
                           0,
                           0};
}

tavik_context* tavik_context_new(void) {
  try {
    return new tavik_context;
  } catch (...) {
    return nullptr;
  }
}

// Null is accepted, as deleting a null pointer does nothing.
void tavik_context_free(tavik_context* context) { delete context; }

tavik_status tavik_context_compress(tavik_context* context, const void* src, size_t src_size,
                                    const tavik_options* options, tavik_write_fn write,
                                    void* user) {
  if (context == nullptr) return TAVIK_BAD_OPTIONS;
  return compressWith(*context, src, src_size, options, write, user);
}

tavik_status tavik_context_decompress(tavik_context* context, const void* src, size_t src_size,
                                      const tavik_options* options, tavik_write_fn write,
                                      void* user) {
  if (context == nullptr) return TAVIK_BAD_OPTIONS;
  return decompressWith(*context, src, src_size, options, write, user);
}

tavik_status tavik_compress(const void* src, size_t src_size, const tavik_options* options,
                            tavik_write_fn write, void* user) {
  return withFreshContext(
      [&](tavik_context& c) { return compressWith(c, src, src_size, options, write, user); });
}

// Takes no options and passes null, which means the defaults: no progress callback and no memory
// limit.
tavik_status tavik_decompress(const void* src, size_t src_size, tavik_write_fn write, void* user) {
  return withFreshContext(
      [&](tavik_context& c) { return decompressWith(c, src, src_size, nullptr, write, user); });
}

// Returns 0 for invalid options, so a caller has to test for that before using the result as a
// capacity.
size_t tavik_compress_bound(size_t src_size, const tavik_options* options) {
  const std::optional<tavik_options> o = runOptions(options);
  if (!o) return 0;
  const uint64_t bound = tavik::compressBound(src_size, blockOptionsOf(*o));
  // Matters where size_t has 32 bits: a larger bound is capped instead of being cut to its low
  // bits.
  return bound > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(bound);
}

tavik_status tavik_compress_buffer(void* dst, size_t dst_capacity, size_t* dst_size,
                                   const void* src, size_t src_size, const tavik_options* options) {
  return withFreshContext([&](tavik_context& c) {
    return compressBufferWith(c, dst, dst_capacity, dst_size, src, src_size, options);
  });
}

tavik_status tavik_decompress_buffer(void* dst, size_t dst_capacity, size_t* dst_size,
                                     const void* src, size_t src_size) {
  return withFreshContext([&](tavik_context& c) {
    return decompressBufferWith(c, dst, dst_capacity, dst_size, src, src_size, nullptr);
  });
}

tavik_status tavik_context_compress_buffer(tavik_context* context, void* dst, size_t dst_capacity,
                                           size_t* dst_size, const void* src, size_t src_size,
                                           const tavik_options* options) {
  if (context == nullptr) return TAVIK_BAD_OPTIONS;
  return compressBufferWith(*context, dst, dst_capacity, dst_size, src, src_size, options);
}

tavik_status tavik_context_decompress_buffer(tavik_context* context, void* dst, size_t dst_capacity,
                                             size_t* dst_size, const void* src, size_t src_size,
                                             const tavik_options* options) {
  if (context == nullptr) return TAVIK_BAD_OPTIONS;
  return decompressBufferWith(*context, dst, dst_capacity, dst_size, src, src_size, options);
}

tavik_status tavik_get_info(const void* src, size_t src_size, tavik_info* info) {
  // The caller sets `size` beforehand. Unlike the option sizes it need not match a list: anything
  // from the end of `kind` up to the whole struct will do.
  if (!validSource(src, src_size) || info == nullptr ||
      info->size < offsetof(tavik_info, kind) + sizeof(tavik_info::kind) ||
      info->size > sizeof(tavik_info))
    return TAVIK_BAD_OPTIONS;
  // Results are gathered here first, so a failed call leaves the caller's struct unchanged.
  tavik_info found{};
  // The copy at the end covers `size` as well, so the caller's own value has to be in place.
  found.size = info->size;
  found.original_size = TAVIK_SIZE_UNKNOWN;
  const tavik_status status = guarded([&] { return infoOf(bytesOf(src, src_size), found); });
  if (status == TAVIK_OK) std::memcpy(info, &found, info->size);
  return status;
}

tavik_status tavik_stream_compress(tavik_read_fn read, void* read_user,
                                   const tavik_options* options, tavik_write_fn write,
                                   void* write_user) {
  return withFreshContext([&](tavik_context& c) {
    return streamCompressWith(c.workspace, read, read_user, options, write, write_user);
  });
}

tavik_status tavik_stream_decompress(tavik_read_fn read, void* read_user,
                                     const tavik_options* options, tavik_write_fn write,
                                     void* write_user) {
  return withFreshContext([&](tavik_context& c) {
    return streamDecompressWith(c.workspace, read, read_user, options, write, write_user);
  });
}

// Lends out only the context's workspace; its `compressed` buffer keeps whatever it held.
tavik_status tavik_context_stream_compress(tavik_context* context, tavik_read_fn read,
                                           void* read_user, const tavik_options* options,
                                           tavik_write_fn write, void* write_user) {
  if (context == nullptr) return TAVIK_BAD_OPTIONS;
  return streamCompressWith(context->workspace, read, read_user, options, write, write_user);
}

tavik_status tavik_context_stream_decompress(tavik_context* context, tavik_read_fn read,
                                             void* read_user, const tavik_options* options,
                                             tavik_write_fn write, void* write_user) {
  if (context == nullptr) return TAVIK_BAD_OPTIONS;
  return streamDecompressWith(context->workspace, read, read_user, options, write, write_user);
}

tavik_encoder* tavik_encoder_new(const tavik_options* options) {
  return newPush<tavik_encoder>(options);
}

tavik_status tavik_encoder_push(tavik_encoder* encoder, tavik_in* in, tavik_out* out, int end) {
  if (encoder == nullptr) return TAVIK_BAD_OPTIONS;
  return pushThrough(encoder->coder, encoder->failed, in, out, end);
}

tavik_status tavik_encoder_flush(tavik_encoder* encoder, tavik_out* out) {
  if (encoder == nullptr) return TAVIK_BAD_OPTIONS;
  // A null source of size 0 passes validPush(), so the flush needs no input from the caller.
  tavik_in none{nullptr, 0, 0};
  FlushOf flush{encoder->coder};
  return pushThrough(flush, encoder->failed, &none, out, 0);
}

void tavik_encoder_free(tavik_encoder* encoder) { delete encoder; }

tavik_decoder* tavik_decoder_new(const tavik_options* options) {
  return newPush<tavik_decoder>(options);
}

tavik_status tavik_decoder_push(tavik_decoder* decoder, tavik_in* in, tavik_out* out, int end) {
  if (decoder == nullptr) return TAVIK_BAD_OPTIONS;
  return pushThrough(decoder->coder, decoder->failed, in, out, end);
}

void tavik_decoder_free(tavik_decoder* decoder) { delete decoder; }

int tavik_decoder_finished(const tavik_decoder* decoder) {
  // `failed` is tested before the coder is asked, so once an error has stuck the answer stays 0. A
  // null decoder gives 0 too.
  return decoder != nullptr && decoder->failed == TAVIK_OK && decoder->coder.finished() ? 1 : 0;
}

const char* tavik_status_text(tavik_status status) {
  return tavik::statusText(static_cast<Status>(status));
}

const char* tavik_version(void) { return TAVIK_VERSION_STRING; }

unsigned tavik_version_number(void) { return TAVIK_VERSION_NUMBER; }

}  // extern "C"
