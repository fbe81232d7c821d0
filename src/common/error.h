#pragma once
// The ways a run can end, one small vocabulary for the whole library. The values are those of
// tavik_status in the public header; each has one fixed text.
//
// Inside the library a run that cannot go on throws Error, from wherever it finds out (the
// range decoder's target check sits in the innermost loop, which must not carry status
// returns). The front doors catch it and return its status; the program prints its message.
// Open streams are closed by their destructors with what was written to them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>

namespace tavik {

enum class Status : int {
  kOk = 0,
  kCrcMismatch = 1,   // decoding finished, but the restored bytes fail the stored CRC
  kCorrupt = 2,       // compressed data that cannot be decoded
  kBadOptions = 3,    // options outside their ranges
  kTooLarge = 4,      // an input of 2^31 bytes or more
  kNoMemory = 5,      // the model's memory could not be had
  kWriteFailed = 6,   // the output refused bytes
  kUnknownModel = 7,  // a header whose model byte names no model (memory 9 to 15, pseudo order 3)
  kUnknownMode = 8,   // a header whose mode flags set both bits of a pair
  kReadFailed = 9,    // the input could not be read (not its end: an error of the source)
  kUnknownFeature = 10,  // a block container that uses a feature this version does not know
  kInputChanged = 11,    // the input's length changed while it was read
  kDstTooSmall = 12,     // the result does not fit the caller's buffer
  kPending = 13,         // not a failure: the output is full and more of it waits (push)
  kCancelled = 14,       // the caller's progress callback asked the run to stop
  kInternal = 15,        // a failure with no better name (a thread that cannot be started)
  kMemoryLimit = 16,     // decoding the file needs more memory than the limit allows
  kNotCompressed = 17,   // the input begins neither kind of compressed file
  // A new status goes above this line, and its text at the end of kStatusTexts.
  kEnd  // one past the last status; no run ends with it
};

// The text of each status, in the order of their values.
inline constexpr std::array kStatusTexts = {
    "OK",
    "CRC mismatch: the restored bytes differ from the original",
    "Input data corrupt",
    "Invalid options",
    "Input too large: the limit is 2147483647 bytes",
    "Not enough memory",
    "Write failed",
    "Unknown model in the header",
    "Unknown switch in the header",
    "Read failed",
    "Compressed with a feature this version does not know",
    "The input changed while it was read",
    "The output buffer is too small",
    "More output is pending",
    "Cancelled",
    "Internal error",
    "Not enough memory allowed",
    "Not a tavik file",
};
static_assert(kStatusTexts.size() == static_cast<size_t>(Status::kEnd), "one text per status");

constexpr const char* statusText(Status status) {
  const auto i = static_cast<size_t>(status);
  return i < kStatusTexts.size() ? kStatusTexts[i] : "Unknown status";
}

class Error : public std::exception {
 public:
  explicit Error(Status status) : status_(status) {}
  Status status() const { return status_; }
  const char* what() const noexcept override { return statusText(status_); }

 private:
  Status status_;
};

// A file refused because decoding it needs more memory than the run's limit allows
// (kMemoryLimit): what it needs at the least, for the message.
class MemoryLimitError : public Error {
 public:
  explicit MemoryLimitError(uint64_t neededBytes)
      : Error(Status::kMemoryLimit), neededBytes_(neededBytes) {}
  uint64_t neededBytes() const { return neededBytes_; }

 private:
  uint64_t neededBytes_;
};

// Compressed data that cannot be decoded.
[[noreturn, gnu::noinline, gnu::cold]] inline void failCorrupt() { throw Error(Status::kCorrupt); }

}  // namespace tavik
