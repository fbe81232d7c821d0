#pragma once
// What the checks of the fuzz targets share: how a finding ends the run, and the resource
// bounds of a run.

#include <cstddef>

#include "support/heap_meter.h"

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

}  // namespace tavik::testing
