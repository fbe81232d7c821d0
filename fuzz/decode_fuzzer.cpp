// Fuzz target: the whole decoder (header and coded stream, or a block container of such files)
// on arbitrary bytes. Every input must end in a CRC verdict or a clean Error, within its buffers
// and with bounded output.

#include <cstddef>
#include <cstdint>

#include "support/memory_run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tavik::testing::checkDecode(data, size);
  return 0;
}
