// The reader of a sequence of compressed files (container_coding.h), for the blocking and the push
// decoders alike. It parses its input as it comes: a block container item by item (its header,
// each member's fields, each member's bytes, the end mark), each step once the bytes it needs
// are there, on a view of the bytes held; the members go to the decoder of members
// (member_decoder.cpp). A single stream is restored as its bytes come, by the stream's decoder on
// a worker that takes turns with the pushing thread (stream_worker.h), or in a blocking run on
// the caller's thread, reading the run's input after the bytes held.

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

namespace tavik {

Status nextFile(std::span<const uint8_t> start, bool first, FirstFile rule, int64_t inputLength,
                FileKind& kind) {
  if (!first && start.empty()) {
    kind = FileKind::kEnded;
    return Status::kOk;
  }
  if (isContainer(start)) {
    kind = FileKind::kContainer;
    return Status::kOk;
  }
  // A first file taken as any stream needs no signature: the stream's reader skips it unread.
  if (!first || rule == FirstFile::kSigned) {
    if (const Status status = signatureStatus(start); status != Status::kOk)
      return first ? status : Status::kCorrupt;
  }
  if (first && inputLength > kMaxInputLength) return Status::kTooLarge;
  kind = FileKind::kStream;
  return Status::kOk;
}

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
  kDamaged,    // a file failed its check: the run has ended
};

// The events of the files of a sequence, passed on as those of one run: the model line once
// (the first file's; the block openings of the first file, when it is a container), the clock
// stopped once, and the bytes done counted over all files. The first file's percentages are its
// own, as a run of that file alone reports them; from the second file on, a run reports the
// whole: the share of the input read so far, whenever its whole percentage changes, or where
// the input's length is not known (a pipe, pushed bytes), -1 whenever another MiB is done. So a
// run of many small files reports at most about a hundred times more, not once or more per
// file. (A report that is not passed on cannot stop the run; the next one can.)
class SequenceEvents final : public RunEvents {
 public:
  SequenceEvents(RunEvents& run, const SequenceDecoder::State& files) : run_(run), files_(files) {}

  void nextFile(int64_t bytesBefore) {
    bytesBefore_ = bytesBefore;
    ++fileCount_;
  }

  void modelReady(int memoryMb) override {
    if (modelReported_) return;
    modelReported_ = true;
    run_.modelReady(memoryMb);
  }
  // The blocks of the container whose first block gave the model line are passed on.
  void blockOpened(const BlockOpening& block) override {
    if (block.index == 0) {
      passing_ = !modelReported_;
      modelReported_ = true;
    }
    if (passing_) run_.blockOpened(block);
  }
  bool progress(double percent, int64_t bytes) override;

 private:
  RunEvents& run_;
  const SequenceDecoder::State& files_;
  int64_t bytesBefore_ = 0;
  int fileCount_ = 0;
  int64_t lastReported_ = -1;  // the whole percentage or MiB count last passed on
  bool modelReported_ = false;
  bool passing_ = false;  // the openings of the current container are passed on
};

}  // namespace

struct SequenceDecoder::State {
  State(const SequenceRules& r, Workspace& space, RunEvents* runEvents, OutputStream* out)
      : rules(r), workspace(space), events(runEvents), sink(out) {
    if (runEvents) concatenation.emplace(*runEvents, *this);
  }

  RunEvents* fileEvents() { return concatenation ? &*concatenation : nullptr; }

