// The block container on several threads. The caller's thread reads the input front to back,
// hands each block (or member) to a worker, and writes the results in input order; each worker
// codes whole blocks with a model of its own, so that the coded bytes of a block never depend
// on which thread coded it or on how many there are. Events go out from the caller's thread
// only: the workers leave their progress in their jobs, where the caller's thread sums it.

#include <algorithm>
#include <atomic>
#include <bitset>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "common/crc32.h"
#include "common/error.h"
#include "format/container.h"
#include "format/header.h"
#include "pipeline/run.h"
#include "pipeline/setup.h"
#include "pipeline/single_stream.h"
#include "pipeline/stored_blocks.h"
#include "text/utf8_letters.h"

namespace tavik {

static_assert(static_cast<uint32_t>(kMaxBlockMb) << 20 == kMaxBlockSize);

namespace {

// One block on its way through a worker.
struct Job {
  std::vector<uint8_t> input;   // compression: the block; decompression: the member's file
  std::vector<uint8_t> output;  // the other form
  uint32_t blockLength = 0;
  uint32_t check = 0;              // CRC-32 of the block
  std::vector<uint32_t> letters;   // the letters coded as single bytes, or none
  bool stored = false;             // the member holds the block as it is (stored_blocks.h)
  std::vector<uint8_t> single;     // compression, with letters: the block as their single bytes
  std::bitset<256> notCp866;       // compression, with letters: the map's LetterMap::notCp866
  bool prepared = false;           // compression: letters and single are set
  bool crcOk = true;               // decompression: the block passed both of its checks
  std::atomic<int64_t> done{0};    // original bytes coded so far, for the progress
  bool finished = false;           // guarded by the pool's mutex
  std::exception_ptr error;        // what the work threw
};

// The progress of the whole run, from the caller's thread: a percentage whenever its whole
// part changes, or with an unknown total the bytes done whenever another MiB is done.
class Progress {
 public:
  Progress(RunEvents* events, uint64_t total) : events_(events), total_(total) {}

  void report(int64_t done) {
    if (events_ == nullptr) return;
    if (total_ == kUnknownTotal) {
      if (done >> 20 == last_) return;
      last_ = done >> 20;
      events_->progressBytes(done);
      return;
    }
    const double percent = total_ == 0 ? 100.0 : static_cast<double>(done) / static_cast<double>(total_) * 100.0;
    if (static_cast<int64_t>(percent) == last_) return;
    last_ = static_cast<int64_t>(percent);
    events_->progress(percent);
  }

 private:
  RunEvents* events_;
  uint64_t total_;
  int64_t last_ = -1;
};

using Work = std::function<void(Job&, Workspace&, RunEvents&)>;

// The workspaces of the threads after the first, kept for the next pool of the same run.
using Workspaces = std::vector<std::unique_ptr<Workspace>>;

// The workers and the jobs in input order. With one thread there is no worker: a job runs on
// the caller's thread when it is submitted. The first thread uses `first`, the others the
// workspaces in `more` (added there as needed).
class BlockPool {
 public:
  BlockPool(int threads, Workspace& first, Workspaces& more, Work work, Progress& progress)
      : threads_(threads), first_(first), work_(std::move(work)), progress_(progress) {
    if (threads_ == 1) return;
    while (more.size() < static_cast<size_t>(threads_ - 1)) more.push_back(std::make_unique<Workspace>());
    for (int i = 0; i < threads_; ++i) {
      Workspace* space = i == 0 ? &first_ : more[static_cast<size_t>(i - 1)].get();
      workers_.emplace_back([this, space] { workerLoop(*space); });
    }
  }

  // Stops: jobs not yet started are dropped, running ones end first.
  ~BlockPool() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      pending_.clear();
    }
    workReady_.notify_all();
    for (std::thread& worker : workers_) worker.join();
  }

