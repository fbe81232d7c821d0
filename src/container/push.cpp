// Pushing bytes through both directions (container/run.h). The encoder is the block container's
// encoder as compressBlocks() drives it. The decoder parses its input as it comes: a block
// container item by item (its header, each member's fields, each member's bytes, the end mark),
// each step once the bytes it needs are there, on a view of the bytes held; the members go to the
// same decoder of members as in decompressAny(). A single stream is restored as its bytes come, by
// the stream's decoder on a worker that takes turns with the pushing thread (stream_worker.h).

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "codec/single_stream.h"
#include "common/byte_stream.h"
#include "common/error.h"
#include "container/container_coding.h"
#include "container/run.h"
#include "container/stream_worker.h"
#include "format/container.h"
#include "format/header.h"
#include "format/letter_set.h"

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

namespace {

// The end mark is shorter than kLongestMemberFields. A member's fields that fail to parse on
// fewer bytes than those may only be cut short, unless the input has ended.

enum class Step {
  kFileStart,  // a file begins: which kind
  kHeader,     // a container's header
  kFields,     // a member's fields, or the end mark
  kBody,       // a member's compressed file and check
  kClosing,    // the container's end mark is read (or a failure found): its members go out
  kStream,     // a single stream, restored as it comes
  kFinished,   // one-file mode: the first file is out
};

}  // namespace

struct PushDecoder::State {
  State(int threadsAsked, uint64_t limit, bool oneFileOnly, RunEvents* runEvents)
      : threads(threadsAsked), memoryLimit(limit), oneFile(oneFileOnly), events(runEvents) {
    if (runEvents) concatenation.emplace(*runEvents);
  }

  RunEvents* fileEvents() { return concatenation ? &*concatenation : nullptr; }

  Status pushSeen(std::span<const uint8_t>& in, std::span<uint8_t>& out, bool end);
  Status push(std::span<const uint8_t>& in, std::span<uint8_t>& out, bool end);
  // Holds input until `want` bytes are there from `at` on (or the input is used up).
  void take(std::span<const uint8_t>& in, size_t want);
  size_t held() const { return buffer.size() - at; }
  std::span<const uint8_t> heldBytes(size_t n) const {
    return std::span<const uint8_t>(buffer).subspan(at, std::min(n, held()));
  }
  void emitOldest();
  void startFile();
  // Serves the stream's decoder until the stream is decoded (true) or it waits for input or
  // for room (false, with the push's status in `status`).
  bool serveStream(std::span<const uint8_t>& in, std::span<uint8_t>& out, bool end, Status& status);
  void endStream();
  // Bytes taken from the caller that may lie beyond the file: those held, but a member's bytes
  // being collected (its length is declared), and those the stream's decoder has not read.
  size_t unused() const {
    const size_t member = step == Step::kBody && !itemReady
                              ? std::min(held(), size_t{item.streamLength} + kMemberCheckSize)
                              : 0;
    return held() - member + (streaming ? worker->unread() : 0);
  }

  const int threads;
  const uint64_t memoryLimit;  // 0: none
  const bool oneFile;          // stop after the first file
  RunEvents* const events;
  std::optional<ConcatenationEvents> concatenation;
  Workspace workspace;
  Workspaces more;

  std::vector<uint8_t> buffer;  // input held, unparsed from `at` on
  size_t at = 0;
  Step step = Step::kFileStart;
  bool first = true;     // the first file: a single stream needs no signature
  int64_t restored = 0;  // bytes handed out or waiting, of all files
  std::optional<ContainerReader> reader;
  std::unique_ptr<MemberDecoder> members;
  bool anyMember = false;
  ContainerItem item;
  bool itemReady = false;                // item is complete and waits for room in the pool
  Status failure = Status::kOk;          // of the container being closed
  PendingBytes pending;                  // restored bytes to hand out
  std::vector<uint8_t> block;            // a member's restored block
  std::unique_ptr<StreamWorker> worker;  // made with the first single stream
  bool streaming = false;                // a single stream is under way on the worker
  StreamWorker::Need workerNeed = StreamWorker::Need::kDone;
  size_t seen = 0;  // one-file mode: bytes at the front of the next push's input held already
};

