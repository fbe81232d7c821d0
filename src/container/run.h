#pragma once
// The library's C++ interface to compressed files of either kind: the block container
// (format/container.h) around single streams (codec/run.h), the choice between the two, the
// readers of concatenations and the push interface. The program and the C front door (tavik.h)
// drive the library through it and through codec/run.h.
//
// As a single stream's run, a run here prints nothing, reads no clock and never waits but for
// its own threads; it tells its caller what happens through RunEvents.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "codec/options.h"
#include "codec/run.h"
#include "common/byte_stream.h"
#include "common/error.h"
#include "format/stream_settings.h"

namespace tavik {

// ---- The block container (format/container.h) ---------------------------------------------

inline constexpr uint32_t kDefaultBlockSize = 4u << 20;  // measured: see the README
inline constexpr int kMaxBlockMb = 256;
inline constexpr int kMaxThreads = 64;

struct BlockOptions {
  int threads = 1;  // 0: one per processor
  uint32_t blockSize = kDefaultBlockSize;
  // Each block that qualifies (text/utf8_letters.h) is coded as the single bytes of its UTF-8
  // letters, its member carrying the map; blocks end only between characters.
  bool utf8Letters = false;
  // A block container was asked for (the program: -Tn or -Bn given, whatever their values).
  bool containerAsked = false;
};

// The ranges of the block options, for every caller (the program's switches give the same):
// threads 0..kMaxThreads, blocks of 1 byte to kMaxBlockMb MiB (asked for in MiB: 1..kMaxBlockMb).
constexpr bool validThreads(int threads) { return threads >= 0 && threads <= kMaxThreads; }
constexpr bool validBlockMb(int blockMb) { return blockMb >= 1 && blockMb <= kMaxBlockMb; }
constexpr bool validBlocks(const BlockOptions& b) {
  return validThreads(b.threads) && b.blockSize >= 1 &&
         b.blockSize <= static_cast<uint32_t>(kMaxBlockMb) << 20;
}

// The one choice between the two kinds of file that a compression writes (the program's `e`
// and every compression of the library): one stream, unless a block container is asked for or
// needed: for UTF-8 letters, for an input whose length is not known before it is read or is
// beyond one stream's limit (2^31 - 1 bytes), or for an output that cannot go back to fill in
// a stream's header (`outputSeeks` false: a pipe).
bool writesContainer(const BlockOptions& blocks, int64_t inputLength, bool outputSeeks);

// The most bytes that a compression of `inputLength` bytes writes with `blocks`: exact for a
// block container (a block the model cannot code smaller is stored, so a member is at most its
// block and 17 bytes; the extended model's 4 header bytes are counted whatever the options);
// for a single stream, which has no stored form, the coder's worst expansion measured on data
// it cannot predict, with a wide margin, and never less than the container of the same input
// (which the stream functions and the push encoder write). A bound beyond 64 bits is
// UINT64_MAX.
uint64_t compressBound(uint64_t inputLength, const BlockOptions& blocks);

// Compresses the input into the kind of file that writesContainer() chooses.
RunFigures compressAny(const RunContext& run, const Options& options, const BlockOptions& blocks,
                       bool outputSeeks);

// The number of threads that `threads` asks for (0: one per processor of the affinity mask, at
// most kMaxThreads).
int threadCount(int threads);

// Whether the input begins with a block container's signature (which it leaves unread).
bool isBlockContainer(InputStream& input);

// Whether `start`, the first bytes of an input (at least the 4 of a container's signature
// where the input has them), begins either kind of file: kOk for a single stream's signature
// or a container's, kCorrupt for bytes that end inside one of them (a cut input, or none at
// all), kNotCompressed for any other.
Status signatureStatus(std::span<const uint8_t> start);

// How a decoder takes the first file of an input. The program reads a first file that begins
// with no container's signature as a single stream (whose reader skips the stream's signature
// unread); the library's front doors want a signature first and report any other input as not
// compressed (signatureStatus()).
enum class FirstFile { kAnyStream, kSigned };

// Checks the start of a compressed file without consuming it (the bytes stay unread): the
// header of a single stream, or a block container's header and its first member's fields and
// header. kOk when decoding may begin; otherwise the status decoding would end with, so that
// a caller can refuse the file before it creates an output.
Status checkCompressedStart(InputStream& input);

// What the first bytes of a compressed file tell: its kind, the original's length where the
// file holds it, and the settings of its (first) stream.
struct FileInfo {
  bool container = false;
  int64_t originalLength = InputStream::kUnknownLength;  // a stream in text mode holds the
                                                         // coded text's length instead
  // As the stream's header holds them, with a container's model; none for a container without
  // blocks or whose first block is stored.
  std::optional<StreamSettings> settings;
  uint32_t blockSize = 0;  // a container's
};

// Reads `info` from the first bytes of a compressed file: a single stream's header (which must
// begin with its signature), or a container's header, its first member's fields and that
// member's header. kCorrupt when the bytes end before those or are no such file; the status
// that decoding would end with for a field it refuses.
Status readFileInfo(std::span<const uint8_t> start, FileInfo& info);

// Compresses the input, of any length and read front to back, into a block container: blocks
// of blockSize bytes each compressed as compress() would, on `threads` threads, each with a
// model of its own (the first thread uses run.workspace), and written in input order. The
// output bytes do not depend on the number of threads. Memory: one model per thread, and per
// thread up to two blocks with their compressed forms. A file whose length changes while it is
// read is an Error (kInputChanged), before the end mark is written.
RunFigures compressBlocks(const RunContext& run, const Options& options,
                          const BlockOptions& blocks);

// Restores compressed files of either kind written one after another (a concatenation, or
// one file), read front to back, as the concatenation of their contents: a block container,
// whose members are decoded on `threads` threads and written in order, or a single stream (as
// decompress()). The first file is read as decompress() reads one; after each complete file
// the input ends or another file begins with its signature, and anything else is corrupt data
// (kCorrupt). A file that fails its check ends the run with crcOk false: a single stream's
// bytes are written, a container's failed block is not, and nothing after it is read.
//
// It reads the input and feeds the reader of sequences that PushDecoder feeds too
// (SequenceDecoder, container/container_coding.h), which writes the output stream; a single
// stream is decoded on a thread of its own that takes turns with the caller's (stream_worker.h).
//
// The figures are those of the whole input and of all bytes restored; the events, those of
// one run: one model line (the first file's), percentages per file, and with containers of
// unknown total the bytes done counted over all files.
//
// `memoryLimit` (0: none) bounds what decoding may hold (limits.h): a container is decoded on
// as many of the threads as fit, and a file that does not fit with one thread is refused with
// a MemoryLimitError before any of its bytes are restored.
//
// With FirstFile::kSigned an input whose first bytes begin neither kind of file is an Error
// with signatureStatus()'s status before anything is read.
RunFigures decompressAny(const RunContext& run, int threads, uint64_t memoryLimit = 0,
                         FirstFile firstFile = FirstFile::kAnyStream);

// ---- Pushing bytes: for callers that hand over input as it comes and take output as room
// allows (an event loop, a language binding). No callbacks, no reads, no writes: each push
// consumes from the front of `in` what it can and writes to the front of `out` what fits,
// advancing both spans. It returns kOk when it needs more input (with `end`: when everything
// is written) and kPending when `out` is full and more output waits. A failure is an Error;
// after it, the object is not used again. Events go out from the pushing thread.

// Writes the block container that compressBlocks() writes for an input of unknown length,
// byte for byte, on blocks.threads threads (several blocks in flight). Memory: as
// compressBlocks(), and the member being handed out. After the end (`end` given), a push
// without `end` or a flush is an Error (kBadOptions), and once the end mark is out, any call.
class PushEncoder {
 public:
  PushEncoder(const Options& options, const BlockOptions& blocks, RunEvents* events);
  ~PushEncoder();
  PushEncoder(const PushEncoder&) = delete;
  PushEncoder& operator=(const PushEncoder&) = delete;
  Status push(std::span<const uint8_t>& in, std::span<uint8_t>& out, bool end);
  // Ends the block being filled where the input stands and hands out every member so far: kOk
  // once all is out (the bytes so far restore everything pushed so far), kPending while `out`
  // is full (flush again; a push goes on with the flush first). A run without flushes writes
  // the same bytes as before.
  Status flush(std::span<uint8_t>& out);

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// Restores what decompressAny() restores, from pushed bytes. A block container is parsed as
// its bytes come: one member at a time is held, decoded on `threads` threads, and its block
// handed out. A single stream is restored as its bytes come, by its decoder on a worker thread
// that takes turns with the pushing one (stream_worker.h): the memory is that of the blocking
// decoder, the model and the streams' buffers, whatever the stream's length. The first file
// begins with a signature (signatureStatus()); a header that cannot be parsed fails as soon as
// its bytes are there, with the status the blocking decoder gives. `end` with a file that is
// not complete is an Error (kCorrupt). Under `memoryLimit` (0: none) a container is decoded on
// the threads that fit, as decompressAny() does, and a single stream whose model does not fit
// is refused (MemoryLimitError) before any of its bytes are restored. A file that fails its
// check is an Error (kCrcMismatch) once the bytes before it (a stream's own bytes too) are out.
//
// With `oneFile` the decoder stops after the first file: the push that hands out its last byte
// returns kOk with `in` at the first byte after the file, and finished() is true. Bytes that it
// looked at and did not use are left in `in` (not consumed), and the next push must begin with
// them again (the rest of `in`, and then more).
class PushDecoder {
 public:
  PushDecoder(int threads, uint64_t memoryLimit, RunEvents* events, bool oneFile = false);
  ~PushDecoder();
  PushDecoder(const PushDecoder&) = delete;
  PushDecoder& operator=(const PushDecoder&) = delete;
  Status push(std::span<const uint8_t>& in, std::span<uint8_t>& out, bool end);
  // One-file mode: the file is restored, checked and handed out whole.
  bool finished() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace tavik
