#include "model/pool_memory.h"

#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

#include <sys/mman.h>

#include "common/error.h"

namespace tavik {

// All pools of a model lie in one mapping, aligned to 2 MB and advised to use huge pages where
// the system offers them: lookups jump across tens of MB, and with 4 KB pages most of them also
// miss the address translation caches; first touches fault 512 times less often. Pages are
// still mapped only when first touched, and read as zeros until then. Under the address
// sanitizer every pool is an allocation of its own, so that a step outside one is caught.
#if defined(__SANITIZE_ADDRESS__)
#define TAVIK_SEPARATE_POOLS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAVIK_SEPARATE_POOLS 1
#endif
#endif

PoolMemory::PoolMemory(size_t bytes) {
#ifndef TAVIK_SEPARATE_POOLS
  constexpr size_t kHugePage = size_t{1} << 21;
  length_ = bytes + kHugePage;
  void* const mapping =
      mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) throw std::bad_alloc();
  mapping_ = mapping;
  base_ = reinterpret_cast<unsigned char*>((reinterpret_cast<uintptr_t>(mapping) + kHugePage - 1) &
                                           ~(kHugePage - 1));
  madvise(base_, bytes, MADV_HUGEPAGE);
#else
  (void)bytes;
#endif
}

PoolMemory::~PoolMemory() { release(); }

void PoolMemory::release() {
  if (mapping_ != nullptr) munmap(mapping_, length_);
  mapping_ = nullptr;
  for (void* piece : pieces_) std::free(piece);
  pieces_.clear();
}

PoolMemory& PoolMemory::operator=(PoolMemory&& other) noexcept {
  if (this != &other) {
    release();
    mapping_ = std::exchange(other.mapping_, nullptr);
    base_ = std::exchange(other.base_, nullptr);
    length_ = other.length_;
    pieces_ = std::move(other.pieces_);
  }
  return *this;
}

void* PoolMemory::at(size_t offset, size_t bytes) {
#ifndef TAVIK_SEPARATE_POOLS
  (void)bytes;
  return base_ + offset;
#else
  (void)offset;
  void* const piece = std::calloc(bytes, 1);
  if (piece == nullptr) throw Error(Status::kNoMemory);
  pieces_.push_back(piece);
  return piece;
#endif
}

}  // namespace tavik
