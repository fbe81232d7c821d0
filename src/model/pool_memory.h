#pragma once
// The memory of a model's pools: one mapping from which every pool takes its piece at an offset
// fixed when the model is built. Pieces read as zeros until first written, and their pages are
// mapped only when first touched.

#include <cstddef>
#include <vector>

namespace tavik {

class PoolMemory {
 public:
  PoolMemory() = default;
  explicit PoolMemory(size_t bytes);  // may throw std::bad_alloc
  PoolMemory(const PoolMemory&) = delete;
  PoolMemory& operator=(PoolMemory&& other) noexcept;
  ~PoolMemory();
  // The piece of `bytes` bytes at `offset` (64-byte aligned), zeroed until first written.
  void* at(size_t offset, size_t bytes);

 private:
  void release();
  void* mapping_ = nullptr;
  unsigned char* base_ = nullptr;
  size_t length_ = 0;
  std::vector<void*> pieces_;  // one allocation per pool instead, under the address sanitizer
};

}  // namespace tavik
