// The block container's encoder: it cuts pushed input into blocks and writes their members in
// order, the blocks coded on the job pool (jobs.h).

#include <algorithm>
#include <cassert>
#include <cstring>
#include <iterator>
#include <vector>

#include "codec/setup.h"
#include "common/error.h"
#include "container/container_coding.h"
#include "container/jobs.h"
#include "container/run.h"
#include "format/container.h"
#include "format/letter_set.h"
#include "text/utf8_letters.h"

namespace tavik {

ContainerEncoder::ContainerEncoder(const Options& options, const BlockOptions& blocks,
                                   uint64_t totalLength, Workspace& first, RunEvents* events)
    : options_(options),
      blocks_(blocks),
      header_{blocks.blockSize, totalLength, kContainerVersion, modelChoiceOf(options)},
      events_(events) {
  if (!validOptions(options) || !validBlocks(blocks)) throw Error(Status::kBadOptions);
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
}  // namespace tavik