  // Jobs submitted and not yet taken back. The caller keeps it within limit().
  size_t size() const { return jobs_.size(); }
  // One job in hand on a single thread; with workers, two per worker, so that a worker finds
  // the next block ready while a slow block holds up the writing.
  size_t limit() const { return threads_ == 1 ? 1 : 2 * static_cast<size_t>(threads_); }

  void submit(std::unique_ptr<Job> job) {
    Job& j = *jobs_.emplace_back(std::move(job));
    if (threads_ == 1) {
      run(j, first_);
      j.finished = true;
      return;
    }
    {
      std::lock_guard lock(mutex_);
      pending_.push_back(&j);
    }
    workReady_.notify_one();
  }

  // Waits for the oldest job, reporting the progress meanwhile, and takes it back.
  std::unique_ptr<Job> takeOldest() {
    assert(!jobs_.empty());
    Job& oldest = *jobs_.front();
    if (threads_ > 1) {
      std::unique_lock lock(mutex_);
      while (!oldest.finished) {
        jobDone_.wait_for(lock, std::chrono::milliseconds(100));
        lock.unlock();
        tick();
        lock.lock();
      }
    }
    std::unique_ptr<Job> job = std::move(jobs_.front());
    jobs_.pop_front();
    doneBefore_ += job->blockLength;
    tick();
    return job;
  }

  // Reports the progress of everything done so far.
  void tick() {
    int64_t done = doneBefore_;
    for (const auto& job : jobs_) done += job->done.load(std::memory_order_relaxed);
    progress_.report(done);
  }

 private:
  // A job's events: its progress in bytes, and with one thread the report at once.
  class JobEvents final : public RunEvents {
   public:
    JobEvents(Job& job, BlockPool* inlinePool) : job_(job), inlinePool_(inlinePool) {}
    void progress(double percent) override {
      const auto done = static_cast<int64_t>(percent / 100.0 * job_.blockLength);
      job_.done.store(std::min<int64_t>(done, job_.blockLength), std::memory_order_relaxed);
      if (inlinePool_ != nullptr) inlinePool_->tick();
    }

   private:
    Job& job_;
    BlockPool* inlinePool_;
  };

  void run(Job& job, Workspace& space) {
    JobEvents events(job, threads_ == 1 ? this : nullptr);
    try {
      work_(job, space, events);
      job.done.store(job.blockLength, std::memory_order_relaxed);
    } catch (...) {
      job.error = std::current_exception();
    }
  }

  void workerLoop(Workspace& space) {
    for (;;) {
      Job* job = nullptr;
      {
        std::unique_lock lock(mutex_);
        workReady_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
        if (stopping_) return;
        job = pending_.front();
        pending_.pop_front();
      }
      run(*job, space);
      {
        std::lock_guard lock(mutex_);
        job->finished = true;
      }
      jobDone_.notify_all();
    }
  }

  const int threads_;
  Workspace& first_;
  Work work_;
  Progress& progress_;
  std::deque<std::unique_ptr<Job>> jobs_;  // submitted, in input order; the caller's thread only
  int64_t doneBefore_ = 0;                 // original bytes of the jobs taken back
  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable workReady_;
  std::condition_variable jobDone_;
  std::deque<Job*> pending_;  // not yet started
  bool stopping_ = false;
};

