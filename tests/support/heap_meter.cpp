#include "support/heap_meter.h"

#include <atomic>
#include <cstdint>

// The hooks need the sanitizer's interface header, which clang ships and some g++ installations
// do not; without it the meter is not available and the checks count the model after the run.
#if __has_include(<sanitizer/allocator_interface.h>)
#if defined(__SANITIZE_ADDRESS__)
#define TAVIK_HEAP_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAVIK_HEAP_HOOKS 1
#endif
#endif
#endif

#ifdef TAVIK_HEAP_HOOKS
#include <sanitizer/allocator_interface.h>
#endif

namespace tavik::testing {

namespace {

// Counted by the hooks for the whole process (libFuzzer's own threads allocate too). Blocks
// allocated before the hooks were installed may be released after, so the count may go below
// 0; only differences are read.
std::atomic<int64_t> live{0};
std::atomic<int64_t> peak{0};

#ifdef TAVIK_HEAP_HOOKS
void onAllocate(const volatile void*, size_t size) {
  const int64_t now = live.fetch_add(static_cast<int64_t>(size), std::memory_order_relaxed) +
                      static_cast<int64_t>(size);
  int64_t seen = peak.load(std::memory_order_relaxed);
  while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {}
}

// Runs before the block is released, while its size can still be asked.
void onRelease(const volatile void* block) {
  if (block == nullptr) return;
  live.fetch_sub(
      static_cast<int64_t>(__sanitizer_get_allocated_size(const_cast<const void*>(block))),
      std::memory_order_relaxed);
}

const bool kInstalled = __sanitizer_install_malloc_and_free_hooks(onAllocate, onRelease) != 0;
#else
constexpr bool kInstalled = false;
#endif

}  // namespace

bool HeapMeter::available() { return kInstalled; }

HeapMeter::HeapMeter() : start_(live.load(std::memory_order_relaxed)) {
  peak.store(start_, std::memory_order_relaxed);
}

size_t HeapMeter::peakGrowth() const {
  const int64_t top = peak.load(std::memory_order_relaxed);
  return top > start_ ? static_cast<size_t>(top - start_) : 0;
}

}  // namespace tavik::testing
