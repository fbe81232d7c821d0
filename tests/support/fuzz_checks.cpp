#include "support/fuzz_checks.h"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <utility>

#include "common/byte_stream.h"
#include "common/error.h"
#include "format/container.h"
#include "model/model.h"
#include "pipeline/run.h"
#include "pipeline/setup.h"
#include "pipeline/workspace.h"
#include "support/fuzz_internal.h"
#include "support/memory_run.h"
#include "tavik.h"

namespace tavik::testing {

namespace {

// Memory a run may take beyond its model: stream buffers, the text mode's buffers, the side
// values, and what the check itself collects.
constexpr size_t kHeapAllowance = size_t{2} << 20;

size_t nominalModelBytes(int memoryIndex) {
  return static_cast<size_t>(10 + 5 * memoryIndex) * 1'000'000;
}

bool timeLimits = false;

// CPU time of this thread in seconds.
double threadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The time a run may take: a fixed part for its set-up, and a part for every byte it reads or
// writes. Both are tens of times what the slowest inputs of the kept corpora take with the
// sanitizers, so only a run that works on without producing trips them.
constexpr double kTimeBase = 0.5;
constexpr double kTimePerByte = 50e-6;

// ---- Kept memory --------------------------------------------------------------------------

// Memory kept from input to input, one piece per key, for at most kKept keys: the least
// recently used piece goes first, before the new one is made. A key stands for a model
// configuration; a kept model that is not touched holds little more than its address range
// (under the address sanitizer, also its shadow: an eighth of its size).
template <class T> class KeptMemory {
 public:
  static constexpr size_t kKept = 48;

  T& forKey(uint32_t key) {
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
      if (it->first != key) continue;
      kept_.splice(kept_.begin(), kept_, it);
      return *kept_.front().second;
    }
    if (kept_.size() == kKept) kept_.pop_back();
    kept_.emplace_front(key, std::make_unique<T>());
    return *kept_.front().second;
  }

 private:
  std::list<std::pair<uint32_t, std::unique_ptr<T>>> kept_;
};

struct Context {
  tavik_context* context = tavik_context_new();
  Context() { require(context != nullptr, "no context"); }
  ~Context() { tavik_context_free(context); }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
};

struct Counter {
  size_t bytes = 0;
  static int write(void* user, const void*, size_t size) {
    static_cast<Counter*>(user)->bytes += size;
    return 0;
  }
};

struct Collector {
  Bytes bytes;
  static int write(void* user, const void* data, size_t size) {
    Bytes& b = static_cast<Collector*>(user)->bytes;
    const auto* p = static_cast<const uint8_t*>(data);
    b.insert(b.end(), p, p + size);
    return 0;
  }
};

}  // namespace

