// Linked into the fuzz targets only: asks the kernel for huge pages behind every large heap
// block. The model allocates 10 to 50 MB per run and touches most of it at set-up; under
// AddressSanitizer each such block is a fresh mapping, and faulting it in 4 KB pages costs more
// than the decoding itself. Nothing changes for the checks: the hook only advises the kernel.

#include <sanitizer/allocator_interface.h>
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace {

constexpr uintptr_t kHugePage = uintptr_t{1} << 21;

void adviseHugePages(const volatile void* block, size_t size) {
  if (size < 2 * kHugePage) return;
  const uintptr_t start = (reinterpret_cast<uintptr_t>(block) + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + size) & ~(kHugePage - 1);
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

void ignoreFree(const volatile void*) {}

const int kInstalled = __sanitizer_install_malloc_and_free_hooks(adviseHugePages, ignoreFree);

}  // namespace
