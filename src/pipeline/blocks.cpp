// The block container in both directions: the encoder that cuts pushed input into blocks and
// writes their members in order, the decoder of a container's members, and the blocking runs
// over byte streams that drive them. The blocks are coded on the job pool (block_pool.h).

#include <algorithm>
#include <bitset>
#include <cassert>
#include <cstring>
#include <iterator>
#include <optional>
#include <thread>
#include <vector>

#include "common/crc32.h"
#include "common/error.h"
#include "common/processors.h"
#include "format/container.h"
#include "format/header.h"
#include "format/letter_set.h"
#include "pipeline/block_pool.h"
#include "pipeline/container_coding.h"
#include "pipeline/limits.h"
#include "pipeline/run.h"
#include "pipeline/setup.h"
#include "pipeline/single_stream.h"
#include "pipeline/stored_blocks.h"
#include "text/utf8_letters.h"

namespace tavik {

static_assert(static_cast<uint32_t>(kMaxBlockMb) << 20 == kMaxBlockSize);

namespace {

// The coder's expansion allowed per byte (1/kBoundDivisor) and per stream (kBoundSlack bytes).
constexpr uint64_t kBoundDivisor = 16;
constexpr uint64_t kBoundSlack = 256;

void release(std::vector<uint8_t>& bytes) { std::vector<uint8_t>().swap(bytes); }

uint32_t crc32Of(std::span<const uint8_t> bytes) {
  Crc32 crc;
  crc.update(bytes);
  return crc.value();
}

}  // namespace

// A block to compress into its member.
struct EncodeJob : PoolJob {
  const Options* options = nullptr;
  bool utf8Letters = false;
  uint32_t index = 0;             // of the member
  std::vector<uint8_t> block;     // the block, until it is coded
  std::vector<uint8_t> member;    // the member that holds it, once coded
  std::vector<uint32_t> letters;  // the letters coded as single bytes, or none
  uint32_t check = 0;             // CRC-32 of the block

  // With `utf8Letters`, a block that qualifies is coded as its letters' single bytes, and its
  // run's options tell the analysis what the letter map made of the bytes.
  // A block that cannot be coded smaller than itself is stored (stored_blocks.h).
  void code(Workspace& space, RunEvents& events) {
    check = crc32Of(block);
    std::vector<uint8_t> stream;
    const bool stored = codeOrStore(block, stream, [&] {
      std::vector<uint8_t> single;
      Options o = *options;
      if (utf8Letters) {
        if (const std::optional<LetterMap> map = LetterMap::of(block)) {
          map->toBytes(block, single);
          letters = map->characters();
          o.notCp866 = map->notCp866();
        }
      }
      InputStream in(letters.empty() ? std::span<const uint8_t>(block)
                                     : std::span<const uint8_t>(single));
      OutputStream out(stream);
      compress({in, out, space, &events}, o);
      assert(stream.size() <= maxMemberStream(blockLength));
      return codedMemberBytes(stream.size(), letters);
    });
    if (stored) letters.clear();
    release(block);
    OutputStream memberOut(member);
    writeMember(memberOut, index, blockLength, stream, check, letters, stored);
    memberOut.close();
  }
};

// A member to decode into its block.
struct DecodeJob : PoolJob {
  ModelChoice model;              // the container's extended model, or none
  std::vector<uint8_t> stream;    // the member's compressed file
  std::vector<uint32_t> letters;  // the member's letters, or none
  uint32_t check = 0;             // the member's CRC-32 of the block
  std::vector<uint8_t> block;     // the restored block
  bool crcOk = true;              // the block passed both of its checks
  bool stored = false;            // the member holds the block as it is

