#pragma once
// A single stream restored from pushed bytes (sequence_decoder.cpp). The stream's decoder reads its
// input and writes its output as it goes, and a stream's end is known only by decoding it, so the
// decoder runs on a thread of its own and takes turns with the pushing thread: it runs until it
// needs input, has output to hand out or an event to report, then waits while the pushing
// thread serves it from the bytes pushed and into the room given. One of the two runs at a
// time, so the restored bytes, the events and their order are those of the blocking decoder,
// and the caller's callbacks run on the pushing thread. Memory: the model and the two streams'
// buffers (64 KiB each), whatever the stream's length.

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <span>
#include <thread>

#include "container/run.h"

namespace tavik {

class StreamWorker {
 public:
  // What the worker waits for while it is the caller's turn.
  enum class Need {
    kInput,       // bytes into room(): give()
    kOutput,      // the bytes of output() handed out: taken()
    kModelReady,  // the event, with memoryMb(): answer()
    kProgress,    // the event, with percent() and bytes(): answer() with its result
    kDone,        // the stream is decoded, or failed: finish()
  };

  explicit StreamWorker(Workspace& workspace);
  // A stream under way is abandoned: its decoder unwinds, and the thread ends.
  ~StreamWorker();
  StreamWorker(const StreamWorker&) = delete;
  StreamWorker& operator=(const StreamWorker&) = delete;

  // Decodes the next stream, from the first byte given on (the thread starts with the first
  // stream); runs it to its first need.
  Need start(bool withEvents);

  Need need() const { return request_.need; }
  // Bytes given to the decoder that it has not read yet: at each need, counted on the input
  // given since start().
  size_t unread() const { return request_.unread; }

  std::span<uint8_t> room() const { return request_.room; }
  // n bytes are in room() (0: the input has ended); the decoder runs to its next need.
  Need give(size_t n);

  std::span<const uint8_t> output() const { return request_.output; }
  // n more bytes of output() are handed out; once all are, the decoder runs on.
  Need taken(size_t n);

  int memoryMb() const { return request_.memoryMb; }
  double percent() const { return request_.percent; }
  int64_t bytes() const { return request_.bytes; }
  // The event is reported; `go` false stops the run (kCancelled).
  Need answer(bool go);

  // kDone: the restored length and the CRC verdict, or what the decoder threw (rethrown here).
  // The bytes given after the stream's end are put into `rest` (replacing what it held).
  RunFigures finish(std::vector<uint8_t>& rest);

 private:
  class Events;
  struct Request {
    Need need = Need::kDone;
    size_t unread = 0;
    std::span<uint8_t> room;
    std::span<const uint8_t> output;
    int memoryMb = 0;
    double percent = 0;
    int64_t bytes = 0;
  };
  struct Reply {
    size_t given = 0;
    bool go = true;
  };

  void run();
  void decodeOne();
  // Worker: hands the turn to the caller and waits for it back; false when the stream is
  // abandoned.
  bool wait(Need need);
  // Caller: hands the turn to the worker and waits for its next need.
  Need resume();
  void updateUnread();

  static ptrdiff_t read(void* self, void* buffer, size_t size);
  static int write(void* self, const void* data, size_t size);

  Workspace& workspace_;
  std::mutex mutex_;
  std::condition_variable turned_;
  bool workerTurn_ = false;
  bool abandon_ = false;  // the owner is going: the decoder unwinds, and the thread ends
  bool withEvents_ = false;
  Request request_;
  Reply reply_;
  // The worker's own, touched by it alone or while it waits.
  InputStream* input_ = nullptr;
  int64_t given_ = 0;  // bytes given since start()
  RunFigures figures_;
  std::exception_ptr failure_;
  std::vector<uint8_t> rest_;
  std::thread thread_;  // last: it starts once the members above exist
};

}  // namespace tavik
