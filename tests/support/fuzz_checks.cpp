#include "support/fuzz_checks.h"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <optional>
#include <utility>

#include "codec/setup.h"
#include "codec/single_stream.h"
#include "codec/workspace.h"
#include "common/byte_stream.h"
#include "common/crc32.h"
#include "common/error.h"
#include "container/run.h"
#include "format/container.h"
#include "format/header.h"
#include "model/model.h"
#include "support/fuzz_internal.h"
#include "support/memory_run.h"
#include "tavik.h"

namespace tavik::testing {

namespace {

// Memory a run may take beyond its model: stream buffers, the text mode's buffers, the side
// values, and what the check itself collects.
constexpr size_t kHeapAllowance = size_t{2} << 20;

// The most a model of a memory setting (10 + 5 * memoryIndex MB) holds: its pools are sized by
// their capacities, to within a few per cent of the setting in millions of bytes (50.7 million
// at 50 MB), and the setting in MiB bounds them all.
size_t modelBytesBound(int memoryIndex) { return static_cast<size_t>(10 + 5 * memoryIndex) << 20; }

bool timeLimits = false;

// CPU time of this thread in seconds.
double threadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The time a run may take: a fixed part for its set-up, a part for every further model it sets
// up, and a part for every byte it reads or writes. They are about ten times or more what the
// slowest inputs of the kept corpora take with the sanitizers, so only a run that works on
// without producing trips them. (A model of 50 MB set up anew takes about 20 ms there, its
// pools allocated with their shadow; a block container may set one up for every block, when
// the settings of its blocks differ.)
constexpr double kTimeBase = 0.5;
constexpr double kTimePerModel = 0.25;
constexpr double kTimePerByte = 50e-6;

}  // namespace

void finding(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

ResourceMeter::ResourceMeter() : start_(timeLimits ? threadSeconds() : 0) {}

void ResourceMeter::check(size_t memoryBudget, size_t heldBytes, size_t bytesMoved,
                          size_t models) const {
  if (heldBytes + heap_.peakGrowth() > memoryBudget + kHeapAllowance)
    finding("the run took more memory than its budget allows");
  const double allowed = kTimeBase + kTimePerModel * static_cast<double>(models - 1) +
                         kTimePerByte * static_cast<double>(bytesMoved);
  if (timeLimits && threadSeconds() - start_ > allowed)
    finding("the run took longer than its bytes allow");
}

void enableFuzzTimeLimits() { timeLimits = true; }

// ---- The whole decoder ----------------------------------------------------------------------

namespace {

uint32_t readLe32(const Bytes& file, size_t at) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i)
    value |= static_cast<uint32_t>(file[at + static_cast<size_t>(i)]) << (8 * i);
  return value;
}

void writeLe32(Bytes& file, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i)
    file[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

uint32_t limitBlockSize(Bytes& file, size_t at) {
  uint32_t blockSize = readLe32(file, at + 6);
  if (blockSize > kFuzzBlockSizeLimit) {
    blockSize %= kFuzzBlockSizeLimit + 1;
    writeLe32(file, at + 6, blockSize);
  }
  return blockSize;
}

int32_t limitCodedLength(Bytes& file, size_t at) {
  if (file.size() - at < 8) return 0;
  auto codedLength = static_cast<int32_t>(readLe32(file, at + 4));
  if (codedLength > kFuzzCodedLengthLimit) {
    codedLength %= kFuzzCodedLengthLimit + 1;
    writeLe32(file, at + 4, static_cast<uint32_t>(codedLength));
  }
  return codedLength;
}

namespace {

// The most a file may restore. A single stream: a produced byte expands to at most four marked
// bytes, a marked byte to at most two written ones (a line end with CR LF), and a damaged run
// length may overshoot by less than one run. A container of `bytes` bytes: each member holds at
// least 22 bytes and restores at most one block.
uint64_t streamOutputBound(int32_t codedLength) {
  return 8 * (static_cast<uint64_t>(std::max(codedLength, 1)) + 256);
}
uint64_t containerOutputBound(size_t bytes, uint32_t blockSize) {
  return (bytes / 22 + 1) * uint64_t{blockSize};
}

// A block container at the front of `bytes` as its reader reads it: the members read whole,
// and where it ends (after its end mark) when it reads without fault.
struct ContainerWalk {
  size_t members = 0;
  std::optional<size_t> end;
};

ContainerWalk walkContainer(std::span<const uint8_t> bytes) {
  InputStream in(bytes);
  ContainerReader reader(in);
  ContainerWalk walk;
  if (reader.readHeader() != Status::kOk) return walk;
  ContainerItem item;
  while (reader.readItem(item) == Status::kOk) {
    if (item.endMark) {
      walk.end = static_cast<size_t>(in.position());
      break;
    }
    ++walk.members;
  }
  return walk;
}

// What a run restored: its length and its CRC-32, counted as it is written.
struct Digest {
  size_t bytes = 0;
  Crc32 crc;
  static int write(void* user, const void* data, size_t size) {
    auto& d = *static_cast<Digest*>(user);
    d.crc.update({static_cast<const uint8_t*>(data), size});
    d.bytes += size;
    return 0;
  }
};

Digest digestOf(std::span<const uint8_t> bytes) {
  Digest d;
  Digest::write(&d, bytes.data(), bytes.size());
  return d;
}

// The model's configuration of a single stream that begins at `at`: the model byte and the
// text-mode bit.
uint32_t modelKey(const Bytes& file, size_t at) {
  return file.size() - at >= 10 ? static_cast<uint32_t>(file[at + 8] << 1 | file[at + 9] >> 7) : 0;
}

// Workspaces kept from input to input, one per model configuration.
Workspace& keptWorkspace(uint32_t key) {
  static KeptMemory<Workspace> workspaces;
  return workspaces.forKey(key);
}

// The single stream that begins at `at`, decoded on its own as the concatenation's reader does:
// where it ends when it restores what it holds, else nothing.
std::optional<size_t> streamEnd(const Bytes& file, size_t at) {
  Digest output;
  try {
    InputStream in(std::span<const uint8_t>(file).subspan(at));
    OutputStream out(&Digest::write, &output);
    const RunFigures figures = decodeStream({in, out, keptWorkspace(modelKey(file, at))});
    out.close();
    if (figures.crcOk) return at + static_cast<size_t>(in.position());
  } catch (const Error&) {}
  return std::nullopt;
}

// A first file that restored what it holds and is followed by more bytes: the whole input
// through the reader of concatenations, on one or two threads (by the input's length). Its
// fields are cut down file by file, as the first file's were. The run restores the first file's
// bytes again, then what the files after it hold, within their bounds. `models`: those that
// the first file sets up.
void checkConcatenation(Bytes file, size_t firstEnd, uint64_t firstBound, const Digest& first,
                        size_t models) {
  uint64_t bound = firstBound;
  for (size_t at = firstEnd; at < file.size();) {
    const std::span<const uint8_t> rest = std::span<const uint8_t>(file).subspan(at);
    std::optional<size_t> end;
    if (rest.size() >= kContainerHeaderSize && isContainer(rest)) {
      const uint32_t blockSize = limitBlockSize(file, at);
      const ContainerWalk walk = walkContainer(rest);
      if (walk.end) end = at + *walk.end;
      bound += containerOutputBound(walk.end.value_or(rest.size()), blockSize);
      models += walk.members + 1;
    } else if (hasStreamSignature(rest)) {
      bound += streamOutputBound(limitCodedLength(file, at));
      end = streamEnd(file, at);
      ++models;
    }
    if (!end) break;  // the run ends in this file, or refuses it
    at = *end;
  }
  const ResourceMeter meter;
  const DecodeResult result = decompressInMemory(file, 1 + static_cast<int>(file.size() % 2));
  require(result.outcome != Outcome::kFailure || isCleanFailure(result.status),
          "the reader of concatenations ended in a status other than a CRC verdict or a refusal");
  require(result.output.size() >= first.bytes &&
              digestOf(std::span<const uint8_t>(result.output).first(first.bytes)).crc.value() ==
                  first.crc.value(),
          "the concatenation restored its first file otherwise than the file alone");
  require(result.output.size() <= bound, "output beyond the bounds of the concatenated files");
  meter.check(2 * modelBytesBound(8) + 8 * size_t{kFuzzBlockSizeLimit}, 0,
              file.size() + result.output.size(), models);
}

// A block container: its block size is cut down to kFuzzBlockSizeLimit, and its members are
// decoded on one or two threads (by the length of the container).
void checkContainerDecode(Bytes file) {
  const uint32_t blockSize = limitBlockSize(file, 0);
  const ContainerWalk walk = walkContainer(file);
  const size_t end = walk.end.value_or(file.size());
  const std::span<const uint8_t> container = std::span<const uint8_t>(file).first(end);
  // A model for each member read whole, and one for a damaged member the reader stops at.
  const size_t models = walk.members + 1;
  const uint64_t bound = containerOutputBound(container.size(), blockSize);
  DecodeResult result;
  {
    const ResourceMeter meter;
    result = decompressInMemory(container, 1 + static_cast<int>(container.size() % 2));
    require(result.outcome != Outcome::kFailure || isCleanFailure(result.status),
            "the container decoder ended in a status other than a CRC verdict or a refusal");
    require(result.output.size() <= bound, "output beyond the blocks that the container can hold");
    // Two threads, each with a model of at most the largest size, and the blocks in hand.
    meter.check(2 * modelBytesBound(8) + 8 * size_t{kFuzzBlockSizeLimit}, 0,
                container.size() + result.output.size(), models);
  }
  if (result.outcome == Outcome::kCrcOk && end < file.size())
    checkConcatenation(std::move(file), end, bound, digestOf(result.output), models);
}

}  // namespace

void checkDecode(const uint8_t* data, size_t size) {
  Bytes file(data, data + size);
  if (size >= kContainerHeaderSize && isContainer(file)) return checkContainerDecode(std::move(file));
  const int32_t codedLength = limitCodedLength(file, 0);
  Workspace& workspace = keptWorkspace(modelKey(file, 0));

  // The model's pools: on the heap where the heap is counted (the address sanitizer gives every
  // pool an allocation of its own), so that what the run holds is the model kept from earlier
  // inputs and what the heap grows by; otherwise a mapping of their own, seen after the run.
  const auto modelBytes = [&workspace] {
    const Model* const model = workspace.parts().model.model();
    return model ? model->allocatedBytes() : 0;
  };
  const size_t keptModelBytes = modelBytes();

  Digest output;
  Status status = Status::kOk;
  size_t end = file.size();
  const ResourceMeter meter;
  try {
    InputStream in(file);
    OutputStream out(&Digest::write, &output);
    const RunFigures figures = decodeStream({in, out, workspace});
    out.close();
    status = figures.crcOk ? Status::kOk : Status::kCrcMismatch;
    end = static_cast<size_t>(in.position());
  } catch (const Error& error) {
    status = error.status();
  }
  require(status == Status::kOk || status == Status::kCrcMismatch || isCleanFailure(status),
          "the decoder ended in a status other than a CRC verdict or a refusal of damaged data");
  const uint64_t bound = streamOutputBound(codedLength);
  require(output.bytes <= bound, "output beyond the bound of the stored length");
  const int memoryIndex = file.size() >= 9 ? (file[8] & 15) : 0;
  meter.check(modelBytesBound(std::min(memoryIndex, 8)),
              HeapMeter::available() ? keptModelBytes : modelBytes(), file.size() + output.bytes);
  if (status == Status::kOk && end < file.size())
    checkConcatenation(std::move(file), end, bound, output, 1);
}

// ---- The round trip ---------------------------------------------------------------------------

namespace {

// Hands out a buffer front to back (tavik_read_fn): as much as is asked, or pieces of 1 to 7
// bytes.
struct Reader {
  std::span<const uint8_t> bytes;
  bool smallPieces = false;
  size_t calls = 0;
  static ptrdiff_t read(void* user, void* buffer, size_t size) {
    auto& r = *static_cast<Reader*>(user);
    size_t n = std::min(size, r.bytes.size());
    if (r.smallPieces) n = std::min(n, 1 + r.calls++ % 7);
    if (n > 0) std::memcpy(buffer, r.bytes.data(), n);
    r.bytes = r.bytes.subspan(n);
    return static_cast<ptrdiff_t>(n);
  }
};

// A block container written by compressBlocks in small blocks, on a workspace kept per model
// configuration as the contexts are.
tavik_status compressSmallBlocks(uint32_t key, Reader& reader, const Options& options,
                                 const BlockOptions& blocks, Bytes& compressed) {
  static KeptMemory<Workspace> workspaces;
  try {
    InputStream in(&Reader::read, &reader);
    OutputStream out(compressed);
    compressBlocks({in, out, workspaces.forKey(key)}, options, blocks);
    return TAVIK_OK;
  } catch (const Error& error) {
    return static_cast<tavik_status>(error.status());
  }
}

}  // namespace

void checkRoundTrip(const uint8_t* data, size_t size) {
  if (size < 2) return;
  const auto file = static_cast<RoundTripFile>(data[0] / kRoundTripFileStep);
  const bool container = file != RoundTripFile::kSingleStream;
  const size_t prefix = container ? 3 : 2;
  if (size < prefix) return;
  const uint8_t how = container ? data[2] : 0;
  const Options picked = optionsFromBytes(data[0], data[1]);
  tavik_options options = tavikOptionsFromBytes(data[0], data[1]);
  options.threads = how & kRoundTripTwoThreads ? 2 : 1;
  options.utf8_letters = how & kRoundTripLetters ? 1 : 0;
  const uint8_t restoring = how & kRoundTripRestoring;
  const int restoringThreads =
      restoring == kRestoreByContext || restoring == kRestoreByStream ? 1 : 2;
  const uint8_t* const input = data + prefix;
  const size_t length = size - prefix;

  // A context per model configuration: the order, the memory size and whether the text mode
  // takes the input (the analysis that the compressor makes, made here once more).
  InputStream source({input, length});
  const bool textMode = analyzeInput(source, picked, nullptr).textMode;
  static KeptMemory<Context> contexts;
  const uint32_t key = static_cast<uint32_t>(data[1] % 54) << 1 | (textMode ? 1 : 0);
  tavik_context* const context = contexts.forKey(key).context;
  Collector compressed;
  compressed.bytes.reserve(length + 64);
  Collector restored;
  restored.bytes.reserve(length);
  const size_t model = modelBytesBound((picked.memoryMb - 10) / 5);
  std::optional<ResourceMeter> meter(std::in_place);
  Reader reader{{input, length}, restoring == kRestoreInPieces};
  tavik_status packed = TAVIK_OK;
  if (file == RoundTripFile::kSmallBlocks) {
    const uint32_t blockSize =
        std::max(kSmallBlockSizes[how >> 4], static_cast<uint32_t>(length / kMostSmallBlocks + 1));
    const BlockOptions blocks{options.threads, blockSize, options.utf8_letters != 0};
    packed = compressSmallBlocks(key, reader, picked, blocks, compressed.bytes);
  } else if (file == RoundTripFile::kContainer && (how & kRoundTripStreamCompress) != 0) {
    packed = tavik_context_stream_compress(context, &Reader::read, &reader, &options,
                                           &Collector::write, &compressed);
  } else {
    // tavik_context_compress writes a block container with UTF-8 letters only.
    if (container) options.utf8_letters = 1;
    packed =
        tavik_context_compress(context, input, length, &options, &Collector::write, &compressed);
  }
  if (packed != TAVIK_OK) finding(tavik_status_text(packed));
  require(isContainer(compressed.bytes) == container,
          "the compressed file is not of the kind asked for");
  // The heap only (the front door does not show the model it keeps). A single stream: a model
  // built for this input where the pools are on the heap, and the compressed bytes, which the
  // context keeps until the header is complete; its restoring reuses the model. A container,
  // each direction on its own: a model built for each thread (the first thread's in the
  // context or workspace kept for the configuration, when it changes), the blocks in hand, and
  // the compressed bytes, which hold a header and a check for every block; a model may be set
  // up for every block.
  const size_t blocksInHand = 8 * length + 3 * compressed.bytes.size();
  const size_t bytesMoved = length + compressed.bytes.size();
  const size_t models = container ? walkContainer(compressed.bytes).members + 1 : 1;
  if (container) {
    meter->check(static_cast<size_t>(options.threads) * model + blocksInHand, 0, bytesMoved,
                 models);
    meter.emplace();
  }

  tavik_options restoreOptions;
  tavik_options_init(&restoreOptions);
  restoreOptions.threads = restoringThreads;
  tavik_status unpacked = TAVIK_OK;
  if (restoring == kRestoreByContext) {
    unpacked = tavik_context_decompress(context, compressed.bytes.data(), compressed.bytes.size(),
                                        nullptr, &Collector::write, &restored);
  } else {
    Reader packedReader{compressed.bytes, restoring == kRestoreInPieces};
    unpacked = tavik_context_stream_decompress(context, &Reader::read, &packedReader,
                                               &restoreOptions, &Collector::write, &restored);
  }
  if (unpacked != TAVIK_OK) finding(tavik_status_text(unpacked));
  require(restored.bytes.size() == length &&
              std::equal(restored.bytes.begin(), restored.bytes.end(), input),
          "the round trip restored other bytes");
  if (container)
    meter->check(static_cast<size_t>(restoringThreads) * model + blocksInHand, 0, bytesMoved,
                 models);
  else
    meter->check(model + 2 * length, 0, 4 * length);
}

// ---- The targets ----------------------------------------------------------------------------

namespace {

constexpr FuzzTarget kTargets[] = {
    {"decode", checkDecode},
    {"roundtrip", checkRoundTrip},
    {"header", checkHeader},
    {"coder", checkRangeCoder},
    {"runs", checkRuns},
    {"interleaved", checkInterleaved},
    {"sideinfo", checkSideInfo},
    {"restore", checkRestore},
    {"pushdecode", checkPushDecode},
    {"pushencode", checkPushEncode},
    {"buffers", checkBuffers},
    {"info", checkInfo},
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
