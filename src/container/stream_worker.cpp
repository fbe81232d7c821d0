/*
 * Runs a blocking decoder as a coroutine: its read, write and event callbacks each record a
 * request, pass the turn over and sleep until the caller replies. The caller starts a stream,
 * serves each need with the matching call until kDone, then calls finish() before starting
 * another. Requests and replies are plain fields, written by whichever side holds the turn; the
 * mutex guards the turn flag and publishes them.
 */
#include "container/stream_worker.h"

#include <utility>

#include "codec/single_stream.h"
#include "common/byte_stream.h"
#include "common/error.h"

namespace tavik {

// The decoder's events, each handed to the caller in its turn.
class StreamWorker::Events final : public RunEvents {
 public:
  explicit Events(StreamWorker& worker) : worker_(worker) {}

  void modelReady(int memoryMb) override {
    worker_.request_.memoryMb = memoryMb;
    // The result is dropped because this event cannot stop the run; an abandoned stream stops at a
    // later wait.
    worker_.wait(Need::kModelReady);
  }
  bool progress(double percent, int64_t bytes) override {
    worker_.request_.percent = percent;
    worker_.request_.bytes = bytes;
    return worker_.wait(Need::kProgress) && worker_.reply_.go;
  }

 private:
  StreamWorker& worker_;
};

StreamWorker::StreamWorker(Workspace& workspace) : workspace_(workspace) {}

StreamWorker::~StreamWorker() {
  if (!thread_.joinable()) return;
  {
    const std::lock_guard lock(mutex_);
    abandon_ = true;
    // Handing over the turn wakes the thread whether it sleeps inside a callback or between
    // streams.
    workerTurn_ = true;
  }
  turned_.notify_all();
  thread_.join();
}

StreamWorker::Need StreamWorker::start(bool withEvents) {
  if (!thread_.joinable()) thread_ = std::thread(&StreamWorker::run, this);
  withEvents_ = withEvents;
  return resume();
}

StreamWorker::Need StreamWorker::give(size_t n) {
  reply_.given = n;
  return resume();
}

StreamWorker::Need StreamWorker::taken(size_t n) {
  request_.output = request_.output.subspan(n);
  // With 100 bytes out, taken(30) leaves 70 and returns without waking the worker; taking those 70
  // resumes it. n must not exceed what is left.
  return request_.output.empty() ? resume() : Need::kOutput;
}

StreamWorker::Need StreamWorker::answer(bool go) {
  reply_.go = go;
  return resume();
}

RunFigures StreamWorker::finish(std::vector<uint8_t>& rest) {
  // Clearing the failure keeps it from being rethrown after the next stream. On this path `rest`
  // is left untouched.
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
  rest = std::move(rest_);
  rest_.clear();
  return figures_;
}

StreamWorker::Need StreamWorker::resume() {
  std::unique_lock lock(mutex_);
  workerTurn_ = true;
  turned_.notify_all();
  turned_.wait(lock, [&] { return !workerTurn_; });
  return request_.need;
}

bool StreamWorker::wait(Need need) {
  updateUnread();
  request_.need = need;
  std::unique_lock lock(mutex_);
  // Unwinding can flush more output, so later waits must return at once: no caller will hand the
  // turn back.
  if (abandon_) return false;
  workerTurn_ = false;
  turned_.notify_all();
  turned_.wait(lock, [&] { return workerTurn_; });
  return !abandon_;
}

void StreamWorker::updateUnread() {
  // With 1000 bytes given and the decoder at position 900, 100 are unread.
  request_.unread = input_ ? static_cast<size_t>(given_ - input_->position()) : 0;
}

void StreamWorker::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    turned_.wait(lock, [&] { return workerTurn_; });
    if (abandon_) return;
    // The callbacks lock this mutex themselves, so decoding must run without it.
    lock.unlock();
    decodeOne();
    lock.lock();
    request_.need = Need::kDone;
    request_.unread = 0;
    if (abandon_) return;
    workerTurn_ = false;
    turned_.notify_all();
  }
}

void StreamWorker::decodeOne() {
  given_ = 0;
  figures_ = {};
  rest_.clear();
  try {
    InputStream input(&StreamWorker::read, this);
    input_ = &input;
    {
      // A failure leaves the bytes restored before it to the output's destructor, which hands
      // them out as the blocking decoder writes them.
      OutputStream output(&StreamWorker::write, this);
      Events events(*this);
      figures_ = decodeStream({input, output, workspace_, withEvents_ ? &events : nullptr});
      output.flush();
    }
    // What the input read ahead of the decoder follows the stream.
    if (given_ > input.position()) {
      const std::span<const uint8_t> ahead = input.available();
      rest_.assign(ahead.begin(), ahead.end());
    }
  } catch (...) {
    failure_ = std::current_exception();
  }
  // The stream is already destroyed here, so the pointer must not outlive it.
  input_ = nullptr;
}

ptrdiff_t StreamWorker::read(void* self, void* buffer, size_t size) {
  auto& worker = *static_cast<StreamWorker*>(self);
  worker.request_.room = {static_cast<uint8_t*>(buffer), size};
  // The exception unwinds the decoder up to decodeOne(), which catches it.
  if (!worker.wait(Need::kInput)) throw Error(Status::kCancelled);
  worker.given_ += static_cast<int64_t>(worker.reply_.given);
  return static_cast<ptrdiff_t>(worker.reply_.given);
}

int StreamWorker::write(void* self, const void* data, size_t size) {
  auto& worker = *static_cast<StreamWorker*>(self);
  worker.request_.output = {static_cast<const uint8_t*>(data), size};
  while (!worker.request_.output.empty()) {
    if (!worker.wait(Need::kOutput)) return 1;
  }
  return 0;
}

}  // namespace tavik
