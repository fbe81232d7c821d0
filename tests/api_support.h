#pragma once
// What the tests of the C interface share: a write callback that collects, and the defaults.

#include <cstddef>
#include <cstdint>

#include "support/generate.h"
#include "tavik.h"

namespace tavik::testing {

// A tavik_write_fn that appends what it is given to the Bytes at `user`.
inline int append(void* user, const void* data, size_t size) {
  auto* out = static_cast<Bytes*>(user);
  const auto* p = static_cast<const uint8_t*>(data);
  out->insert(out->end(), p, p + size);
  return 0;
}

inline tavik_options defaults() {
  tavik_options o;
  tavik_options_init(&o);
  return o;
}

}  // namespace tavik::testing
