/*
 * Moves bytes between callers and a file, a memory block or a callback. A reader consumes the
 * window from pos_ to end_; once that is empty, refill() has readMore() load the next block,
 * except for a memory input, whose window is the whole span from the start. The constructor
 * settles whether the length is measured or unknown, and reading, seeking and position() all
 * branch on that. A writer gathers bytes in its buffer until drain() hands them to the one sink it
 * was built with. patch() and length() flush first, so they work on everything put so far.
 */
#include "common/byte_stream.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

#include "common/error.h"

namespace tavik {

namespace {

bool isReadableKind(mode_t mode) { return !S_ISDIR(mode) && !S_ISFIFO(mode) && !S_ISSOCK(mode); }

}  // namespace

InputStream::InputStream(const std::string& path) {
  struct stat info {};
  // The kind is tested by path before opening, since fopen() on a FIFO would block, and again on
  // the open descriptor, since the path may name something else by then. Every early return leaves
  // file_ empty, so isOpen() is false.
  if (stat(path.c_str(), &info) != 0 || !isReadableKind(info.st_mode)) return;
  FileHandle file(std::fopen(path.c_str(), "rb"));
  if (!file || fstat(fileno(file.get()), &info) != 0 || !isReadableKind(info.st_mode)) return;
  if (fseeko(file.get(), 0, SEEK_END) != 0) return;
  const off_t length = ftello(file.get());
  if (length < 0 || fseeko(file.get(), 0, SEEK_SET) != 0) return;
  buffer_.resize(kStreamBufferSize);
  if (length == 0) {
    const size_t got = std::fread(buffer_.data(), 1, buffer_.size(), file.get());
    if (got > 0) {
      // The probe's bytes are already in the window, so they count as received: after a probe of
      // 300 bytes, received_ is 300 and position() is 300 - 300 = 0.
      file_ = std::move(file);
      length_ = kUnknownLength;
      pos_ = buffer_.data();
      end_ = pos_ + got;
      received_ = static_cast<int64_t>(got);
      return;
    }
  }
  file_ = std::move(file);
  length_ = unread_ = length;
}

InputStream::InputStream(std::span<const uint8_t> bytes) : memory_(true), bytes_(bytes) {
  pos_ = bytes_.data();
  end_ = pos_ + bytes_.size();
  length_ = static_cast<int64_t>(bytes_.size());
}

InputStream::InputStream(ReadFn read, void* user)
    : read_(read), user_(user), buffer_(kStreamBufferSize), length_(kUnknownLength) {}

// Unread bytes move to the front first, so a span from an earlier peek() or available() no longer
// holds the same bytes after this call.
size_t InputStream::readMore() {
  if (memory_ || buffer_.empty()) return 0;
  const size_t kept = pos_ != nullptr ? static_cast<size_t>(end_ - pos_) : 0;
  if (kept != 0) std::memmove(buffer_.data(), pos_, kept);
  pos_ = buffer_.data();
  end_ = pos_ + kept;
  uint8_t* const to = buffer_.data() + kept;
  const size_t room = buffer_.size() - kept;
  size_t got = 0;
  if (file_ && length_ == kUnknownLength) {
    if (!sourceEnded_) {
      got = std::fread(to, 1, room, file_.get());
      if (got == 0 && std::ferror(file_.get())) throw Error(Status::kReadFailed);
      sourceEnded_ = got == 0;
      received_ += static_cast<int64_t>(got);
    }
  } else if (file_ && unread_ > 0) {
    // Capping at unread_ keeps out bytes appended after the length was measured. With 70000 bytes
    // unread and an empty buffer, one call asks for 65536 and the next for 4464.
    const size_t want = static_cast<size_t>(std::min<int64_t>(unread_, static_cast<int64_t>(room)));
    got = std::fread(to, 1, want, file_.get());
    // A short read is no error here: unread_ stays above 0, which lengthChanged() later reports.
    unread_ -= static_cast<int64_t>(got);
  } else if (read_ && !sourceEnded_) {
    const ptrdiff_t result = read_(user_, to, room);
    // More than asked is no count of bytes put in the buffer: the source is broken.
    if (result < 0 || static_cast<size_t>(result) > room) throw Error(Status::kReadFailed);
    got = static_cast<size_t>(result);
    sourceEnded_ = got == 0;
    received_ += static_cast<int64_t>(got);
  }
  end_ += got;
  return got;
}

// The past-end count is kept here and not in readMore(), so a peek() that meets the end does not
// raise it.
bool InputStream::refill() {
  if (readMore() > 0) return true;
  ++readsPastEnd_;
  return false;
}

std::span<const uint8_t> InputStream::peek(size_t n) {
  n = std::min(n, kPeekLimit);
  // One read may bring fewer bytes than asked without being the end, hence the loop.
  while (static_cast<size_t>(end_ - pos_) < n && readMore() > 0) {
  }
  return {pos_, std::min(n, static_cast<size_t>(end_ - pos_))};
}

int64_t InputStream::position() const {
  const auto buffered = static_cast<int64_t>(end_ - pos_);
  if (memory_) return static_cast<int64_t>(pos_ - bytes_.data());
  if (length_ == kUnknownLength) return received_ - buffered;
  // Example: of 100000 bytes, 65536 are loaded and 10 consumed, so 100000 - 34464 - 65526 = 10.
  return length_ - unread_ - buffered;
}

int64_t InputStream::lengthToEnd() {
  if (length_ != kUnknownLength) return length_;
  while (readMore() > 0) pos_ = end_;
  pos_ = end_;
  return received_;
}

void InputStream::seek(int64_t offset) {
  if (memory_) {
    size_t at = std::min<size_t>(static_cast<size_t>(offset), bytes_.size());
    pos_ = bytes_.data() + at;
    end_ = bytes_.data() + bytes_.size();
  } else if (file_ && length_ != kUnknownLength) {
    offset = std::min(offset, length_);
    // A file that does not go back would be read on from where it was: the wrong bytes.
    if (fseeko(file_.get(), offset, SEEK_SET) != 0) throw Error(Status::kReadFailed);
    unread_ = length_ - offset;
    // The buffered bytes belong to the old offset; an empty window makes the next get() refill
    // from the new one.
    pos_ = end_ = nullptr;
  } else if (file_ || read_) {
    // Forward only: the bytes in between are read and dropped.
    assert(offset >= position());
    for (int64_t skip = offset - position(); skip > 0;) {
      if (pos_ == end_ && readMore() == 0) return;
      const int64_t n = std::min(skip, static_cast<int64_t>(end_ - pos_));
      pos_ += n;
      skip -= n;
    }
  }
}

bool InputStream::lengthChanged() {
  if (!file_ || length_ == kUnknownLength) return false;
  if (unread_ > 0) return true;
  // This read bypasses the buffer and moves the file on by a byte, so it belongs after the last
  // regular read.
  uint8_t byte;
  return std::fread(&byte, 1, 1, file_.get()) == 1;
}

void InputStream::close() {
  file_.reset();
  read_ = nullptr;
  pos_ = end_ = nullptr;
}

OutputStream::OutputStream(const std::string& path)
    : file_(std::fopen(path.c_str(), "wb")), buffer_(new uint8_t[kStreamBufferSize]) {}

OutputStream::OutputStream(FileHandle file)
    : file_(std::move(file)), buffer_(new uint8_t[kStreamBufferSize]) {}

OutputStream::OutputStream() : memory_(&ownBytes_), buffer_(new uint8_t[kStreamBufferSize]) {}

OutputStream::OutputStream(std::vector<uint8_t>& sink, size_t limit)
    : memory_(&sink), limit_(limit), buffer_(new uint8_t[kStreamBufferSize]) {}

OutputStream::OutputStream(WriteFn writeFn, void* user)
    : write_(writeFn), user_(user), buffer_(new uint8_t[kStreamBufferSize]) {}

OutputStream::~OutputStream() {
  if (pos_ == 0) return;
  // drain() is not used because it can throw, and an exception leaving a destructor ends the
  // program.
  if (file_) std::fwrite(buffer_.get(), 1, pos_, file_.get());
  if (write_) write_(user_, buffer_.get(), pos_);
}

// The same as put() for each byte, a buffer's room at a time.
void OutputStream::write(std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    if (pos_ == kStreamBufferSize) drain();
    // With 65000 bytes buffered, a write of 1000 copies 536, drains, then copies 464.
    const size_t n = std::min(bytes.size(), kStreamBufferSize - pos_);
    std::memcpy(buffer_.get() + pos_, bytes.data(), n);
    pos_ += n;
    bytes = bytes.subspan(n);
  }
}