void PushDecoder::State::take(std::span<const uint8_t>& in, size_t want) {
  if (held() >= want || in.empty()) return;
  if (at != 0 && at >= buffer.size() / 2) {
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(at));
    at = 0;
  }
  const size_t n = std::min(in.size(), want - held());
  buffer.insert(buffer.end(), in.begin(), in.begin() + static_cast<ptrdiff_t>(n));
  in = in.subspan(n);
}

// The oldest member's block goes out; one that failed its checks ends the run, and nothing
// after it is written.
void PushDecoder::State::emitOldest() {
  if (!members->takeOldest(block)) throw Error(Status::kCrcMismatch);
  restored += static_cast<int64_t>(block.size());
  pending.take(block);
}

void PushDecoder::State::startFile() {
  if (concatenation) concatenation->nextFile(restored);
}

bool PushDecoder::State::serveStream(std::span<const uint8_t>& in, std::span<uint8_t>& out,
                                     bool end, Status& status) {
  for (;;) {
    switch (workerNeed) {
      case StreamWorker::Need::kInput: {
        const std::span<uint8_t> room = worker->room();
        std::span<const uint8_t> from;
        if (held() != 0) {
          from = heldBytes(room.size());
          at += from.size();
        } else if (!in.empty()) {
          from = in.first(std::min(in.size(), room.size()));
          in = in.subspan(from.size());
        } else if (!end) {
          status = Status::kOk;
          return false;
        }
        if (!from.empty()) std::memcpy(room.data(), from.data(), from.size());
        workerNeed = worker->give(from.size());
        break;
      }
      case StreamWorker::Need::kOutput: {
        const std::span<const uint8_t> bytes = worker->output();
        const size_t n = std::min(bytes.size(), out.size());
        if (n != 0) std::memcpy(out.data(), bytes.data(), n);
        out = out.subspan(n);
        restored += static_cast<int64_t>(n);
        workerNeed = worker->taken(n);
        // More output may be ready at once: it waits only when the room is full.
        if (workerNeed == StreamWorker::Need::kOutput && out.empty()) {
          status = Status::kPending;
          return false;
        }
        break;
      }
      case StreamWorker::Need::kModelReady:
        concatenation->modelReady(worker->memoryMb());
        workerNeed = worker->answer(true);
        break;
      case StreamWorker::Need::kProgress:
        workerNeed = worker->answer(concatenation->progress(worker->percent(), worker->bytes()));
        break;
      case StreamWorker::Need::kDone: endStream(); return true;
    }
  }
}

// The stream is decoded (its bytes are all out) or failed: what the input read ahead of its
// decoder goes back in front of the held bytes, for the next file.
void PushDecoder::State::endStream() {
  streaming = false;
  std::vector<uint8_t> rest;
  const RunFigures figures = worker->finish(rest);
  if (!figures.crcOk) throw Error(Status::kCrcMismatch);
  rest.insert(rest.end(), buffer.begin() + static_cast<ptrdiff_t>(at), buffer.end());
  buffer = std::move(rest);
  at = 0;
}

// In one-file mode the bytes that the decoder took and has not used count as not consumed, so
// that the push that finishes the file leaves `in` at the first byte after it; the caller gives
// them again, at the front of the next push's input, and they are skipped there.
Status PushDecoder::State::pushSeen(std::span<const uint8_t>& in, std::span<uint8_t>& out,
                                    bool end) {
  if (!oneFile) return push(in, out, end);
  if (step == Step::kFinished) return Status::kOk;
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
  const size_t unusedNow = unused();
  in = in.subspan(seen + (before - fresh.size()) - unusedNow);
  seen = unusedNow;
  return status;
}

