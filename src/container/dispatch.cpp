// The blocking runs over byte streams: compression into the kind of file the choice names, the
// container's encoder driven over streams, and the reader of concatenations of either kind.

#include <algorithm>
#include <optional>
#include <vector>

#include "codec/setup.h"
#include "codec/single_stream.h"
#include "common/error.h"
#include "common/processors.h"
#include "container/container_coding.h"
#include "container/run.h"
#include "format/container.h"
#include "format/header.h"

namespace tavik {

static_assert(static_cast<uint32_t>(kMaxBlockMb) << 20 == kMaxBlockSize);

int threadCount(int threads) {
  if (threads > 0) return threads;
  return std::min(processorCount(), kMaxThreads);
}

RunFigures compressAny(const RunContext& run, const Options& options, const BlockOptions& blocks,
                       bool outputSeeks) {
  // Only a container names the extended model.
  if (extendedModel(options) || writesContainer(blocks, run.input.length(), outputSeeks))
    return compressBlocks(run, options, blocks);
  return compress(run, options);
}

RunFigures compressBlocks(const RunContext& run, const Options& options,
                          const BlockOptions& blocks) {
  const int64_t knownLength = run.input.length();
  ContainerEncoder encoder(options, blocks,
                           knownLength == InputStream::kUnknownLength
                               ? kUnknownTotal
                               : static_cast<uint64_t>(knownLength),
                           run.workspace, run.events);
  std::vector<uint8_t> buffer(kStreamBufferSize);
  for (bool end = false;;) {
    const std::span<const uint8_t> available =
        end ? std::span<const uint8_t>{} : run.input.available();
    if (available.empty() && !end) {
      end = true;
      // A file that changed its length while it was read leaves bytes out.
      if (run.input.lengthChanged()) throw Error(Status::kInputChanged);
    }
    std::span<const uint8_t> in = available;
    std::span<uint8_t> out(buffer);
    const Status status = encoder.push(in, out, end);
    run.input.consume(available.size() - in.size());
    run.output.write(std::span<const uint8_t>(buffer).first(buffer.size() - out.size()));
    if (end && status == Status::kOk) break;
  }
  run.input.close();
  run.output.close();
  RunFigures figures;
  figures.inputLength = static_cast<int64_t>(encoder.total());
  figures.outputLength = encoder.written();
  figures.lettersMapped = encoder.lettersMapped();
  return figures;
}

namespace {

// The compressed bytes from the input's read position to its end, or 0 when its length is not
// known.
uint64_t bytesLeft(InputStream& input) {
  if (input.length() == InputStream::kUnknownLength) return 0;
  return static_cast<uint64_t>(std::max<int64_t>(input.length() - input.position(), 1));
}

// Restores the block container at the input's read position, up to its end mark, on the
// threads that fit `memoryLimit` (limits.h). Closes neither stream; the figures hold the
// restored length and whether every block passed its checks.
RunFigures decodeContainer(const RunContext& run, int threads, uint64_t memoryLimit,
                           Workspaces& more) {
  ContainerReader reader(run.input);
  if (const Status status = reader.readHeader(); status != Status::kOk) throw Error(status);
  MemberDecoder members(threads, memoryLimit, reader.header(), bytesLeft(run.input), run.workspace,
                        more, run.events);
  RunFigures figures;
  std::vector<uint8_t> block;
  // Writes the oldest member's block; false when it failed its checks.
  const auto writeOldest = [&] {
    if (!members.takeOldest(block)) return false;
    run.output.write(block);
    figures.outputLength += static_cast<int64_t>(block.size());
    return true;
  };

  Status failure = Status::kOk;
  bool intact = true;
  bool anyMember = false;
  ContainerItem item;
  while (intact) {
    failure = reader.readItem(item);
    if (failure != Status::kOk || item.endMark) break;
    while (intact && members.full()) intact = writeOldest();
    if (!intact) break;
    members.submit(std::move(item));
    anyMember = true;
  }
  // The members before a damaged one are written; nothing after it.
  while (intact && members.size() != 0) intact = writeOldest();
  if (!intact) {
    figures.crcOk = false;
  } else if (failure != Status::kOk) {
    throw Error(failure);
  } else if (!anyMember) {
    members.noMembers();
  }
  return figures;
}

}  // namespace

RunFigures decompressAny(const RunContext& run, int threads, uint64_t memoryLimit,
                         FirstFile firstFile) {
  if (firstFile == FirstFile::kSigned) {
    if (const Status status = signatureStatus(run.input.peek(kContainerSignature.size()));
        status != Status::kOk)
      throw Error(status);
  }
  std::optional<ConcatenationEvents> events;
  if (run.events) events.emplace(*run.events, &run.input);
  const RunContext file{run.input, run.output, run.workspace, events ? &*events : nullptr,
                        run.stats};
  Workspaces more;
  RunFigures figures;
  // The first file is read as it always was: a single stream needs no signature, and an input
  // that begins with one and is longer than one stream can be is refused (kTooLarge). After
  // it, each file must begin with one of the two signatures.
  for (bool first = true;; first = false) {
    if (events) events->nextFile(figures.outputLength);
    RunFigures restored;
    if (isBlockContainer(run.input)) {
      restored = decodeContainer(file, threads, memoryLimit, more);
    } else if (first || hasStreamSignature(run.input.peek(sizeof kStreamSignature))) {
      if (first && run.input.length() != InputStream::kUnknownLength) checkedInputLength(run.input);
      checkStreamMemory(run.input.peek(kMaxHeaderSize), memoryLimit, 0);
      restored = decodeStream(file);
    } else {
      throw Error(Status::kCorrupt);
    }
    figures.outputLength += restored.outputLength;
    // Nothing after a file that failed its check is written.
    if (!restored.crcOk) {
      figures.crcOk = false;
      break;
    }
    if (run.input.peek(1).empty()) break;
  }
  if (run.events) run.events->codingDone();
  // The whole input: after a failed check, as far as it was read.
  figures.inputLength =
      run.input.length() != InputStream::kUnknownLength ? run.input.length() : run.input.position();
  run.input.close();
  run.output.close();
  return figures;
}

}  // namespace tavik