void OutputStream::drain() {
  if (pos_ == 0) return;
  const size_t n = pos_;
  // Cleared before the write, so that after a failure the destructor does not send the same bytes
  // again.
  pos_ = 0;
  if (memory_) {
    // The inner min keeps the subtraction from wrapping when the sink already exceeds the limit.
    // With limit 100 and size 90, a block of 20 exceeds the 10 left and is refused whole.
    if (n > limit_ - std::min(limit_, memory_->size())) throw Error(Status::kWriteFailed);
    memory_->insert(memory_->end(), buffer_.get(), buffer_.get() + n);
  } else if (file_) {
    written_ += static_cast<int64_t>(n);
    if (std::fwrite(buffer_.get(), 1, n, file_.get()) != n) throw Error(Status::kWriteFailed);
  } else if (write_) {
    written_ += static_cast<int64_t>(n);
    if (write_(user_, buffer_.get(), n) != 0) throw Error(Status::kWriteFailed);
  }
}

void OutputStream::flush() {
  drain();
  if (file_ && std::fflush(file_.get()) != 0) throw Error(Status::kWriteFailed);
}

void OutputStream::patch(int64_t offset, std::span<const uint8_t> bytes) {
  flush();
  if (memory_) {
    // The copy does not grow the vector: offset plus the patch's size must lie within the bytes
    // already there.
    std::copy(bytes.begin(), bytes.end(), memory_->begin() + offset);
    return;
  }
  if (!file_) throw Error(Status::kWriteFailed);
  // Where the file cannot be synchronised (a pipe, a terminal) the seek below fails anyway.
  fdatasync(fileno(file_.get()));
  // An output that cannot seek back (a pipe) or that refuses the bytes would keep a header
  // without its CRC and length: that is a failed write, not a finished run.
  if (std::fseek(file_.get(), offset, SEEK_SET) != 0 ||
      std::fwrite(bytes.data(), 1, bytes.size(), file_.get()) != bytes.size() ||
      std::fseek(file_.get(), 0, SEEK_END) != 0)
    throw Error(Status::kWriteFailed);
  flush();
}

int64_t OutputStream::length() {
  flush();
  // For a caller's sink this includes whatever it held before the stream was attached.
  if (memory_) return static_cast<int64_t>(memory_->size());
  if (!file_) return written_;
  // A pipe has no end to seek to; its length is what was written.
  if (std::fseek(file_.get(), 0, SEEK_END) != 0) return written_;
  int64_t length = std::ftell(file_.get());
  return length < 0 ? written_ : length;
}

void OutputStream::close() {
  if (!file_) {
    drain();
    return;
  }
  flush();
  // Ownership is given up before fclose(), which must not be repeated on the same handle even when
  // it fails.
  std::FILE* file = file_.release();
  if (std::fclose(file) != 0) throw Error(Status::kWriteFailed);
}

}  // namespace tavik