  void code(Workspace& space, RunEvents& events) {
    if (stored) {
      // No model is set up: the run's model line names the default one.
      events.modelReady(Options{}.memoryMb);
      block.swap(stream);
      crcOk = crc32Of(block) == check;
      if (!events.progress(100.0, blockLength)) throw Error(Status::kCancelled);
      return;
    }
    const bool mapped = !letters.empty();
    std::vector<uint8_t> single;
    InputStream in(stream);
    OutputStream out(mapped ? single : block, blockLength);
    RunFigures restored;
    try {
      restored = decodeStream({in, out, space, &events, nullptr, model});
      out.close();
    } catch (const Error& failure) {
      // The sink holds the block's length and refuses more: a member whose file restores more
      // than its block is damage, found before it decodes far beyond the block.
      if (failure.status() == Status::kWriteFailed) throw Error(Status::kCorrupt);
      throw;
    }
    // The member's length is its stream's: bytes after the stream's end are damage.
    if (in.position() != static_cast<int64_t>(stream.size())) throw Error(Status::kCorrupt);
    if (mapped) {
      // Single bytes that fail their own check are not worth turning back.
      crcOk = restored.crcOk;
      if (!crcOk) return;
      // A byte that stands for no letter of the map, or more bytes than the block has, is
      // damage.
      if (!LetterMap(std::move(letters)).toUtf8(single, block, blockLength))
        throw Error(Status::kCorrupt);
    }
    if (block.size() != blockLength) throw Error(Status::kCorrupt);
    crcOk = restored.crcOk && crc32Of(block) == check;
    release(stream);
  }
};

struct EncoderPool : BlockPool<EncodeJob> {
  using BlockPool::BlockPool;
};
struct DecoderPool : BlockPool<DecodeJob> {
  using BlockPool::BlockPool;
};

// ---- The encoder ------------------------------------------------------------------------------

ContainerEncoder::ContainerEncoder(const Options& options, const BlockOptions& blocks,
                                   uint64_t totalLength, Workspace& first, RunEvents* events)
    : options_(options),
      blocks_(blocks),
      header_{blocks.blockSize, totalLength, kContainerVersion, modelChoiceOf(options)},
      events_(events) {
  if (!validOptions(options) || blocks.threads < 0 || blocks.threads > kMaxThreads ||
      blocks.blockSize < 1 || blocks.blockSize > kMaxBlockSize)
    throw Error(Status::kBadOptions);
  pool_ = std::make_unique<EncoderPool>(threadCount(blocks.threads), first, more_, events,
                                        totalLength, true);
}

// The pool goes first: its workers may still use the options.
ContainerEncoder::~ContainerEncoder() { pool_.reset(); }

// After the end a push or a flush is the caller's fault (kBadOptions): once the end mark is out,
// any call; before that, a call that takes the end back (a push without `end`, a flush).
Status ContainerEncoder::push(std::span<const uint8_t>& in, std::span<uint8_t>& out, bool end) {
  if (finished_ || (ending_ && !end)) throw Error(Status::kBadOptions);
  ending_ = end;
  for (;;) {
    if (!pending_.drain(out)) return Status::kPending;
    if (!headerDone_) {
      std::vector<uint8_t> header;
      OutputStream bytes(header);
      writeContainerHeader(bytes, header_);
      bytes.close();
      pending_.take(header);
      written_ += static_cast<int64_t>(header_.size());
      headerDone_ = true;
    } else if (pool_->oldestFinished()) {
      emitOldest();
    } else if (sealed_) {
      // A complete block goes to the pool as soon as there is room, else the oldest member out.
      if (!pool_->full())
        submit();
      else
        emitOldest();
    } else if (flushing_) {
      // The block being filled ends early; the flush is done once every member is out.
      if (!block_.empty())
        seal();
      else if (pool_->size() != 0)
        emitOldest();
      else
        flushing_ = false;
    } else if (!in.empty()) {
      const size_t take = std::min<size_t>(in.size(), blocks_.blockSize - block_.size());
      block_.insert(block_.end(), in.begin(), in.begin() + static_cast<ptrdiff_t>(take));
      in = in.subspan(take);
      if (block_.size() == blocks_.blockSize) seal();
    } else if (!end) {
      pool_->tick();
      return Status::kOk;
    } else if (!block_.empty()) {
      seal();
    } else if (pool_->size() != 0) {
      emitOldest();
    } else if (!endDone_) {
      // A file that changed its length while it was read would give a container whose end mark
      // contradicts its header.
      if (header_.totalLength != kUnknownTotal && total_ != header_.totalLength)
        throw Error(Status::kInputChanged);
      if (members_ == 0 && events_) {
        // No block: the analysis lines speak of the empty input, as a single stream's would.
        InputStream none(std::span<const uint8_t>{});
        analyzeInput(none, options_, events_);
        events_->modelReady(options_.memoryMb);
        pool_->openedElsewhere();
      }
      pool_->tick();
      if (events_) events_->codingDone();
      std::vector<uint8_t> mark;
      OutputStream bytes(mark);
      writeEndMark(bytes, total_, contentCheck_);
      bytes.close();
      pending_.take(mark);
      written_ += kEndMarkSize;
      endDone_ = true;
    } else {
      finished_ = true;
      return Status::kOk;
    }
  }
}

Status ContainerEncoder::flush(std::span<uint8_t>& out) {
  if (finished_ || ending_) throw Error(Status::kBadOptions);
  flushing_ = true;
  std::span<const uint8_t> none;
  return push(none, out, false);
}

// A full block that ends inside a UTF-8 character ends before it instead (with UTF-8 letters),
// and the character's bytes begin the next block; a block of fewer bytes than one character
// keeps them.
void ContainerEncoder::seal() {
  if (blocks_.utf8Letters && block_.size() == blocks_.blockSize) {
    const size_t whole = LetterMap::wholeCharacters(block_);
    if (whole > 0) {
      carry_.assign(block_.begin() + static_cast<ptrdiff_t>(whole), block_.end());
      block_.resize(whole);
    }
  }
  sealed_ = true;
}

void ContainerEncoder::submit() {
  auto job = std::make_unique<EncodeJob>();
  job->options = &options_;
  job->utf8Letters = blocks_.utf8Letters;
  job->index = members_++;
  job->blockLength = static_cast<uint32_t>(block_.size());
  total_ += job->blockLength;
  job->block.swap(block_);
  block_.assign(carry_.begin(), carry_.end());
  carry_.clear();
  sealed_ = false;
  pool_->submit(std::move(job));
}

void ContainerEncoder::emitOldest() {
  const std::unique_ptr<EncodeJob> job = pool_->takeOldest();
  contentCheck_ = crc32Combine(contentCheck_, job->check, job->blockLength);
  std::vector<uint32_t> both;
  std::set_union(letters_.begin(), letters_.end(), job->letters.begin(), job->letters.end(),
                 std::back_inserter(both));
  letters_.swap(both);
  written_ += static_cast<int64_t>(job->member.size());
  pending_.take(job->member);
}

bool PendingBytes::drain(std::span<uint8_t>& out) {
  const size_t n = std::min(out.size(), bytes_.size() - at_);
  if (n != 0) std::memcpy(out.data(), bytes_.data() + at_, n);
  out = out.subspan(n);
  at_ += n;
  if (at_ < bytes_.size()) return false;
  bytes_.clear();
  at_ = 0;
  return true;
}

void PendingBytes::take(std::vector<uint8_t>& bytes) {
  assert(at_ == 0 && bytes_.empty());
  bytes_.swap(bytes);
  bytes.clear();
}

// ---- The decoder of members -------------------------------------------------------------------

MemberDecoder::MemberDecoder(int threads, uint64_t memoryLimit, const ContainerHeader& header,
                             uint64_t compressedLength, Workspace& first, Workspaces& more,
                             RunEvents* events)
    : events_(events),
      model_(header.model),
      pool_(std::make_unique<DecoderPool>(
          plannedThreads(
              memoryLimit,
              {header.blockSize, header.model.extended() ? header.model.memoryMb : kLargestModelMb,
               compressedLength},
              threadCount(threads)),
          first, more, events, header.totalLength, false)) {}

MemberDecoder::~MemberDecoder() = default;

size_t MemberDecoder::size() const { return pool_->size(); }
bool MemberDecoder::full() const { return pool_->full(); }
bool MemberDecoder::oldestFinished() { return pool_->oldestFinished(); }

void MemberDecoder::submit(ContainerItem&& item) {
  auto job = std::make_unique<DecodeJob>();
  job->model = model_;
  job->stream = std::move(item.stream);
  job->blockLength = item.blockLength;
  job->check = item.check;
  job->letters = std::move(item.letters);
  job->stored = item.stored();
  pool_->submit(std::move(job));
}

bool MemberDecoder::takeOldest(std::vector<uint8_t>& block) {
  const std::unique_ptr<DecodeJob> job = pool_->takeOldest();
  if (!job->crcOk) return false;
  block.swap(job->block);
  return true;
}

void MemberDecoder::noMembers() {
  if (events_) events_->modelReady(Options{}.memoryMb);
  pool_->openedElsewhere();
}

Status readMemberHeader(const ContainerItem& item, std::span<const uint8_t> start,
                        StoredHeader& header) {
  if (item.stored()) return Status::kOk;
  size_t size = 0;
  return parseHeader(start.first(std::min<size_t>(start.size(), item.streamLength)), header, size);
}

void checkStreamMemory(std::span<const uint8_t> start, uint64_t memoryLimit, uint64_t heldBytes) {
  StoredHeader header;
  size_t size = 0;
  if (memoryLimit == 0 || parseHeader(start, header, size) != Status::kOk) return;
  const uint64_t needed = decodingBytes({0, header.settings.memoryMb(), 0}, 1) + heldBytes;
  if (needed > memoryLimit) throw MemoryLimitError(needed);
}

// ---- Blocking runs over byte streams ----------------------------------------------------------

int threadCount(int threads) {
  if (threads > 0) return threads;
  return std::min(processorCount(), kMaxThreads);
}

bool isBlockContainer(InputStream& input) {
  return isContainer(input.peek(kContainerSignature.size()));
}

Status signatureStatus(std::span<const uint8_t> start) {
  if (isContainer(start) || hasStreamSignature(start)) return Status::kOk;
  const auto cutShort = [&](std::span<const uint8_t> signature) {
    return start.size() < signature.size() &&
           std::equal(start.begin(), start.end(), signature.begin());
  };
  return cutShort(kContainerSignature) || cutShort(kStreamSignature) ? Status::kCorrupt
                                                                     : Status::kNotCompressed;
}

Status checkCompressedStart(InputStream& input) {
  const std::span<const uint8_t> start = input.peek(InputStream::kPeekLimit);
  if (!isContainer(start)) {
    // As decompressAny() reads a first file that is no container.
    if (input.length() > kMaxInputLength) return Status::kTooLarge;
    StoredHeader header;
    size_t size = 0;
    return parseHeader(start, header, size);
  }
  // The container's reader on the bytes peeked. Where they end before the input does, a field
  // cut short is only as far as the peek reaches: decoding may find it whole.
  InputStream view(start);
  const bool wholeInput = start.size() < InputStream::kPeekLimit;
  const auto seen = [&](Status status) {
    return status == Status::kCorrupt && !wholeInput && view.readsPastEnd() != 0 ? Status::kOk
                                                                                 : status;
  };
  ContainerReader reader(view);
  if (const Status status = reader.readHeader(); status != Status::kOk) return status;
  ContainerItem item;
  if (const Status status = reader.readPrefix(item); status != Status::kOk || item.endMark)
    return seen(status);
  // The first member's header lies within the peek (its prefix and letters take at most 527
  // bytes). A member cut short fails before its header is looked at, as in decoding.
  StoredHeader header;
  const Status headerStatus = readMemberHeader(item, view.peek(kMaxHeaderSize), header);
  if (const Status status = seen(reader.readStreamAndCheck(item)); status != Status::kOk)
    return status;
  return headerStatus;
}

namespace {

void fillSettings(const StreamSettings& s, FileInfo& info) {
  info.hasSettings = true;
  info.order = s.model.extended() ? s.model.order : s.order + s.pseudoOrder;
  info.memoryMb = s.memoryMb();
  info.textMode = s.textMode;
  info.e8 = s.e8;
  info.interleaved = s.interleaving == Interleaving::kOff      ? 'd'
                     : s.interleaving == Interleaving::kForced ? 'f'
                                                               : 's';
}

}  // namespace

Status readFileInfo(std::span<const uint8_t> start, FileInfo& info) {
  StoredHeader header;
  size_t headerSize = 0;
  if (!isContainer(start)) {
    if (const Status status = signatureStatus(start); status != Status::kOk) return status;
    if (const Status status = parseHeader(start, header, headerSize); status != Status::kOk)
      return status;
    // The coded length is the original's but in text mode, which codes a text of its own.
    info.originalLength =
        header.settings.textMode ? InputStream::kUnknownLength : header.codedLength;
    fillSettings(header.settings, info);
    return Status::kOk;
  }
  InputStream view(start);
  ContainerReader reader(view);
  if (const Status status = reader.readHeader(); status != Status::kOk) return status;
  info.container = true;
  info.blockSize = reader.header().blockSize;
  info.originalLength = reader.header().totalLength == kUnknownTotal
                            ? InputStream::kUnknownLength
                            : static_cast<int64_t>(reader.header().totalLength);
  ContainerItem item;
  if (const Status status = reader.readPrefix(item); status != Status::kOk) return status;
  if (item.endMark) {  // no block: no settings, and nothing to restore
    info.originalLength = 0;
    return Status::kOk;
  }
  if (item.stored()) return Status::kOk;  // a block as it is: no settings
  if (const Status status =
          readMemberHeader(item, start.subspan(static_cast<size_t>(view.position())), header);
      status != Status::kOk)
    return status;
  header.settings.model = reader.header().model;
  fillSettings(header.settings, info);
  return Status::kOk;
}

bool writesContainer(const BlockOptions& blocks, int64_t inputLength, bool outputSeeks) {
  return blocks.containerAsked || blocks.utf8Letters || !outputSeeks ||
         inputLength == InputStream::kUnknownLength || inputLength > kMaxInputLength;
}

namespace {

// Sums and products of the bound, which saturate at UINT64_MAX instead of wrapping.
uint64_t addOrMost(uint64_t a, uint64_t b) {
  uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? UINT64_MAX : sum;
}
uint64_t multiplyOrMost(uint64_t a, uint64_t b) {
  uint64_t product = 0;
  return __builtin_mul_overflow(a, b, &product) ? UINT64_MAX : product;
}

}  // namespace

uint64_t compressBound(uint64_t inputLength, const BlockOptions& blocks) {
  // A container: a block that the model cannot code smaller is stored, so that no member is
  // longer than its block and its fields. With UTF-8 letters a full block may pass up to three
  // bytes of a character on to the next: blocks hold at least blockSize - 3 bytes but the last.
  const uint64_t blockSize = std::max<uint64_t>(blocks.blockSize, 4);
  const uint64_t count = inputLength == 0 ? 0 : (inputLength - 1) / (blockSize - 3) + 2;
  const uint64_t memberFields = kMemberPrefixSize + 1 + 4;  // the prefix, a feature byte, the CRC
  const uint64_t container = addOrMost(kLongestContainerHeader + kEndMarkSize,
                                       addOrMost(inputLength, multiplyOrMost(count, memberFields)));
  if (writesContainer(blocks, static_cast<int64_t>(std::min<uint64_t>(inputLength, INT64_MAX)),
                      true))
    return container;
  // A stream has no stored form: the coder's worst expansion measured, with a wide margin (its
  // longest header and its final four bytes besides). The push encoder and the stream
  // functions write a container of the same input.
  const uint64_t stream = addOrMost(kMaxHeaderSize + kBoundSlack + 4,
                                    addOrMost(inputLength, inputLength / kBoundDivisor));
  return std::max(stream, container);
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
