// The blocking runs over byte streams: compression into the kind of file the choice names, and
// the container's encoder and the reader of sequences of files (SequenceDecoder), each driven by
// a loop that reads the input stream and writes the output stream.

#include <algorithm>
#include <span>
#include <vector>

#include "codec/options.h"
#include "common/error.h"
#include "common/processors.h"
#include "container/container_coding.h"
#include "container/run.h"
#include "format/container.h"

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

RunFigures decompressAny(const RunContext& run, int threads, uint64_t memoryLimit,
                         FirstFile firstFile) {
  const int64_t length = run.input.length();
  const int64_t start = run.input.position();
  const SequenceRules rules{threads, memoryLimit, firstFile,
                            length == InputStream::kUnknownLength ? length : length - start, false};
  SequenceDecoder files(rules, run.workspace, run.events, &run.output);
  for (;;) {
    const std::span<const uint8_t> available = run.input.available();
    const bool end = available.empty();
    std::span<const uint8_t> in = available;
    std::span<uint8_t> out;
    const Status status = files.push(in, out, end);
    run.input.consume(available.size() - in.size());
    if (files.streamReady())
      files.decodeStream(run.input, run.stats);
    else if (end && status == Status::kOk)
      break;
    if (files.damaged()) break;  // nothing after it is read
  }
  RunFigures figures;
  figures.outputLength = files.restored();
  figures.crcOk = !files.damaged();
  // The whole input: after a failed check, as far as it was read.
  figures.inputLength = length != InputStream::kUnknownLength ? length : start + files.position();
  run.input.close();
  run.output.close();
  return figures;
}

}  // namespace tavik