  Status push(std::span<const uint8_t>& in, std::span<uint8_t>& out, bool end);
  // Holds input until `want` bytes are there from `at` on (or the input is used up).
  void take(std::span<const uint8_t>& in, size_t want);
  void collectStream(std::span<const uint8_t>& in);
  size_t held() const { return buffer.size() - at; }
  std::span<const uint8_t> heldBytes(size_t n) const {
    return std::span<const uint8_t>(buffer).subspan(at, std::min(n, held()));
  }
  void emitOldest();
  void damage();
  // Serves the stream's decoder until the stream is decoded (true) or it waits for input or
  // for room (false, with the push's status in `status`).
  bool serveStream(std::span<const uint8_t>& in, std::span<uint8_t>& out, bool end, Status& status);
  void decodeStreamFrom(InputStream& input, PipelineStats* stats);
  static ptrdiff_t readStream(void* self, void* buffer, size_t size);
  void endStream(const RunFigures& figures, std::vector<uint8_t>& rest);
  // Bytes given to the stream's decoder that it has not read yet.
  size_t streamUnread() const {
    if (streaming) return worker->unread();
    if (streamInput) return static_cast<size_t>(streamGiven - streamInput->position());
    return 0;
  }
  int64_t position() const { return taken - static_cast<int64_t>(held() + streamUnread()); }
  // Bytes taken from the caller that may lie beyond the file: those held, but those of a member
  // being collected (its length is declared), and those the stream's decoder has not read.
  size_t unused() const {
    const size_t member =
        step == Step::kBody && !itemReady
            ? std::min(held(), item.streamLength - item.stream.size() + kMemberCheckSize)
            : 0;
    return held() - member + streamUnread();
  }

  const SequenceRules rules;
  Workspace& workspace;
  RunEvents* const events;
  OutputStream* const sink;
  std::optional<SequenceEvents> concatenation;
  Workspaces more;

  std::vector<uint8_t> buffer;  // input held, unparsed from `at` on
  size_t at = 0;
  int64_t taken = 0;  // bytes taken from the caller's input, ever
  Step step = Step::kFileStart;
  bool first = true;     // the first file: FirstFile applies
  int64_t restored = 0;  // bytes written, handed out or waiting, of all files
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
  // With a sink: the stream whose header is checked waits for decodeStream(); the input of
  // the one being decoded, and the bytes given to it.
  bool streamReady = false;
  InputStream* source = nullptr;
  InputStream* streamInput = nullptr;
  int64_t streamGiven = 0;
};

bool SequenceEvents::progress(double percent, int64_t bytes) {
  const int64_t done = bytesBefore_ + bytes;
  if (fileCount_ <= 1) return run_.progress(percent, done);
  const int64_t total = files_.rules.inputLength;
  if (total > 0) {
    const int64_t whole = static_cast<int64_t>(100.0 * static_cast<double>(files_.position()) /
                                               static_cast<double>(total));
    if (whole == lastReported_) return true;
    lastReported_ = whole;
    return run_.progress(static_cast<double>(whole), done);
  }
  if ((done >> 20) == lastReported_) return true;
  lastReported_ = done >> 20;
  return run_.progress(-1, done);
}

// Moves the next bytes of the member's compressed file, the held ones first, into the item.
void SequenceDecoder::State::collectStream(std::span<const uint8_t>& in) {
  const size_t fromHeld = std::min(held(), item.streamLength - item.stream.size());
  const std::span<const uint8_t> bytes = heldBytes(fromHeld);
  item.stream.insert(item.stream.end(), bytes.begin(), bytes.end());
  at += fromHeld;
  const size_t fromIn = std::min(in.size(), item.streamLength - item.stream.size());
  item.stream.insert(item.stream.end(), in.begin(), in.begin() + static_cast<ptrdiff_t>(fromIn));
  in = in.subspan(fromIn);
  taken += static_cast<int64_t>(fromIn);
}

void SequenceDecoder::State::take(std::span<const uint8_t>& in, size_t want) {
  if (held() >= want || in.empty()) return;
  if (at != 0 && at >= buffer.size() / 2) {
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(at));
    at = 0;
  }
  const size_t n = std::min(in.size(), want - held());
  buffer.insert(buffer.end(), in.begin(), in.begin() + static_cast<ptrdiff_t>(n));
  in = in.subspan(n);
  taken += static_cast<int64_t>(n);
}

