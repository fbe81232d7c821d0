// Runs the check of a fuzz target once on every file named on the command line (directories: on
// every file in them), without libFuzzer, so that a corpus or a crash file can be replayed with
// any compiler.
//
//   tavik_fuzz_replay TARGET FILE|DIR...

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "support/fuzz_checks.h"

namespace {

void runFile(const tavik::testing::FuzzTarget& target, const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  target.check(bytes.data(), bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
  const tavik::testing::FuzzTarget* target =
      argc >= 2 ? tavik::testing::findFuzzTarget(argv[1]) : nullptr;
  if (target == nullptr) {
    std::fprintf(stderr, "usage: tavik_fuzz_replay TARGET FILE|DIR...\ntargets:");
    for (const auto& t : tavik::testing::fuzzTargets()) std::fprintf(stderr, " %s", t.name);
    std::fprintf(stderr, "\n");
    return 2;
  }
  int count = 0;
  for (int i = 2; i < argc; ++i) {
    const std::filesystem::path path = argv[i];
    if (std::filesystem::is_directory(path)) {
      for (const auto& entry : std::filesystem::directory_iterator(path)) {
        if (!entry.is_regular_file()) continue;
        runFile(*target, entry.path());
        ++count;
      }
    } else {
      runFile(*target, path);
      ++count;
    }
  }
  std::printf("%d inputs ran\n", count);
  return 0;
}
