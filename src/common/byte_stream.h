#pragma once
// Buffered byte streams over a file or over memory. The per-byte calls are inline and cost one
// buffer test and one pointer step; refilling and draining are out of line.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tavik {

// Every length of the format is a signed 32-bit value: inputs are shorter than 2^31 bytes.
inline constexpr int64_t kMaxInputLength = INT32_MAX;

// Bytes a stream holds between its file (or sink) and its callers.
inline constexpr size_t kStreamBufferSize = size_t{1} << 16;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

class InputStream {
 public:
  static constexpr int kEnd = -1;

  // Opens a file for reading raw bytes; isOpen() tells whether that worked. An input is
  // something whose length can be measured by seeking to its end, and it is read up to that
  // length: a regular file, or a device such as /dev/null (length 0). A directory, a FIFO or a
  // socket is not opened at all (opening a FIFO would wait for a writer), nor is anything
  // whose end cannot be found. A length of 0 is only a hint: a file measured so that has bytes
  // all the same (those of /proc) is read as a source of unknown length, front to back to its
  // end, as a pipe is.
  explicit InputStream(const std::string& path);
  // Reads from memory that outlives the stream.
  explicit InputStream(std::span<const uint8_t> bytes);
  // Takes up to `size` bytes into `buffer`: returns the number taken (fewer than asked is no
  // end), 0 at the end, or a negative value after a read error (tavik_read_fn); more than
  // asked is a read error too.
  using ReadFn = ptrdiff_t (*)(void* user, void* buffer, size_t size);
  // Reads a source of unknown length front to back, such as a pipe: length() is kUnknownLength,
  // seek() only skips forward, and a read error is an Error (kReadFailed), not an end.
  InputStream(ReadFn read, void* user);
  static constexpr int64_t kUnknownLength = -1;
  InputStream(const InputStream&) = delete;
  InputStream& operator=(const InputStream&) = delete;

  bool isOpen() const { return file_ != nullptr || memory_ || read_ != nullptr; }
  std::FILE* file() const { return file_.get(); }

  // The next byte, or kEnd. Read errors count as the end.
  int get() {
    if (pos_ == end_ && !refill()) return kEnd;
    return *pos_++;
  }

  // Block reading, for readers that scan whole buffers instead of calling get(): the bytes
  // buffered after the read position (refilled when none are left; empty at the end, which
  // counts as a get() that found the end), and stepping over the first n of them.
  std::span<const uint8_t> available() {
    if (pos_ == end_ && !refill()) return {};
    return {pos_, static_cast<size_t>(end_ - pos_)};
  }
  void consume(size_t n) { pos_ += n; }

  // Up to n bytes from the read position on, which stay unread; fewer only at the end.
  // n is at most kPeekLimit.
  std::span<const uint8_t> peek(size_t n);
  static constexpr size_t kPeekLimit = 4096;

  // Length of the stream in bytes, measured when it was opened, or kUnknownLength.
  int64_t length() const { return length_; }
  // The number of bytes read (or skipped) so far.
  int64_t position() const;
  // The length of the whole stream: for a stream of unknown length, the bytes read so far and
  // those that follow, which are read (and dropped) to the end.
  int64_t lengthToEnd();
  // Goes to `offset`, at most the length (a source of unknown length only forward); a file that
  // fails to go there is an Error (kReadFailed).
  void seek(int64_t offset);
  // Number of get() calls that found the end.
  uint64_t readsPastEnd() const { return readsPastEnd_; }
  // After reading to the end: whether a file of a measured length held another number of
  // bytes, because it ended before that length or has bytes after it (one more read tells).
  // False for memory and for sources of unknown length.
  bool lengthChanged();
  void close();

 private:
  bool refill();
  // Moves the unread bytes to the buffer's front and reads more behind them; returns the number
  // of bytes read (0 at the end).
  size_t readMore();

  FileHandle file_;
  bool memory_ = false;
  std::span<const uint8_t> bytes_;
  ReadFn read_ = nullptr;
  void* user_ = nullptr;
  bool sourceEnded_ = false;  // the source reported the end; it is not asked again
  std::vector<uint8_t> buffer_;
  const uint8_t* pos_ = nullptr;
  const uint8_t* end_ = nullptr;
  int64_t length_ = 0;
  int64_t unread_ = 0;    // bytes of the file not yet in the buffer, up to its length
  int64_t received_ = 0;  // bytes a source of unknown length gave so far
  uint64_t readsPastEnd_ = 0;
};

class OutputStream {
 public:
  // Takes `size` bytes and returns 0 when they are written (tavik_write_fn).
  using WriteFn = int (*)(void* user, const void* data, size_t size);

  // Creates or truncates a file for writing raw bytes; isOpen() tells whether that worked.
  explicit OutputStream(const std::string& path);
  // Writes to a file opened for writing raw bytes (not open when `file` is empty).
  explicit OutputStream(FileHandle file);
  // Collects the bytes in memory (bytes()).
  OutputStream();
  // Appends the bytes to `sink`, which outlives the stream. A sink of `limit` bytes is full:
  // more bytes are a failed write (an Error, kWriteFailed), as a full disk's.
  explicit OutputStream(std::vector<uint8_t>& sink, size_t limit = SIZE_MAX);
  // Hands the bytes to `write`, a buffer at a time; a nonzero result is a failed write. It
  // cannot go back: patch() fails.
  OutputStream(WriteFn write, void* user);
  // An early end of the run (an exception) keeps what was written so far: the buffered bytes
  // go out, and a failure to write them is ignored.
  ~OutputStream();
  OutputStream(const OutputStream&) = delete;
  OutputStream& operator=(const OutputStream&) = delete;

  bool isOpen() const { return file_ != nullptr || memory_ != nullptr || write_ != nullptr; }
  std::FILE* file() const { return file_.get(); }

  void put(uint8_t byte) {
    if (pos_ == kStreamBufferSize) drain();
    buffer_[pos_++] = byte;
  }
  void write(std::span<const uint8_t> bytes);

  // Overwrites bytes at an earlier offset, then goes on at the end. A file's bytes so far
  // reach its storage first: a crash of the machine that keeps the new bytes of the header
  // keeps the bytes that it vouches for.
  void patch(int64_t offset, std::span<const uint8_t> bytes);
  // Writes out the buffer; a failed write is an Error (kWriteFailed).
  void flush();
  int64_t length();
  // Flushes and closes; a failed write or close is an Error (kWriteFailed).
  void close();
  const std::vector<uint8_t>& bytes() const { return *memory_; }

 private:
  void drain();

  FileHandle file_;
  std::vector<uint8_t> ownBytes_;
  std::vector<uint8_t>* memory_ = nullptr;  // the memory that collects the bytes
  size_t limit_ = SIZE_MAX;                 // of the memory's size
  WriteFn write_ = nullptr;
  void* user_ = nullptr;
  // Holds no start values: a run touches only as much of it as it writes.
  std::unique_ptr<uint8_t[]> buffer_;
  size_t pos_ = 0;
  int64_t written_ = 0;  // bytes handed to the file or to write_ so far
};

}  // namespace tavik
