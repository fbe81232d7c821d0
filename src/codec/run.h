#pragma once
// The library's C++ interface to one single stream: one compression or decompression run over
// byte streams. The block container (container/run.h) codes its blocks through it.
//
// A run prints nothing, reads no clock and never waits: it tells its caller what happens
// through RunEvents. It throws Error when it cannot finish (and std::bad_alloc when a buffer
// other than the model's cannot be had); the streams keep what was written until then.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "codec/options.h"
#include "common/byte_stream.h"
#include "common/error.h"
#include "format/stream_settings.h"

namespace tavik {

// What the file analysis of a compression run finds: first, for smart e8 coding, whether the
// input is an executable (only reported when it is), then whether it is a text.
enum class Finding { kExecutable, kEnglishText, kRussianText, kNotText };

// A block of a block container opens: what the file analysis found for it and its model's
// memory, or a block stored as it is (no model is built for it).
struct BlockOpening {
  uint32_t index = 0;  // of the block in its container, from 0
  std::vector<Finding> findings;
  int memoryMb = 0;  // 0: a stored block
};

// A run's reports, in the order they come, all from the thread of the run.
class RunEvents {
 public:
  virtual void analysis(Finding) {}
  // The model is set up; coding starts.
  virtual void modelReady(int /*memoryMb*/) {}
  // A block container's: its blocks open in input order, before the progress of the run (which
  // begins with the first block's opening). Unless taken here, the first block speaks as a
  // single stream does: its findings, then its model line, which for a stored block that is
  // restored names the default model; a block stored without a try at coding it reports no
  // opening (nor the run any progress, when it is the first).
  virtual void blockOpened(const BlockOpening& block) {
    if (block.index != 0) return;
    for (const Finding finding : block.findings) analysis(finding);
    modelReady(block.memoryMb != 0 ? block.memoryMb : Options{}.memoryMb);
  }
  // How far the run is: `percent` is the share of the data coded so far (the compressor reports
  // after its first byte and after every 16384 more, the decompressor after every 16384th byte
  // it produces; a block container whenever the whole percentage changes), or -1 for a block
  // container whose total length is not known (read from a pipe), which reports whenever
  // another MiB is done. `bytes` counts the original bytes coded or restored so far (in a
  // concatenation, over all its files). Returning false stops the run: it ends with an Error
  // (kCancelled) at that point, with what was written so far.
  virtual bool progress(double /*percent*/, int64_t /*bytes*/) { return true; }
  // The last byte is coded; the output is finished after this (flush, header, close).
  virtual void codingDone() {}

 protected:
  ~RunEvents() = default;
};

// The figures of a finished run.
struct RunFigures {
  int64_t inputLength = 0;   // the input: the original, or the compressed file when decoding
  int64_t outputLength = 0;  // the output: the compressed file, or the restored bytes
  bool crcOk = true;         // decoding: the restored bytes' CRC equals the stored one
  int lettersMapped = 0;     // block container with utf8Letters: the distinct letters coded as
                             // single bytes, over all blocks
};

// What the stages coded, for tests that look into the coded structure. Both directions fill
// it the same way, so a compressor's and a decompressor's record of one file must be equal.
struct PipelineStats {
  std::vector<int> byteRuns;   // every byte-run length coded, in coding order
  std::vector<int> deltaRuns;  // every delta-run length coded
  int32_t predictedHits = 0;
  int32_t predictedMisses = 0;
  int32_t interleavedOffAt = 0;  // byte count at which smart interleaved coding went off
  int32_t e8Operands = 0;        // operands converted after an 0xE8
  int32_t e8CutOperand = 0;      // bytes of an operand cut off by the end of the data

  bool operator==(const PipelineStats&) const = default;
};

// The memory a run borrows, kept between the runs of one caller: the model, and the buffers
// whose contents need no start values. A run on a used workspace gives exactly the bytes of a
// run on a fresh one. One workspace serves one run at a time.
class Workspace {
 public:
  Workspace();
  ~Workspace();
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  struct Parts;
  Parts& parts() { return *parts_; }

 private:
  std::unique_ptr<Parts> parts_;
};

struct RunContext {
  InputStream& input;
  OutputStream& output;
  Workspace& workspace;
  RunEvents* events = nullptr;     // optional
  PipelineStats* stats = nullptr;  // optional
  // Decoding: the extended model that the container names for the stream, or none.
  ModelChoice model{};
};

// Compresses the whole input into the output (header and coded stream). Options outside their
// ranges are an Error (kBadOptions), and so is an input of unknown length (compressBlocks()
// takes it). With the extended model (extendedModel(options)) the stream is one that only a
// container's member holds: its decoding needs the model the container names (RunContext). A file
// whose length changes while it is read is an Error (kInputChanged): the stream rests on the length
// measured at the start.
RunFigures compress(const RunContext& run, const Options& options);
// Restores the input of one single-stream file; bytes after its stream are not looked at (but
// count in the input's length).
RunFigures decompress(const RunContext& run);

}  // namespace tavik
