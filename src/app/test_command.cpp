#include "app/test_command.h"

#include <memory>
#include <string>

#include "app/memory_limit.h"
#include "app/report.h"
#include "app/streams.h"
#include "common/byte_stream.h"
#include "common/error.h"
#include "container/run.h"

namespace tavik {

namespace {

int discard(void*, const void*, size_t) { return 0; }

// Tests one file; true when it restored with a matching CRC.
bool testFile(const std::string& name, int threads, uint64_t memoryLimit, Workspace& workspace,
              Console& console) {
  const std::unique_ptr<InputStream> opened = openCompressedInput(name);
  if (opened == nullptr) {
    console.always("Can't open file: %s\n", name.c_str());
    return false;
  }
  InputStream& input = *opened;
  console.inform("Testing   : %s\n", name.c_str());
  // The restored bytes are counted and dropped: the report's figures are those of the data,
  // whatever the text mode's decoder writes in the end.
  OutputStream output(discard, nullptr);
  RunClock clock;
  clock.start();
  ConsoleEvents events(console, clock);
  RunFigures figures;
  try {
    figures = decompressAny(RunContext{input, output, workspace, &events}, threads, memoryLimit);
  } catch (const Error& error) {
    console.always("%s: %s\n", name.c_str(),
                   failureMessage(error, memoryLimit, name, name).c_str());
    return false;
  }
  printTestReport(console, clock.seconds(), figures);
  if (!figures.crcOk)
    console.always("%s: %s\n", name.c_str(), statusText(Status::kCrcMismatch));
  return figures.crcOk;
}

}  // namespace

int runTest(std::span<const std::string> names, int threads, uint64_t memoryLimit,
            Console& console) {
  Workspace workspace;  // one model's memory for all the files
  bool allGood = true;
  bool first = true;
  for (const std::string& name : names) {
    if (!first) console.inform("\n");
    first = false;
    if (!testFile(name, threads, memoryLimit, workspace, console)) allGood = false;
  }
  return allGood ? 0 : 1;
}

}  // namespace tavik