// The next block of the input: up to blockSize bytes, fewer only at its end. With `carry`, a
// full block that ends inside a UTF-8 character ends before it instead, and the character's
// bytes begin the next block (they wait in `carry`).
std::unique_ptr<Job> readBlock(InputStream& input, uint32_t blockSize, std::vector<uint8_t>* carry) {
  auto job = std::make_unique<Job>();
  job->input.reserve(std::min<size_t>(blockSize, 1u << 20));
  if (carry != nullptr) {
    job->input.assign(carry->begin(), carry->end());
    carry->clear();
  }
  while (job->input.size() < blockSize) {
    const std::span<const uint8_t> buffered = input.available();
    if (buffered.empty()) break;
    const size_t take = std::min(buffered.size(), blockSize - job->input.size());
    job->input.insert(job->input.end(), buffered.begin(), buffered.begin() + static_cast<ptrdiff_t>(take));
    input.consume(take);
  }
  if (carry != nullptr && job->input.size() == blockSize) {
    // A block of fewer bytes than one character keeps them.
    const size_t whole = LetterMap::wholeCharacters(job->input);
    if (whole > 0) {
      carry->assign(job->input.begin() + static_cast<ptrdiff_t>(whole), job->input.end());
      job->input.resize(whole);
    }
  }
  job->blockLength = static_cast<uint32_t>(job->input.size());
  return job;
}

// What a block's compressed file holds: with `utf8Letters`, a block that qualifies as its
// letters' single bytes, else the block as it is. Worked out once per block.
std::span<const uint8_t> codedForm(Job& job, bool utf8Letters) {
  if (!job.prepared && utf8Letters) {
    if (const std::optional<LetterMap> map = LetterMap::of(job.input)) {
      map->toBytes(job.input, job.single);
      job.letters = map->characters();
      job.notCp866 = map->notCp866();
    }
  }
  job.prepared = true;
  return job.letters.empty() ? job.input : job.single;
}

// The options of a block's run, which tell the analysis what its letter map made of the bytes.
Options optionsFor(const Job& job, const Options& options) {
  Options o = options;
  o.notCp866 = job.notCp866;
  return o;
}

void release(std::vector<uint8_t>& bytes) { std::vector<uint8_t>().swap(bytes); }

uint32_t crc32Of(std::span<const uint8_t> bytes) {
  Crc32 crc;
  crc.update(bytes);
  return crc.value();
}

}  // namespace

int threadCount(int threads) {
  if (threads > 0) return threads;
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

bool isBlockContainer(InputStream& input) {
  return isContainer(input.peek(kContainerSignature.size()));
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
    return status == Status::kCorrupt && !wholeInput && view.readsPastEnd() != 0 ? Status::kOk : status;
  };
  ContainerReader reader(view);
  if (const Status status = reader.readHeader(); status != Status::kOk) return status;
  ContainerItem item;
  if (const Status status = reader.readPrefix(item); status != Status::kOk || item.endMark)
    return seen(status);
  // The first member's header lies within the peek (its prefix and letters take at most 527
  // bytes). A member cut short fails before its header is looked at, as in decoding.
  const std::span<const uint8_t> memberStart =
      view.peek(std::min<size_t>(item.streamLength, kMaxHeaderSize));
  StoredHeader header;
  size_t size = 0;
  const Status headerStatus = item.stored() ? Status::kOk : parseHeader(memberStart, header, size);
  if (const Status status = seen(reader.readStreamAndCheck(item)); status != Status::kOk) return status;
  return headerStatus;
}

