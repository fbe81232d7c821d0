#pragma once
// The block container's job pool, one for both directions. The caller's thread hands each
// block (or member) to a worker and takes the results back in input order; each worker codes
// whole blocks with a model of its own, so that the coded bytes of a block never depend on which
// thread coded it or on how many there are. Events go out from the caller's thread only: the
// workers leave their progress and each block's opening in their jobs, where the caller's thread
// collects them and passes the openings on in input order. With one thread there is no worker: a
// job runs on the caller's thread when it is submitted.

#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/error.h"
#include "container/container_coding.h"
#include "container/run.h"
#include "format/container.h"

namespace tavik {

// The progress of a whole run in original bytes, from the caller's thread: a percentage
// whenever its whole part changes, or with an unknown total the bytes done whenever another MiB
// is done.
class Progress {
 public:
  Progress(RunEvents* events, uint64_t total) : events_(events), total_(total) {}

  // False when the caller asks the run to stop.
  bool report(int64_t done) {
    if (events_ == nullptr) return true;
    if (total_ == kUnknownTotal) {
      if (done >> 20 == last_) return true;
      last_ = done >> 20;
      return events_->progress(-1, done);
    }
    const double percent =
        total_ == 0 ? 100.0 : static_cast<double>(done) / static_cast<double>(total_) * 100.0;
    if (static_cast<int64_t>(percent) == last_) return true;
    last_ = static_cast<int64_t>(percent);
    return events_->progress(percent, done);
  }