void finding(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

ResourceMeter::ResourceMeter() : start_(timeLimits ? threadSeconds() : 0) {}

void ResourceMeter::check(size_t memoryBudget, size_t heldBytes, size_t bytesMoved) const {
  if (heldBytes + heap_.peakGrowth() > memoryBudget + kHeapAllowance)
    finding("the run took more memory than its budget allows");
  if (timeLimits &&
      threadSeconds() - start_ > kTimeBase + kTimePerByte * static_cast<double>(bytesMoved))
    finding("the run took longer than its bytes allow");
}

void enableFuzzTimeLimits() { timeLimits = true; }

// ---- The whole decoder ----------------------------------------------------------------------

namespace {

// Where a container that reads without fault ends (after its end mark); else the file's end.
size_t containerEnd(const Bytes& file) {
  InputStream in(file);
  ContainerReader reader(in);
  if (reader.readHeader() != Status::kOk) return file.size();
  ContainerItem item;
  while (reader.readItem(item) == Status::kOk)
    if (item.endMark) return static_cast<size_t>(in.position());
  return file.size();
}

// A block container: its block size is cut down to kFuzzBlockSizeLimit, and its members are
// decoded on one or two threads (by the input's length). Each member holds at least 22 bytes
// and restores at most one block. What follows the end mark (the next file of a
// concatenation, which no block size bounds) is left out.
void checkContainerDecode(Bytes file) {
  uint32_t blockSize = 0;
  for (int i = 0; i < 4; ++i) blockSize |= static_cast<uint32_t>(file[6 + i]) << (8 * i);
  if (blockSize > kFuzzBlockSizeLimit) {
    blockSize %= kFuzzBlockSizeLimit + 1;
    for (int i = 0; i < 4; ++i) file[6 + i] = static_cast<uint8_t>(blockSize >> (8 * i));
  }
  file.resize(containerEnd(file));
  const ResourceMeter meter;
  const DecodeResult result = decompressInMemory(file, 1 + static_cast<int>(file.size() % 2));
  require(result.outcome != Outcome::kFailure || isCleanFailure(result.status),
          "the container decoder ended in a status other than a CRC verdict or a refusal");
  require(result.output.size() <= (file.size() / 22 + 1) * blockSize,
          "output beyond the blocks that the container can hold");
  // Two threads, each with a model of at most the largest size, and the blocks in hand.
  meter.check(2 * nominalModelBytes(8) + 8 * size_t{kFuzzBlockSizeLimit}, 0,
              file.size() + result.output.size());
}

}  // namespace

void checkDecode(const uint8_t* data, size_t size) {
  Bytes file(data, data + size);
  if (size >= kContainerHeaderSize && isContainer(file)) return checkContainerDecode(std::move(file));
  int32_t codedLength = 0;
  if (file.size() >= 8) {
    const uint32_t stored = static_cast<uint32_t>(file[4] | file[5] << 8 | file[6] << 16) |
                            static_cast<uint32_t>(file[7]) << 24;
    codedLength = static_cast<int32_t>(stored);
    if (codedLength > kFuzzCodedLengthLimit) {
      codedLength %= kFuzzCodedLengthLimit + 1;
      for (int i = 0; i < 4; ++i) file[4 + i] = static_cast<uint8_t>(codedLength >> (8 * i));
    }
  }
  // The model's configuration: the model byte and the text-mode bit.
  const uint32_t modelKey =
      file.size() >= 10 ? static_cast<uint32_t>(file[8] << 1 | file[9] >> 7) : 0;
  static KeptMemory<Workspace> workspaces;
  Workspace& workspace = workspaces.forKey(modelKey);

  // The model's pools: on the heap where the heap is counted (the address sanitizer gives every
  // pool an allocation of its own), so that what the run holds is the model kept from earlier
  // inputs and what the heap grows by; otherwise a mapping of their own, seen after the run.
  const auto modelBytes = [&workspace] {
    const Model* const model = workspace.parts().model.model();
    return model ? model->allocatedBytes() : 0;
  };
  const size_t keptModelBytes = modelBytes();

  Counter output;
  Status status = Status::kOk;
  const ResourceMeter meter;
  try {
    InputStream in(file);
    OutputStream out(&Counter::write, &output);
    const RunFigures figures = decompress({in, out, workspace});
    status = figures.crcOk ? Status::kOk : Status::kCrcMismatch;
  } catch (const Error& error) {
    status = error.status();
  }
  require(status == Status::kOk || status == Status::kCrcMismatch || isCleanFailure(status),
          "the decoder ended in a status other than a CRC verdict or a refusal of damaged data");
  // A produced byte expands to at most four marked bytes, a marked byte to at most two written
  // ones (a line end with CR LF); a damaged run length may overshoot by less than one run.
  const int64_t produced = codedLength > 0 ? codedLength : 1;
  require(static_cast<int64_t>(output.bytes) <= 8 * (produced + 256),
          "output beyond the bound of the stored length");
  const int memoryIndex = file.size() >= 9 ? (file[8] & 15) : 0;
  meter.check(nominalModelBytes(std::min(memoryIndex, 8)),
              HeapMeter::available() ? keptModelBytes : modelBytes(), file.size() + output.bytes);
}

// ---- The round trip through the C front door ------------------------------------------------

void checkRoundTrip(const uint8_t* data, size_t size) {
  if (size < 2) return;
  const Options picked = optionsFromBytes(data[0], data[1]);
  tavik_options options;
  tavik_options_init(&options);
  options.order = picked.order;
  options.memory_mb = picked.memoryMb;
  options.text_variant = picked.textVariant;
  options.analysis = picked.analysis ? 1 : 0;
  options.rle_threshold = picked.rleThreshold;
  options.interleaved = tavikMode(picked.interleaved);
  options.e8 = tavikMode(picked.e8);
  const uint8_t* const input = data + 2;
  const size_t length = size - 2;

  // A context per model configuration: the order, the memory size and whether the text mode
  // takes the input (the analysis that the compressor makes, made here once more).
  InputStream source({input, length});
  const bool textMode = analyzeInput(source, picked, nullptr).textMode;
  static KeptMemory<Context> contexts;
  tavik_context* const context =
      contexts.forKey(static_cast<uint32_t>(data[1] % 54) << 1 | (textMode ? 1 : 0)).context;
  Collector compressed;
  compressed.bytes.reserve(length + 64);
  Collector restored;
  restored.bytes.reserve(length);
  const ResourceMeter meter;
  const tavik_status packed =
      tavik_context_compress(context, input, length, &options, &Collector::write, &compressed);
  if (packed != TAVIK_OK) finding(tavik_status_text(packed));
  const tavik_status unpacked =
      tavik_context_decompress(context, compressed.bytes.data(), compressed.bytes.size(), nullptr,
                               &Collector::write, &restored);
  if (unpacked != TAVIK_OK) finding(tavik_status_text(unpacked));
  require(restored.bytes.size() == length &&
              std::equal(restored.bytes.begin(), restored.bytes.end(), input),
          "the round trip restored other bytes");
  // The heap only (the front door does not show the model it keeps): a model built for this
  // input where the pools are on the heap, and the compressed bytes, which the context keeps
  // until the header is complete.
  meter.check(nominalModelBytes((picked.memoryMb - 10) / 5) + 2 * length, 0, 4 * length);
}

// ---- The targets ----------------------------------------------------------------------------

namespace {

constexpr FuzzTarget kTargets[] = {
    {"decode", checkDecode},     {"roundtrip", checkRoundTrip}, {"header", checkHeader},
    {"coder", checkRangeCoder},  {"runs", checkRuns},           {"interleaved", checkInterleaved},
    {"sideinfo", checkSideInfo}, {"restore", checkRestore},
    // The block container's reader joins here when the container is part of the library.
};

}  // namespace

std::span<const FuzzTarget> fuzzTargets() { return kTargets; }

const FuzzTarget* findFuzzTarget(const char* name) {
  for (const FuzzTarget& t : kTargets)
    if (std::strcmp(t.name, name) == 0) return &t;
  return nullptr;
}

}  // namespace tavik::testing