RunFigures compressBlocks(const RunContext& run, const Options& options, const BlockOptions& blocks) {
  if (!validOptions(options) || blocks.threads < 0 || blocks.blockSize < 1 ||
      blocks.blockSize > kMaxBlockSize)
    throw Error(Status::kBadOptions);
  const int64_t knownLength = run.input.length();
  const ContainerHeader header{blocks.blockSize, knownLength == InputStream::kUnknownLength
                                                     ? kUnknownTotal
                                                     : static_cast<uint64_t>(knownLength)};

  std::vector<uint8_t> carry;
  std::vector<uint8_t>* const carryIfLetters = blocks.utf8Letters ? &carry : nullptr;

  // The analysis lines speak of the first block as it is coded, as the analysis of a single
  // stream looks at the input's start.
  std::unique_ptr<Job> next = readBlock(run.input, blocks.blockSize, carryIfLetters);
  if (run.events) {
    InputStream first(codedForm(*next, blocks.utf8Letters));
    analyzeInput(first, optionsFor(*next, options), run.events);
    run.events->modelReady(options.memoryMb);
  }

  Progress progress(run.events, header.totalLength);
  Workspaces more;
  BlockPool pool(threadCount(blocks.threads), run.workspace, more,
                 [&options, &blocks](Job& job, Workspace& space, RunEvents& events) {
                   job.check = crc32Of(job.input);
                   job.stored = codeOrStore(job.input, job.output, [&] {
                     InputStream in(codedForm(job, blocks.utf8Letters));
                     OutputStream out(job.output);
                     compress({in, out, space, &events}, optionsFor(job, options));
                     return codedMemberBytes(job.output.size(), job.letters);
                   });
                   if (job.stored) job.letters.clear();
                   release(job.input);
                   release(job.single);
                 },
                 progress);
  progress.report(0);

  writeContainerHeader(run.output, header);
  int64_t written = kContainerHeaderSize;
  uint32_t members = 0;
  uint32_t contentCheck = 0;      // CRC-32 of the blocks written (of none: 0)
  std::vector<uint32_t> letters;  // of all blocks coded as single bytes
  const auto writeOldest = [&] {
    const std::unique_ptr<Job> job = pool.takeOldest();
    if (job->error) std::rethrow_exception(job->error);
    assert(job->output.size() <= maxMemberStream(blocks.blockSize));
    written += static_cast<int64_t>(writeMember(run.output, members++, job->blockLength,
                                                job->output, job->check, job->letters, job->stored));
    contentCheck = crc32Combine(contentCheck, job->check, job->blockLength);
    std::vector<uint32_t> both;
    std::set_union(letters.begin(), letters.end(), job->letters.begin(), job->letters.end(),
                   std::back_inserter(both));
    letters.swap(both);
  };
  uint64_t total = 0;
  while (!next->input.empty()) {
    total += next->blockLength;
    while (pool.size() >= pool.limit()) writeOldest();
    pool.submit(std::move(next));
    next = readBlock(run.input, blocks.blockSize, carryIfLetters);
  }
  while (pool.size() != 0) writeOldest();
  // A file that changed its length while it was read would give a container whose end mark
  // contradicts its header, or leave bytes out.
  if ((header.totalLength != kUnknownTotal && total != header.totalLength) ||
      run.input.lengthChanged())
    throw Error(Status::kInputChanged);
  if (run.events) run.events->codingDone();
  writeEndMark(run.output, total, contentCheck);
  written += kEndMarkSize;
  run.input.close();
  run.output.close();
  RunFigures figures;
  figures.inputLength = static_cast<int64_t>(total);
  figures.outputLength = written;
  figures.lettersMapped = static_cast<int>(letters.size());
  return figures;
}

namespace {

// The events of the files of a concatenation, passed on as those of one run: the model line
// once (the first file's), the clock stopped once (decompressAny), and the bytes done counted
// over all files. The percentages are each file's own.
class ConcatenationEvents final : public RunEvents {
 public:
  explicit ConcatenationEvents(RunEvents& run) : run_(run) {}

  void nextFile(int64_t bytesBefore) { bytesBefore_ = bytesBefore; }

  void modelReady(int memoryMb) override {
    if (modelReported_) return;
    modelReported_ = true;
    run_.modelReady(memoryMb);
  }
  void progress(double percent) override { run_.progress(percent); }
  void progressBytes(int64_t bytes) override { run_.progressBytes(bytesBefore_ + bytes); }

