/*
 * Derives a default decoding limit from the physical memory and words the messages of runs that
 * ended early.
 */
#include "app/memory_limit.h"

#include <unistd.h>

#include "app/report.h"
#include "common/error.h"

namespace tavik {

uint64_t defaultMemoryLimit() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  // sysconf gives -1 for an unknown value, which would turn into a huge unsigned product.
  if (pages <= 0 || pageSize <= 0) return 0;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize) / 4;
}

std::string memoryLimitMessage(uint64_t neededBytes, uint64_t limitBytes) {
  constexpr uint64_t kMb = uint64_t{1} << 20;
  // Adding kMb - 1 rounds up: 256 MB and one byte show as 257 against a limit of 256.
  return std::string(statusText(Status::kMemoryLimit)) + ": this file needs " +
         std::to_string((neededBytes + kMb - 1) / kMb) + " MB to decode (limit " +
         std::to_string(limitBytes / kMb) + " MB; -Ln sets it)";
}

std::string failureMessage(const Error& error, uint64_t limitBytes, const std::string& inputName,
                           const std::string& outputName) {
  // Only this derived type carries the needed bytes.
  if (const auto* refused = dynamic_cast<const MemoryLimitError*>(&error))
    return memoryLimitMessage(refused->neededBytes(), limitBytes);
  return runFailureMessage(error.status(), inputName, outputName);
}

}  // namespace tavik
