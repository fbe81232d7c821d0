// Pushing bytes through both directions (run.h). The encoder is the block container's encoder
// as compressBlocks() drives it. The decoder parses its input as it comes: a block container
// item by item (its header, each member's fields, each member's bytes, the end mark), each step
// once the bytes it needs are there, on a view of the bytes held; the members go to the same
// decoder of members as in decompressAny(). A single stream is held until the end.

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "common/byte_stream.h"
#include "common/error.h"
#include "format/container.h"
#include "format/header.h"
#include "format/letter_set.h"
#include "pipeline/container_coding.h"
#include "pipeline/run.h"
#include "pipeline/single_stream.h"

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

// ---- Decoder ----------------------------------------------------------------------------------

namespace {

// The longest fields before a member's compressed file: the prefix, the member features and the
// longest letter set. The end mark is shorter. A member's fields that fail to parse on fewer
// bytes than this may only be cut short, unless the input has ended.
constexpr size_t kMaxMemberFields = kMemberPrefixSize + 1 + kMaxLetterSetBytes;

enum class Step {
  kFileStart,  // a file begins: which kind
  kHeader,     // a container's header
  kFields,     // a member's fields, or the end mark
  kBody,       // a member's compressed file and check
  kClosing,    // the container's end mark is read (or a failure found): its members go out
  kStream,     // a single stream, held until the end
};

}  // namespace

struct PushDecoder::State {
  State(int threadsAsked, uint64_t limit, RunEvents* runEvents)
      : threads(threadsAsked), memoryLimit(limit), events(runEvents) {
    if (runEvents) concatenation.emplace(*runEvents);
  }

  RunEvents* fileEvents() { return concatenation ? &*concatenation : nullptr; }

  Status push(std::span<const uint8_t>& in, std::span<uint8_t>& out, bool end);
  // Holds input until `want` bytes are there from `at` on (or the input is used up).
  void take(std::span<const uint8_t>& in, size_t want);
  size_t held() const { return buffer.size() - at; }
  std::span<const uint8_t> heldBytes(size_t n) const {
    return std::span<const uint8_t>(buffer).subspan(at, std::min(n, held()));
  }
  void emitOldest();
  void startFile();
  void decodeStreamHeld();

  const int threads;
  const uint64_t memoryLimit;  // 0: none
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
  bool itemReady = false;        // item is complete and waits for room in the pool
  Status failure = Status::kOk;  // of the container being closed
  PendingBytes pending;          // restored bytes to hand out
  std::vector<uint8_t> block;    // a member's restored block
  Status ending = Status::kOk;   // once `pending` is out: the run ends with this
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

// A single-stream file from the held bytes on: it is decoded whole, and its restored bytes go
// out after it (those restored before damage too, as the blocking decoder writes them).
void PushDecoder::State::decodeStreamHeld() {
  InputStream view(heldBytes(held()));
  std::vector<uint8_t> bytes;
  RunFigures figures;
  {
    OutputStream sink(bytes);
    try {
      figures = decodeStream({view, sink, workspace, fileEvents()});
      sink.close();
    } catch (const Error& error) {
      if (error.status() == Status::kCancelled) throw;
      ending = error.status();
      sink.flush();  // what was restored before the damage
    }
  }
  at += static_cast<size_t>(view.position());
  restored += static_cast<int64_t>(bytes.size());
  pending.take(bytes);
  if (ending == Status::kOk && !figures.crcOk) ending = Status::kCrcMismatch;
}

Status PushDecoder::State::push(std::span<const uint8_t>& in, std::span<uint8_t>& out, bool end) {
  for (;;) {
    if (!pending.drain(out)) return Status::kPending;
    if (ending != Status::kOk) throw Error(ending);
    switch (step) {
      case Step::kFileStart: {
        take(in, kContainerSignature.size());
        if (held() < kContainerSignature.size() && !end) return Status::kOk;
        if (held() == 0 && !first) {
          if (events) events->codingDone();
          return Status::kOk;  // the input ends after a complete file
        }
        const std::span<const uint8_t> start = heldBytes(kContainerSignature.size());
        startFile();
        if (isContainer(start)) {
          step = Step::kHeader;
        } else if (first || hasStreamSignature(start)) {
          step = Step::kStream;
        } else {
          throw Error(Status::kCorrupt);  // after a complete file, another must begin
        }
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
        take(in, kMaxMemberFields);
        InputStream view(heldBytes(kMaxMemberFields));
        reader->setInput(view);
        const Status status = reader->readPrefix(item);
        if (status != Status::kOk) {
          if (held() < kMaxMemberFields && !end) {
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
          const size_t need = size_t{item.streamLength} + 4;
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
        take(in, SIZE_MAX);
        // As decompressAny() refuses a first file that is no container and longer than a
        // stream can be.
        if (first && held() > static_cast<size_t>(kMaxInputLength)) throw Error(Status::kTooLarge);
        checkStreamMemory(heldBytes(kMaxHeaderSize), memoryLimit, held());
        if (!end) return Status::kOk;
        decodeStreamHeld();
        first = false;
        step = Step::kFileStart;
        break;
      }
    }
  }
}

PushDecoder::PushDecoder(int threads, uint64_t memoryLimit, RunEvents* events)
    : state_(std::make_unique<State>(threads, memoryLimit, events)) {
  if (threads < 0 || threads > kMaxThreads) throw Error(Status::kBadOptions);
}

PushDecoder::~PushDecoder() = default;

Status PushDecoder::push(std::span<const uint8_t>& in, std::span<uint8_t>& out, bool end) {
  return state_->push(in, out, end);
}

}  // namespace tavik
