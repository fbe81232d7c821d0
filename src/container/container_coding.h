#pragma once
// The block container in both directions over the job pool (block_pool.h), shared by the
// blocking runs (dispatch.cpp) and the push interface (push.cpp): the encoder in encoder.cpp,
// the member decoder in member_decoder.cpp.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "codec/options.h"
#include "common/byte_stream.h"
#include "common/error.h"
#include "container/run.h"
#include "format/container.h"
#include "format/header.h"

namespace tavik {

using Workspaces = std::vector<std::unique_ptr<Workspace>>;
struct EncoderPool;
struct DecoderPool;

// Bytes that wait to be handed out to a caller's buffer.
class PendingBytes {
 public:
  // Hands out as many as `out` has room for, advancing it; true when none are left.
  bool drain(std::span<uint8_t>& out);
  // Takes `bytes` as the next to hand out (none may be waiting), leaving `bytes` empty.
  void take(std::vector<uint8_t>& bytes);

 private:
  std::vector<uint8_t> bytes_;
  size_t at_ = 0;
};

// Writes a block container from pushed input: the header first, then each block's member as
// it is coded (in input order, several blocks in flight on blocks.threads threads), the end mark
// last. It cuts the blocks as compressBlocks() does, whatever pieces the input comes in, so the
// bytes depend only on the input, the options and `totalLength` (kUnknownTotal, or the length
// the header announces, which the input must then have: kInputChanged).
class ContainerEncoder {
 public:
  ContainerEncoder(const Options& options, const BlockOptions& blocks, uint64_t totalLength,
                   Workspace& first, RunEvents* events);
  ~ContainerEncoder();
  ContainerEncoder(const ContainerEncoder&) = delete;
  ContainerEncoder& operator=(const ContainerEncoder&) = delete;

  // As PushEncoder::push (container/run.h); it waits for a worker only when no input can be taken
  // (the jobs in hand are at their limit), at the end or in a flush.
  Status push(std::span<const uint8_t>& in, std::span<uint8_t>& out, bool end);
  // As PushEncoder::flush (container/run.h): the block being filled ends here, and every member
  // goes out.
  Status flush(std::span<uint8_t>& out);

  // After the end: the figures of the run.
  uint64_t total() const { return total_; }
  int64_t written() const { return written_; }
  int lettersMapped() const { return static_cast<int>(letters_.size()); }

 private:
  void seal();
  void submit();
  void emitOldest();

  const Options options_;
  const BlockOptions blocks_;
  const ContainerHeader header_;
  RunEvents* events_;
  Workspaces more_;
  std::unique_ptr<EncoderPool> pool_;
  std::vector<uint8_t> block_;  // the block being filled
  bool sealed_ = false;         // block_ is complete and waits for a place in the pool
  std::vector<uint8_t> carry_;  // with UTF-8 letters: a character's bytes for the next block
  PendingBytes pending_;
  bool headerDone_ = false;
  bool flushing_ = false;  // a flush is under way: the blocks in hand go out before any input
  bool ending_ = false;    // `end` was given: the input is complete
  bool finished_ = false;  // the end mark is out: any further call is a caller's fault
  bool endDone_ = false;
  uint32_t members_ = 0;
  uint64_t total_ = 0;
  int64_t written_ = 0;
  uint32_t contentCheck_ = 0;      // CRC-32 of the blocks written (of none: 0)
  std::vector<uint32_t> letters_;  // of all blocks coded as single bytes
};

// Decodes the members of one container, as the reader hands them over, on `threads` threads or
// as many of them as fit `memoryLimit` (0: none; limits.h, planned from the container's header
// and the compressed bytes left, 0 when not known), and gives their blocks back in order. A
// container that does not fit with one thread is a MemoryLimitError.
class MemberDecoder {
 public:
  MemberDecoder(int threads, uint64_t memoryLimit, const ContainerHeader& header,
                uint64_t compressedLength, Workspace& first, Workspaces& more, RunEvents* events);
  ~MemberDecoder();
  MemberDecoder(const MemberDecoder&) = delete;
  MemberDecoder& operator=(const MemberDecoder&) = delete;

  size_t size() const;
  bool full() const;
  void submit(ContainerItem&& item);
  bool oldestFinished();
  // Waits for the oldest member and moves its block into `block`; false (and nothing moved) when
  // it failed its checks.
  bool takeOldest(std::vector<uint8_t>& block);
  // A container without members: the model line is the default one.
  void noMembers();

 private:
  RunEvents* events_;
  ModelChoice model_;  // the container's extended model, or none
  std::unique_ptr<DecoderPool> pool_;
};

// A single stream whose header begins `start` and whose model, with `heldBytes` of its
// compressed file held besides, does not fit `memoryLimit` (0: none) is a MemoryLimitError; a
// header that does not parse is left to decoding, which refuses it.
void checkStreamMemory(std::span<const uint8_t> start, uint64_t memoryLimit, uint64_t heldBytes);

// The header of a member's compressed file from the member's first bytes (`start`: up to
// kMaxHeaderSize of them; those past the member's stream are not looked at): parseHeader()'s
// status, or kOk and no header for a stored block. The one reader of member headers for the
// listing, the start check and the file info.
Status readMemberHeader(const ContainerItem& item, std::span<const uint8_t> start,
                        StoredHeader& header);

// The events of the files of a concatenation, passed on as those of one run: the model line
// once (the first file's; the block openings of the first file, when it is a container), the clock
// stopped once (decompressAny), and the bytes done counted over all files. The first file's
// percentages are its own, as a run of that file alone reports them; from the second file on, a run
// reports the whole: the share of `input` read so far, whenever its whole percentage changes, or
// where that has no known length (none given, a pipe), -1 whenever another MiB is done. So a run of
// many small files reports at most about a hundred times more, not once or more per file. (A report
// that is not passed on cannot stop the run; the next one can.)
class ConcatenationEvents final : public RunEvents {
 public:
  explicit ConcatenationEvents(RunEvents& run, InputStream* input = nullptr)
      : run_(run), input_(input) {}

  void nextFile(int64_t bytesBefore) {
    bytesBefore_ = bytesBefore;
    ++files_;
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
  bool progress(double percent, int64_t bytes) override {
    const int64_t done = bytesBefore_ + bytes;
    if (files_ <= 1) return run_.progress(percent, done);
    const int64_t total = input_ ? input_->length() : InputStream::kUnknownLength;
    if (total > 0) {
      const int64_t whole = static_cast<int64_t>(100.0 * static_cast<double>(input_->position()) /
                                                 static_cast<double>(total));
      if (whole == lastReported_) return true;
      lastReported_ = whole;
      return run_.progress(static_cast<double>(whole), done);
    }
    if ((done >> 20) == lastReported_) return true;
    lastReported_ = done >> 20;
    return run_.progress(-1, done);
  }

 private:
  RunEvents& run_;
  InputStream* input_;
  int64_t bytesBefore_ = 0;
  int files_ = 0;
  int64_t lastReported_ = -1;  // the whole percentage or MiB count last passed on
  bool modelReported_ = false;
  bool passing_ = false;  // the openings of the current container are passed on
};

}  // namespace tavik