 private:
  RunEvents* events_;
  uint64_t total_;
  int64_t last_ = -1;
};

// What every job carries through the pool besides its own data.
struct PoolJob {
  uint32_t blockLength = 0;      // the original bytes of the block, for the progress
  std::atomic<int64_t> done{0};  // of them, coded so far
  bool finished = false;         // guarded by the pool's mutex
  std::exception_ptr error;      // what the work threw
  // The block's opening, recorded by its work (the analysis and the model, or a stored block)
  // and passed on from the caller's thread.
  BlockOpening opening;
  std::atomic<bool> opened{false};
};

// Job: a PoolJob with `void code(Workspace&, RunEvents&)`, which does the block's work.
template <class Job> class BlockPool {
 public:
  // `events` receives the blocks' openings and the progress (which begins with the first
  // block's opening; with `reportStart`, from 0 on); the first thread uses `first`, the others the
  // workspaces in `more` (added there as needed).
  BlockPool(int threads, Workspace& first, Workspaces& more, RunEvents* events, uint64_t total,
            bool reportStart)
      : threads_(threads),
        first_(first),
        events_(events),
        progress_(events, total),
        reportStart_(reportStart) {
    if (threads_ == 1) return;
    while (more.size() < static_cast<size_t>(threads_ - 1))
      more.push_back(std::make_unique<Workspace>());
    try {
      for (int i = 0; i < threads_; ++i) {
        Workspace* space = i == 0 ? &first_ : more[static_cast<size_t>(i - 1)].get();
        workers_.emplace_back([this, space] { workerLoop(*space); });
      }
    } catch (...) {
      // A thread that cannot be started (std::system_error): the started ones end first.
      stop();
      throw;
    }
  }

  // Stops: jobs not yet started are dropped, running ones are asked to stop and end first.
  ~BlockPool() { stop(); }

  BlockPool(const BlockPool&) = delete;
  BlockPool& operator=(const BlockPool&) = delete;

  // Jobs submitted and not yet taken back.
  size_t size() const { return jobs_.size(); }
  // One job in hand on a single thread; with workers, two per worker, so that a worker finds
  // the next block ready while a slow block holds up the writing.
  bool full() const {
    return jobs_.size() >= (threads_ == 1 ? 1 : 2 * static_cast<size_t>(threads_));
  }

  void submit(std::unique_ptr<Job> job) {
    assert(!full());
    Job& j = *jobs_.emplace_back(std::move(job));
    j.opening.index = submitted_++;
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

  // Whether the oldest job is done, without waiting.
  bool oldestFinished() {
    if (jobs_.empty()) return false;
    if (threads_ == 1) return true;
    std::lock_guard lock(mutex_);
    return jobs_.front()->finished;
  }

  // Waits for the oldest job, reporting the progress meanwhile, and takes it back; what its
  // work threw is thrown here.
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
    forwardOpenings();
    std::unique_ptr<Job> job = std::move(jobs_.front());
    jobs_.pop_front();
    // A job that never opened (a block stored without a try) has nothing to pass on.
    ++taken_;
    forwarded_ = std::max(forwarded_, taken_);
    if (job->error) std::rethrow_exception(job->error);
    doneBefore_ += job->blockLength;
    tick();
    return job;
  }

  // Passes on the openings that are there, then, once the first block has opened, reports the
  // progress of everything done so far; a caller that asks to stop ends the run here
  // (kCancelled).
  void tick() {
    const bool wasOpened = opened_;
    forwardOpenings();
    if (!opened_) return;
    if (!wasOpened && reportStart_) report(doneBefore_);
    int64_t done = doneBefore_;
    for (const auto& job : jobs_) done += job->done.load(std::memory_order_relaxed);
    report(done);
  }

  // The run had no job: its opening events are the caller's, sent before this.
  void openedElsewhere() { opened_ = true; }

 private:
  // A job's events: its progress and its opening (the single stream's analysis and model, or a
  // stored block's own), and with one thread the report at once.
  class JobEvents final : public RunEvents {
   public:
    JobEvents(Job& job, BlockPool& pool) : job_(job), pool_(pool) {}
    void analysis(Finding finding) override { job_.opening.findings.push_back(finding); }
    void modelReady(int memoryMb) override {
      job_.opening.memoryMb = memoryMb;
      open();
    }
    void blockOpened(const BlockOpening& block) override {
      job_.opening.findings = block.findings;
      job_.opening.memoryMb = block.memoryMb;
      open();
    }
    bool progress(double percent, int64_t /*bytes*/) override {
      // The share of the block, whose coded form may be shorter (UTF-8 letters) than its bytes.
      const auto done = static_cast<int64_t>(percent / 100.0 * job_.blockLength);
      job_.done.store(std::min<int64_t>(done, job_.blockLength), std::memory_order_relaxed);
      if (pool_.threads_ == 1) pool_.tick();
      return !pool_.stop_.load(std::memory_order_relaxed);
    }

   private:
    void open() {
      job_.opened.store(true, std::memory_order_release);
      if (pool_.threads_ == 1) pool_.tick();
    }

    Job& job_;
    BlockPool& pool_;
  };

  void report(int64_t done) {
    if (progress_.report(done)) return;
    stop_.store(true, std::memory_order_relaxed);
    throw Error(Status::kCancelled);
  }

  // Passes on, in input order, the openings of the jobs in hand that have opened; the first
  // block's opens the run's progress. A job taken back unopened is passed over.
  void forwardOpenings() {
    if (events_ == nullptr) {
      opened_ = true;
      return;
    }
    while (forwarded_ - taken_ < jobs_.size()) {
      const Job& job = *jobs_[static_cast<size_t>(forwarded_ - taken_)];
      if (!job.opened.load(std::memory_order_acquire)) return;
      ++forwarded_;
      if (job.opening.index == 0) opened_ = true;
      events_->blockOpened(job.opening);
    }
  }

  void run(Job& job, Workspace& space) {
    JobEvents events(job, *this);
    try {
      job.code(space, events);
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

  void stop() {
    stop_.store(true, std::memory_order_relaxed);
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      pending_.clear();
    }
    workReady_.notify_all();
    for (std::thread& worker : workers_) worker.join();
    workers_.clear();
  }

 private:
  const int threads_;
  Workspace& first_;
  RunEvents* events_;
  Progress progress_;
  const bool reportStart_;
  std::deque<std::unique_ptr<Job>> jobs_;  // submitted, in input order; the caller's thread only
  int64_t doneBefore_ = 0;                 // original bytes of the jobs taken back
  uint32_t submitted_ = 0;                 // jobs submitted, ever
  uint32_t taken_ = 0;                     // jobs taken back, ever
  uint32_t forwarded_ = 0;  // jobs whose opening is passed on (or passed over), in input order
  bool opened_ = false;     // the first block's opening is passed on: the progress goes out
  std::atomic<bool> stop_{false};
  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable workReady_;
  std::condition_variable jobDone_;
  std::deque<Job*> pending_;  // not yet started
  bool stopping_ = false;
};

}  // namespace tavik
