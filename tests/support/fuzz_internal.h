#pragma once
// What the checks of the fuzz targets share: how a finding ends the run, and the resource
// bounds of a run.

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <utility>

#include "support/generate.h"
#include "support/heap_meter.h"
#include "tavik.h"

namespace tavik::testing {

[[noreturn]] void finding(const char* what);

inline void require(bool holds, const char* what) {
  if (!holds) finding(what);
}

// The resources of one run, from its construction to check(): the heap it adds (where the
// build can count it) to the memory it holds apart from the heap (the model's pools), and,
// while a fuzzer runs the check, its processor time.
class ResourceMeter {
 public:
  ResourceMeter();

  // memoryBudget: what the run may hold beyond a small allowance for buffers; bytesMoved: the
  // bytes it read and wrote, and models: the models it may set up (a block container: one for
  // every block), which its time may grow with.
  void check(size_t memoryBudget, size_t heldBytes, size_t bytesMoved, size_t models = 1) const;

 private:
  HeapMeter heap_;
  double start_;
};

// ---- Kept memory --------------------------------------------------------------------------

// Memory kept from input to input, one piece per key, for at most kKept keys: the least
// recently used piece goes first, before the new one is made. A key stands for a model
// configuration; a kept model that is not touched holds little more than its address range
// (under the address sanitizer, also its shadow: an eighth of its size).
template <class T> class KeptMemory {
 public:
  static constexpr size_t kKept = 48;

  T& forKey(uint32_t key) {
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
      if (it->first != key) continue;
      kept_.splice(kept_.begin(), kept_, it);
      return *kept_.front().second;
    }
    if (kept_.size() == kKept) kept_.pop_back();
    kept_.emplace_front(key, std::make_unique<T>());
    return *kept_.front().second;
  }

 private:
  std::list<std::pair<uint32_t, std::unique_ptr<T>>> kept_;
};

struct Context {
  tavik_context* context = tavik_context_new();
  Context() { require(context != nullptr, "no context"); }
  ~Context() { tavik_context_free(context); }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
};

struct Collector {
  Bytes bytes;
  static int write(void* user, const void* data, size_t size) {
    Bytes& b = static_cast<Collector*>(user)->bytes;
    const auto* p = static_cast<const uint8_t*>(data);
    b.insert(b.end(), p, p + size);
    return 0;
  }
};

// The fields that size a file's decoding, cut down to the fuzz limits where they exceed them,
// for the file that begins at `at`: a container's block size, a single stream's coded length
// (0 when its header ends before it). Each returns the field as it is now.
uint32_t limitBlockSize(Bytes& file, size_t at);
int32_t limitCodedLength(Bytes& file, size_t at);

}  // namespace tavik::testing
