// The C front door (tavik.h) over the library's C++ interface: options and statuses are
// translated, and no exception crosses into the caller.

#include "tavik.h"

#include <cstdint>
#include <new>
#include <span>
#include <stdexcept>
#include <vector>

#include "common/byte_stream.h"
#include "common/error.h"
#include "pipeline/options.h"
#include "pipeline/run.h"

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

struct tavik_context {
  tavik::Workspace workspace;
  std::vector<uint8_t> compressed;  // a compression's output until its header is complete
};

namespace {

using tavik::Status;

tavik::Options optionsOf(const tavik_options& o) {
  tavik::Options options;
  options.order = o.order;
  options.memoryMb = o.memory_mb;
  options.textVariant = o.text_variant;
  options.analysis = o.analysis != 0;
  options.rleThreshold = o.rle_threshold;
  options.interleaved = o.interleaved;
  options.e8 = o.e8;
  return options;
}

tavik::BlockOptions blockOptionsOf(const tavik_options& o) {
  tavik::BlockOptions blocks;
  blocks.threads = o.threads;
  blocks.blockSize = static_cast<uint32_t>(o.block_mb) << 20;
  blocks.utf8Letters = o.utf8_letters != 0;
  return blocks;
}

bool validThreads(int threads) { return threads >= 0 && threads <= tavik::kMaxThreads; }

// The fields of the block container are checked where a container is written.
bool validOptions(const tavik_options& o, bool container) {
  if ((o.analysis != 0 && o.analysis != 1) || (o.utf8_letters != 0 && o.utf8_letters != 1) ||
      !tavik::validOptions(optionsOf(o)))
    return false;
  return !container || (validThreads(o.threads) && o.block_mb >= 1 && o.block_mb <= tavik::kMaxBlockMb);
}

class ProgressEvents final : public tavik::RunEvents {
 public:
  explicit ProgressEvents(const tavik_options& o) : progress_(o.progress), user_(o.progress_user) {}
  void progress(double percent) override { progress_(user_, percent); }

 private:
  tavik_progress_fn progress_;
  void* user_;
};

// Runs `body`, which returns the run's status, and turns what it throws into a status.
template <class Body> tavik_status guarded(Body&& body) noexcept {
  try {
    return static_cast<tavik_status>(body());
  } catch (const tavik::Error& error) {
    return static_cast<tavik_status>(error.status());
  } catch (const std::bad_alloc&) {
    return TAVIK_NO_MEMORY;
  } catch (const std::length_error&) {  // a buffer beyond what a vector can hold
    return TAVIK_NO_MEMORY;
  }
}

bool validSource(const void* src, size_t size) { return src != nullptr || size == 0; }

std::span<const uint8_t> bytesOf(const void* src, size_t size) {
  return {static_cast<const uint8_t*>(src), size};
}

tavik_status compressWith(tavik_context& context, const void* src, size_t src_size,
                          const tavik_options* options, tavik_write_fn write, void* user) {
  if (!validSource(src, src_size) || write == nullptr) return TAVIK_BAD_OPTIONS;
  tavik_options defaults;
  tavik_options_init(&defaults);
  const tavik_options& o = options != nullptr ? *options : defaults;
  if (!validOptions(o, o.utf8_letters != 0)) return TAVIK_BAD_OPTIONS;
  return guarded([&] {
    context.compressed.clear();
    tavik::InputStream input(bytesOf(src, src_size));
    tavik::OutputStream output(context.compressed);
    ProgressEvents events(o);
    const tavik::RunContext run{input, output, context.workspace, o.progress ? &events : nullptr};
    // As the program: -U8 writes a block container.
    if (o.utf8_letters != 0)
      tavik::compressBlocks(run, optionsOf(o), blockOptionsOf(o));
    else
      tavik::compress(run, optionsOf(o));
    if (write(user, context.compressed.data(), context.compressed.size()) != 0)
      return Status::kWriteFailed;
    return Status::kOk;
  });
}

tavik_status decompressWith(tavik_context& context, const void* src, size_t src_size,
                            tavik_write_fn write, void* user) {
  if (!validSource(src, src_size) || write == nullptr) return TAVIK_BAD_OPTIONS;
  return guarded([&] {
    tavik::InputStream input(bytesOf(src, src_size));
    tavik::OutputStream output(write, user);
    const tavik::RunFigures figures = tavik::decompressAny({input, output, context.workspace}, 1);
    return figures.crcOk ? Status::kOk : Status::kCrcMismatch;
  });
}

}  // namespace

