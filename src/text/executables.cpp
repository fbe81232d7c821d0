#include <cstdint>
#include <cstring>

#include "text/analysis.h"

namespace tavik {

namespace {

// An ELF header of an x86 program (32 or 64 bits, either byte order named) at p, which has at
// least kHeaderBytes bytes.
constexpr size_t kHeaderBytes = 20;
bool isX86Elf(const uint8_t* p) {
  if (std::memcmp(p,
                  "\x7F"
                  "ELF",
                  4) != 0)
    return false;
  if ((p[4] != 1 && p[4] != 2) || (p[5] != 1 && p[5] != 2)) return false;
  const unsigned machine = p[5] == 1 ? p[18] | p[19] << 8 : p[19] | p[18] << 8;
  return machine == 3 || machine == 62;  // i386, x86-64
}

}  // namespace

bool holdsExecutables(InputStream& input) {
  input.seek(0);
  int64_t scanned = 0;
  int64_t found = 0;
  for (;;) {
    const std::span<const uint8_t> bytes = input.available();
    if (bytes.empty()) break;
    const size_t n = bytes.size();
    // A header that straddles two buffers is not counted.
    const uint8_t* p = bytes.data();
    const uint8_t* const end = p + n;
    while (end - p >= static_cast<ptrdiff_t>(kHeaderBytes)) {
      const void* hit = std::memchr(p, 0x7F, static_cast<size_t>(end - p) - kHeaderBytes + 1);
      if (hit == nullptr) break;
      p = static_cast<const uint8_t*>(hit);
      if (isX86Elf(p)) ++found;
      ++p;
    }
    input.consume(n);
    scanned += static_cast<int64_t>(n);
  }
  input.seek(0);
  return found >= 2 && found * kExecutableSpacing >= scanned;
}

}  // namespace tavik
