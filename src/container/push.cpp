// Pushing bytes through both directions (container/run.h). The encoder is the block container's
// encoder as compressBlocks() drives it; the decoder is the reader of sequences of files
// (SequenceDecoder, sequence_decoder.cpp) as decompressAny() drives it, with the caller's
// buffers for output.

#include <memory>
#include <span>

#include "common/error.h"
#include "container/container_coding.h"
#include "container/run.h"
#include "format/container.h"

namespace tavik {

// ---- Encoder ----------------------------------------------------------------------------------

struct PushEncoder::State {
  State(const Options& options, const BlockOptions& blocks, RunEvents* events)
      : encoder(options, blocks, kUnknownTotal, workspace, events) {}

  Workspace workspace;
  ContainerEncoder encoder;
};

PushEncoder::PushEncoder(const Options& options, const BlockOptions& blocks, RunEvents* events)
    : state_(std::make_unique<State>(options, blocks, events)) {}

PushEncoder::~PushEncoder() = default;

Status PushEncoder::push(std::span<const uint8_t>& in, std::span<uint8_t>& out, bool end) {
  return state_->encoder.push(in, out, end);
}

Status PushEncoder::flush(std::span<uint8_t>& out) { return state_->encoder.flush(out); }

// ---- Decoder ----------------------------------------------------------------------------------

struct PushDecoder::State {
  State(int threads, uint64_t limit, bool oneFileOnly, RunEvents* events)
      : oneFile(oneFileOnly),
        files({threads, limit, FirstFile::kSigned, InputStream::kUnknownLength, oneFileOnly},
              workspace, events, nullptr) {}

  Status push(std::span<const uint8_t>& in, std::span<uint8_t>& out, bool end);
  Status pushSeen(std::span<const uint8_t>& in, std::span<uint8_t>& out, bool end);

  const bool oneFile;
  Workspace workspace;
  SequenceDecoder files;
  size_t seen = 0;  // one-file mode: bytes at the front of the next push's input held already
};

// A file that failed its check ends the push with the status of the failed check.
Status PushDecoder::State::push(std::span<const uint8_t>& in, std::span<uint8_t>& out, bool end) {
  const Status status = files.push(in, out, end);
  if (files.damaged()) throw Error(Status::kCrcMismatch);
  return status;
}

// In one-file mode the bytes that the decoder took and has not used count as not consumed, so
// that the push that finishes the file leaves `in` at the first byte after it; the caller gives
// them again, at the front of the next push's input, and they are skipped there.
Status PushDecoder::State::pushSeen(std::span<const uint8_t>& in, std::span<uint8_t>& out,
                                    bool end) {
  if (!oneFile) return push(in, out, end);
  if (files.finished()) return Status::kOk;
  if (in.size() < seen) throw Error(Status::kBadOptions);
  std::span<const uint8_t> fresh = in.subspan(seen);
  const size_t before = fresh.size();
  Status status = Status::kOk;
  try {
    status = push(fresh, out, end);
  } catch (...) {
    in = in.subspan(seen + (before - fresh.size()));
    seen = 0;
    throw;
  }
  const size_t unusedNow = files.unused();
  in = in.subspan(seen + (before - fresh.size()) - unusedNow);
  seen = unusedNow;
  return status;
}

PushDecoder::PushDecoder(int threads, uint64_t memoryLimit, RunEvents* events, bool oneFile)
    : state_(std::make_unique<State>(threads, memoryLimit, oneFile, events)) {
  if (!validThreads(threads)) throw Error(Status::kBadOptions);
}

PushDecoder::~PushDecoder() = default;

Status PushDecoder::push(std::span<const uint8_t>& in, std::span<uint8_t>& out, bool end) {
  return state_->pushSeen(in, out, end);
}

bool PushDecoder::finished() const { return state_->files.finished(); }

}  // namespace tavik