Status PushDecoder::State::push(std::span<const uint8_t>& in, std::span<uint8_t>& out, bool end) {
  for (;;) {
    if (!pending.drain(out)) return Status::kPending;
    switch (step) {
      case Step::kFileStart: {
        if (!first && oneFile) {
          step = Step::kFinished;
          break;
        }
        take(in, kContainerSignature.size());
        if (held() < kContainerSignature.size() && !end) return Status::kOk;
        if (held() == 0 && !first) {
          if (events) events->codingDone();
          return Status::kOk;  // the input ends after a complete file
        }
        const std::span<const uint8_t> start = heldBytes(kContainerSignature.size());
        // The first file begins with a signature; after a complete file another must begin.
        if (const Status status = signatureStatus(start); status != Status::kOk)
          throw Error(first ? status : Status::kCorrupt);
        startFile();
        step = isContainer(start) ? Step::kHeader : Step::kStream;
        break;
      }
      case Step::kHeader: {
        take(in, kContainerHeaderSize);
        if (held() < kContainerHeaderSize && !end) return Status::kOk;
        // The extended model's fields follow the header's first part (format/container.h).
        const size_t headerSize = containerHeaderSize(heldBytes(kContainerHeaderSize));
        take(in, headerSize);
        if (held() < headerSize && !end) return Status::kOk;
        InputStream view(heldBytes(headerSize));
        reader.emplace(view);
        if (const Status status = reader->readHeader(); status != Status::kOk) throw Error(status);
        at += headerSize;
        members = std::make_unique<MemberDecoder>(threads, memoryLimit, reader->header(), 0,
                                                  workspace, more, fileEvents());
        anyMember = false;
        step = Step::kFields;
        break;
      }
      case Step::kFields: {
        if (members->oldestFinished()) {
          emitOldest();
          break;
        }
        take(in, kLongestMemberFields);
        InputStream view(heldBytes(kLongestMemberFields));
        reader->setInput(view);
        const Status status = reader->readPrefix(item);
        if (status != Status::kOk) {
          if (held() < kLongestMemberFields && !end) {
            if (in.empty()) return Status::kOk;
            break;
          }
          failure = status;
          step = Step::kClosing;
          break;
        }
        at += static_cast<size_t>(view.position());
        step = item.endMark ? Step::kClosing : Step::kBody;
        break;
      }
      case Step::kBody: {
        if (!itemReady) {
          const size_t need = size_t{item.streamLength} + kMemberCheckSize;
          take(in, need);
          if (held() < need && !end) return Status::kOk;
          InputStream view(heldBytes(need));
          reader->setInput(view);
          if (const Status status = reader->readStreamAndCheck(item); status != Status::kOk) {
            failure = status;
            step = Step::kClosing;
            break;
          }
          at += need;
          itemReady = true;
        }
        if (members->full()) {
          emitOldest();
          break;
        }
        members->submit(std::move(item));
        itemReady = false;
        anyMember = true;
        step = Step::kFields;
        break;
      }
      case Step::kClosing: {
        // The members before a damaged one are written; nothing after it.
        if (members->size() != 0) {
          emitOldest();
          break;
        }
        if (failure != Status::kOk) throw Error(failure);
        if (!anyMember) members->noMembers();
        members.reset();
        reader.reset();
        first = false;
        step = Step::kFileStart;
        break;
      }
      case Step::kStream: {
        if (!streaming) {
          // The header first: one that names no model or mode fails here, as the blocking
          // decoder fails, and the model it names must fit the limit.
          take(in, kMaxHeaderSize);
          if (held() < kMaxHeaderSize && !end) return Status::kOk;
          StoredHeader header;
          size_t size = 0;
          if (const Status status = parseHeader(heldBytes(kMaxHeaderSize), header, size);
              status != Status::kOk)
            throw Error(status);
          checkStreamMemory(heldBytes(kMaxHeaderSize), memoryLimit, 0);
          if (!worker) worker = std::make_unique<StreamWorker>(workspace);
          streaming = true;
          workerNeed = worker->start(concatenation.has_value());
        }
        if (Status status = Status::kOk; !serveStream(in, out, end, status)) return status;
        first = false;
        step = Step::kFileStart;
        break;
      }
      case Step::kFinished:
        if (events) events->codingDone();
        return Status::kOk;
    }
  }
}

PushDecoder::PushDecoder(int threads, uint64_t memoryLimit, RunEvents* events, bool oneFile)
    : state_(std::make_unique<State>(threads, memoryLimit, oneFile, events)) {
  if (!validThreads(threads)) throw Error(Status::kBadOptions);
}

PushDecoder::~PushDecoder() = default;

Status PushDecoder::push(std::span<const uint8_t>& in, std::span<uint8_t>& out, bool end) {
  return state_->pushSeen(in, out, end);
}

bool PushDecoder::finished() const { return state_->step == Step::kFinished; }

}  // namespace tavik