 private:
  RunEvents& run_;
  int64_t bytesBefore_ = 0;
  bool modelReported_ = false;
};

// Restores the block container at the input's read position, up to its end mark. Closes
// neither stream; the figures hold the restored length and whether every block passed its
// checks.
RunFigures decodeContainer(const RunContext& run, int threads, Workspaces& more) {
  ContainerReader reader(run.input);
  if (const Status status = reader.readHeader(); status != Status::kOk) throw Error(status);
  const ContainerHeader& header = reader.header();
  Progress progress(run.events, header.totalLength);
  BlockPool pool(threadCount(threads), run.workspace, more,
                 [](Job& job, Workspace& space, RunEvents& events) {
                   if (job.stored) {
                     job.output.swap(job.input);
                     job.crcOk = crc32Of(job.output) == job.check;
                     return;
                   }
                   const bool mapped = !job.letters.empty();
                   std::vector<uint8_t> single;
                   InputStream in(job.input);
                   OutputStream out(mapped ? single : job.output, job.blockLength);
                   const RunFigures restored = decompress({in, out, space, &events});
                   if (mapped) {
                     // Single bytes that fail their own check are not worth turning back.
                     job.crcOk = restored.crcOk;
                     if (!job.crcOk) return;
                     // A byte that stands for no letter of the map, or more bytes than the
                     // block has, is damage.
                     if (!LetterMap(std::move(job.letters)).toUtf8(single, job.output, job.blockLength))
                       throw Error(Status::kCorrupt);
                   }
                   if (job.output.size() != job.blockLength) throw Error(Status::kCorrupt);
                   job.crcOk = restored.crcOk && crc32Of(job.output) == job.check;
                   release(job.input);
                 },
                 progress);

  RunFigures figures;
  // Writes the oldest member's block; false when it failed its checks.
  const auto writeOldest = [&] {
    const std::unique_ptr<Job> job = pool.takeOldest();
    if (job->error) std::rethrow_exception(job->error);
    if (!job->crcOk) return false;
    run.output.write(job->output);
    figures.outputLength += job->blockLength;
    return true;
  };

  Status failure = Status::kOk;
  bool modelReported = false;
  bool intact = true;
  ContainerItem item;
  while (intact) {
    failure = reader.readItem(item);
    if (failure != Status::kOk || item.endMark) break;
    if (!modelReported && run.events && !item.stored()) {
      // The model line names the first member's model (a member whose header names none fails
      // in its worker).
      try {
        InputStream stream(item.stream);
        run.events->modelReady(readHeader(stream).settings.memoryMb());
        modelReported = true;
      } catch (const Error&) {
      }
    }
    auto job = std::make_unique<Job>();
    job->input = std::move(item.stream);
    job->blockLength = item.blockLength;
    job->check = item.check;
    job->letters = std::move(item.letters);
    job->stored = item.stored();
    while (intact && pool.size() >= pool.limit()) intact = writeOldest();
    if (intact) pool.submit(std::move(job));
  }
  // The members before a damaged one are written; nothing after it.
  while (intact && pool.size() != 0) intact = writeOldest();
  if (!intact) {
    figures.crcOk = false;
  } else if (failure != Status::kOk) {
    throw Error(failure);
  } else if (!modelReported && run.events) {
    run.events->modelReady(Options{}.memoryMb);
  }
  return figures;
}

}  // namespace

RunFigures decompressAny(const RunContext& run, int threads) {
  std::optional<ConcatenationEvents> events;
  if (run.events) events.emplace(*run.events);
  const RunContext file{run.input, run.output, run.workspace, events ? &*events : nullptr, run.stats};
  Workspaces more;
  RunFigures figures;
  // The first file is read as it always was: a single stream needs no signature, and an input
  // that begins with one and is longer than one stream can be is refused (kTooLarge). After
  // it, each file must begin with one of the two signatures.
  for (bool first = true;; first = false) {
    if (events) events->nextFile(figures.outputLength);
    RunFigures restored;
    if (isBlockContainer(run.input)) {
      restored = decodeContainer(file, threads, more);
    } else if (first || hasStreamSignature(run.input.peek(sizeof kStreamSignature))) {
      if (first && run.input.length() != InputStream::kUnknownLength) checkedInputLength(run.input);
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
