#pragma once
// The block container in both directions over the job pool (block_pool.h), shared by the
// blocking runs (dispatch.cpp) and the push interface (push.cpp): the encoder in encoder.cpp,
// the member decoder in member_decoder.cpp, the reader of sequences of files in
// sequence_decoder.cpp.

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
  // A container without members: it reports what a first block stored as it is reports.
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

// ---- The files of a sequence -----------------------------------------------------------------
// One reader of concatenations for the blocking and the push decoders (sequence_decoder.cpp):
// decompressAny() is a loop that reads its input and feeds it, as compressBlocks() feeds the
// container's encoder; PushDecoder hands it the caller's bytes.

enum class FileKind { kContainer, kStream, kEnded };

// What the next file of a sequence is, from its first bytes `start` (at least the 4 of a
// container's signature where the input has them): kEnded when the input ends after a complete
// file. The first file is taken as `rule` says (FirstFile); after it, each file begins with one of
// the two signatures, and anything else is kCorrupt. A first file that is no container, in an
// input (of `inputLength` bytes, where known) longer than one stream can be, is kTooLarge. The
// decoders, the listing and the start check ask here.
Status nextFile(std::span<const uint8_t> start, bool first, FirstFile rule, int64_t inputLength,
                FileKind& kind);

struct SequenceRules {
  int threads = 1;
  uint64_t memoryLimit = 0;  // 0: none
  FirstFile firstFile = FirstFile::kSigned;
  // The bytes that will be pushed, where known (a blocking run's input): the too-large rule, the
  // memory plan of a container and, from the second file on, the progress as a share of them.
  int64_t inputLength = InputStream::kUnknownLength;
  bool oneFile = false;  // stop after the first file
};

// Restores the files of a sequence from pushed bytes, as PushDecoder::push (container/run.h)
// says: what the next file is, the first-file rule, too-large, the memory check, an empty
// container, and what happens after a damaged member or stream are decided here alone. A file
// that fails its check (a member's or a stream's CRC) is damage, never an Error: the bytes
// before it are out (a stream's own bytes too), nothing after it is read, the run ends
// (codingDone) and damaged() is true; each front door reports it as its interface says.
//
// With a `sink` (a blocking run) the restored bytes are written to it and `out` is not used; a
// container's blocks go out when the pool needs room for the next member, as the reader reads
// on, and a single stream whose header has passed the checks is left to decodeStream(), which
// the driver calls with its input: the stream's decoder reads the held bytes and then that
// input, on the caller's thread, where its events and the sink's writes belong. Without a sink
// the bytes are handed out through `out`, each block as soon as it is decoded (the caller may
// be waiting for it), and a stream is decoded on a worker that takes turns with the pushing
// thread (stream_worker.h).
class SequenceDecoder {
 public:
  SequenceDecoder(const SequenceRules& rules, Workspace& workspace, RunEvents* events,
                  OutputStream* sink);
  ~SequenceDecoder();
  SequenceDecoder(const SequenceDecoder&) = delete;
  SequenceDecoder& operator=(const SequenceDecoder&) = delete;

  // kOk also once damaged() (the rest of `in` is not read) or streamReady().
  Status push(std::span<const uint8_t>& in, std::span<uint8_t>& out, bool end);
  // With a sink: a single stream waits for decodeStream(`input`), the input whose unread bytes
  // follow those taken (the bytes left in `in` by the push that stopped there are unread); the
  // bytes read ahead of the stream's decoder are held for the next push. `stats` (a trace's)
  // goes to the stream's decoder.
  bool streamReady() const;
  void decodeStream(InputStream& input, PipelineStats* stats);
  bool damaged() const;
  // One-file mode: the first file is out.
  bool finished() const;
  // Bytes of the pushed input read so far (those taken and held, or read ahead by a stream's
  // decoder, not counted), and the bytes restored.
  int64_t position() const;
  int64_t restored() const;
  // Bytes taken from the caller that may lie beyond the file (PushDecoder's one-file mode).
  size_t unused() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace tavik
