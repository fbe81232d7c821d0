// The decoder of a block container's members, on the job pool (jobs.h), and the memory check of
// a single stream within a longer input.

#include <algorithm>
#include <vector>

#include "common/error.h"
#include "container/container_coding.h"
#include "container/jobs.h"
#include "container/limits.h"
#include "format/container.h"
#include "format/header.h"

namespace tavik {

// Threads are planned before any member's header is read, so a model that is not extended is
// counted at kLargestModelMb. A compressedLength of 0 stands for an unknown length; the sequence
// reader passes at least 1 when it knows it.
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

// Moves the item's stream and letters into the job, so the caller must refill the item before
// using it again. The sequence reader takes the oldest block out first while full() holds.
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

// The job leaves the pool either way; on a failed check `block` keeps its old contents.
bool MemberDecoder::takeOldest(std::vector<uint8_t>& block) {
  const std::unique_ptr<DecodeJob> job = pool_->takeOldest();
  if (!job->crcOk) return false;
  block.swap(job->block);
  return true;
}

// With no member submitted, no job announces a block, so a default opening is reported here.
void MemberDecoder::noMembers() {
  if (events_) events_->blockOpened({});
  pool_->openedElsewhere();
}

Status readMemberHeader(const ContainerItem& item, std::span<const uint8_t> start,
                        StoredHeader& header) {
  if (item.stored()) return Status::kOk;
  size_t size = 0;
  // `start` may run past the member: of 40 bytes with a streamLength of 12, only 12 are parsed.
  return parseHeader(start.first(std::min<size_t>(start.size(), item.streamLength)), header, size);
}

void checkStreamMemory(std::span<const uint8_t> start, uint64_t memoryLimit, uint64_t heldBytes) {
  StoredHeader header;
  size_t size = 0;
  // An unparsable header passes silently here, so callers must check its status themselves.
  if (memoryLimit == 0 || parseHeader(start, header, size) != Status::kOk) return;
  const uint64_t needed = decodingBytes({0, header.settings.memoryMb(), 0}, 1) + heldBytes;
  // A need equal to the limit still fits.
  if (needed > memoryLimit) throw MemoryLimitError(needed);
}
}  // namespace tavik