// The oldest member's block goes out; one that failed its checks is damage.
void SequenceDecoder::State::emitOldest() {
  if (!members->takeOldest(block)) {
    damage();
    return;
  }
  restored += static_cast<int64_t>(block.size());
  if (sink)
    sink->write(block);
  else
    pending.take(block);
}

// Nothing after a file that failed its check is read: the members in hand are dropped, and the
// run has ended.
void SequenceDecoder::State::damage() {
  members.reset();
  reader.reset();
  step = Step::kDamaged;
  if (events) events->codingDone();
}

bool SequenceDecoder::State::serveStream(std::span<const uint8_t>& in, std::span<uint8_t>& out,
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
          taken += static_cast<int64_t>(from.size());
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
      case StreamWorker::Need::kDone: {
        streaming = false;
        std::vector<uint8_t> rest;
        const RunFigures figures = worker->finish(rest);
        endStream(figures, rest);
        return true;
      }
    }
  }
}

// A blocking run's stream, on the caller's thread: its decoder reads the held bytes, then the
// run's input, and writes to the sink.
void SequenceDecoder::State::decodeStreamFrom(InputStream& input, PipelineStats* stats) {
  streamReady = false;
  source = &input;
  streamGiven = 0;
  InputStream streamIn(&State::readStream, this);
  streamInput = &streamIn;
  RunFigures figures;
  try {
    figures = tavik::decodeStream({streamIn, *sink, workspace, fileEvents(), stats});
  } catch (...) {
    streamInput = nullptr;
    throw;
  }
  std::vector<uint8_t> rest;
  if (streamGiven > streamIn.position()) {
    const std::span<const uint8_t> ahead = streamIn.available();
    rest.assign(ahead.begin(), ahead.end());
  }
  streamInput = nullptr;
  endStream(figures, rest);
}

ptrdiff_t SequenceDecoder::State::readStream(void* self, void* buffer, size_t size) {
  State& state = *static_cast<State*>(self);
  std::span<const uint8_t> from = state.heldBytes(size);
  if (!from.empty()) {
    state.at += from.size();
  } else {
    from = state.source->available();
    from = from.first(std::min(from.size(), size));
    state.source->consume(from.size());
    state.taken += static_cast<int64_t>(from.size());
  }
  if (!from.empty()) std::memcpy(buffer, from.data(), from.size());
  state.streamGiven += static_cast<int64_t>(from.size());
  return static_cast<ptrdiff_t>(from.size());
}

// The stream is decoded (its bytes are all out) or failed: what the input read ahead of its
// decoder (`rest`) goes back in front of the held bytes, for the next file.
void SequenceDecoder::State::endStream(const RunFigures& figures, std::vector<uint8_t>& rest) {
  rest.insert(rest.end(), buffer.begin() + static_cast<ptrdiff_t>(at), buffer.end());
  buffer = std::move(rest);
  at = 0;
  if (sink) restored += figures.outputLength;
  if (!figures.crcOk) {
    damage();
    return;
  }
  first = false;
  step = Step::kFileStart;
}