extern "C" {

void tavik_options_init(tavik_options* options) {
  if (options == nullptr) return;
  const tavik::Options d;
  const tavik::BlockOptions b;
  *options = tavik_options{d.order,
                           d.memoryMb,
                           d.textVariant,
                           d.analysis ? 1 : 0,
                           d.rleThreshold,
                           d.interleaved,
                           d.e8,
                           nullptr,
                           nullptr,
                           b.threads,
                           static_cast<int>(b.blockSize >> 20),
                           b.utf8Letters ? 1 : 0};
}

tavik_status tavik_stream_compress(tavik_read_fn read, void* read_user,
                                   const tavik_options* options, tavik_write_fn write,
                                   void* write_user) {
  if (read == nullptr || write == nullptr) return TAVIK_BAD_OPTIONS;
  tavik_options defaults;
  tavik_options_init(&defaults);
  const tavik_options& o = options != nullptr ? *options : defaults;
  if (!validOptions(o, true)) return TAVIK_BAD_OPTIONS;
  return guarded([&] {
    tavik::Workspace workspace;
    tavik::InputStream input(read, read_user);
    tavik::OutputStream output(write, write_user);
    tavik::compressBlocks({input, output, workspace}, optionsOf(o), blockOptionsOf(o));
    return Status::kOk;
  });
}

tavik_status tavik_stream_decompress(tavik_read_fn read, void* read_user, int threads,
                                     tavik_write_fn write, void* write_user) {
  if (read == nullptr || write == nullptr || !validThreads(threads)) return TAVIK_BAD_OPTIONS;
  return guarded([&] {
    tavik::Workspace workspace;
    tavik::InputStream input(read, read_user);
    tavik::OutputStream output(write, write_user);
    const tavik::RunFigures figures = tavik::decompressAny({input, output, workspace}, threads);
    return figures.crcOk ? Status::kOk : Status::kCrcMismatch;
  });
}

tavik_context* tavik_context_new(void) {
  try {
    return new tavik_context;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void tavik_context_free(tavik_context* context) { delete context; }

tavik_status tavik_context_compress(tavik_context* context, const void* src, size_t src_size,
                                    const tavik_options* options, tavik_write_fn write,
                                    void* user) {
  if (context == nullptr) return TAVIK_BAD_OPTIONS;
  return compressWith(*context, src, src_size, options, write, user);
}

tavik_status tavik_context_decompress(tavik_context* context, const void* src, size_t src_size,
                                      tavik_write_fn write, void* user) {
  if (context == nullptr) return TAVIK_BAD_OPTIONS;
  return decompressWith(*context, src, src_size, write, user);
}

tavik_status tavik_compress(const void* src, size_t src_size, const tavik_options* options,
                            tavik_write_fn write, void* user) {
  tavik_context* context = tavik_context_new();
  if (context == nullptr) return TAVIK_NO_MEMORY;
  const tavik_status status = compressWith(*context, src, src_size, options, write, user);
  tavik_context_free(context);
  return status;
}

tavik_status tavik_decompress(const void* src, size_t src_size, tavik_write_fn write, void* user) {
  tavik_context* context = tavik_context_new();
  if (context == nullptr) return TAVIK_NO_MEMORY;
  const tavik_status status = decompressWith(*context, src, src_size, write, user);
  tavik_context_free(context);
  return status;
}

const char* tavik_status_text(tavik_status status) {
  return tavik::statusText(static_cast<Status>(status));
}

const char* tavik_version(void) { return TAVIK_VERSION_STRING; }

}  // extern "C"