Status SequenceDecoder::State::push(std::span<const uint8_t>& in, std::span<uint8_t>& out,
                                    bool end) {
  for (;;) {
    if (!pending.drain(out)) return Status::kPending;
    switch (step) {
      case Step::kFileStart: {
        if (!first && rules.oneFile) {
          step = Step::kFinished;
          break;
        }
        take(in, kContainerSignature.size());
        if (held() < kContainerSignature.size() && !end) return Status::kOk;
        FileKind kind = FileKind::kEnded;
        if (const Status status = nextFile(heldBytes(kContainerSignature.size()), first,
                                           rules.firstFile, rules.inputLength, kind);
            status != Status::kOk)
          throw Error(status);
        if (kind == FileKind::kEnded) {
          if (events) events->codingDone();
          return Status::kOk;  // the input ends after a complete file
        }
        if (concatenation) concatenation->nextFile(restored);
        step = kind == FileKind::kContainer ? Step::kHeader : Step::kStream;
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
        // The threads are planned with the compressed bytes left, where known.
        const uint64_t left =
            rules.inputLength == InputStream::kUnknownLength
                ? 0
                : static_cast<uint64_t>(std::max<int64_t>(rules.inputLength - position(), 1));
        members =
            std::make_unique<MemberDecoder>(rules.threads, rules.memoryLimit, reader->header(),
                                            left, workspace, more, fileEvents());
        anyMember = false;
        step = Step::kFields;
        break;
      }
      case Step::kFields: {
        if (!sink && members->oldestFinished()) {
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
          at += static_cast<size_t>(view.position());  // as far as the reader read
          failure = status;
          step = Step::kClosing;
          break;
        }
        at += static_cast<size_t>(view.position());
        item.stream.clear();
        step = item.endMark ? Step::kClosing : Step::kBody;
        break;
      }
      case Step::kBody: {
        if (!itemReady) {
          // The compressed file goes into the item as its bytes come, then its check is read.
          collectStream(in);
          const bool whole = item.stream.size() == item.streamLength;
          if (whole) take(in, kMemberCheckSize);
          if ((!whole || held() < kMemberCheckSize) && !end) return Status::kOk;
          Status status = Status::kCorrupt;  // the input ends inside the member
          if (whole) {
            InputStream view(heldBytes(kMemberCheckSize));
            reader->setInput(view);
            status = reader->readCheck(item);
            at += static_cast<size_t>(view.position());
          }
          if (status != Status::kOk) {
            failure = status;
            step = Step::kClosing;
            break;
          }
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
        if (streamReady) return Status::kOk;
        if (!streaming) {
          // The header first: one that names no model or mode fails here, as the stream's
          // decoder would, and the model it names must fit the limit.
          take(in, kMaxHeaderSize);
          if (held() < kMaxHeaderSize && !end) return Status::kOk;
          StoredHeader header;
          size_t size = 0;
          if (const Status status = parseHeader(heldBytes(kMaxHeaderSize), header, size);
              status != Status::kOk)
            throw Error(status);
          checkStreamMemory(heldBytes(kMaxHeaderSize), rules.memoryLimit, 0);
          if (sink) {
            streamReady = true;
            return Status::kOk;  // decodeStream() restores it
          }
          if (!worker) worker = std::make_unique<StreamWorker>(workspace);
          streaming = true;
          workerNeed = worker->start(concatenation.has_value());
        }
        if (Status status = Status::kOk; !serveStream(in, out, end, status)) return status;
        break;
      }
      case Step::kFinished:
        if (events) events->codingDone();
        return Status::kOk;
      case Step::kDamaged: return Status::kOk;
    }
  }
}

SequenceDecoder::SequenceDecoder(const SequenceRules& rules, Workspace& workspace,
                                 RunEvents* events, OutputStream* sink)
    : state_(std::make_unique<State>(rules, workspace, events, sink)) {}

SequenceDecoder::~SequenceDecoder() = default;

Status SequenceDecoder::push(std::span<const uint8_t>& in, std::span<uint8_t>& out, bool end) {
  return state_->push(in, out, end);
}

bool SequenceDecoder::streamReady() const { return state_->streamReady; }
void SequenceDecoder::decodeStream(InputStream& input, PipelineStats* stats) {
  state_->decodeStreamFrom(input, stats);
}
bool SequenceDecoder::damaged() const { return state_->step == Step::kDamaged; }
bool SequenceDecoder::finished() const { return state_->step == Step::kFinished; }
int64_t SequenceDecoder::position() const { return state_->position(); }
int64_t SequenceDecoder::restored() const { return state_->restored; }
size_t SequenceDecoder::unused() const { return state_->unused(); }

}  // namespace tavik
