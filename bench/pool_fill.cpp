// How full the model's pools get on an input: compresses FILE as the program's `e` does with
// one thread (one stream, the analysis on) and prints, for every stored level, the capacities
// the run used and the model's counters at the end of the run, then whether the run was in
// text mode, the bytes the model allocated, whether every stored level was pruned and whether
// every level carved all the symbol entries its capacity allows. bench/peak-memory.sh uses it
// to check that its inputs fill every pool.
//
//   tavik_pool_fill FILE ORDER MEMORY_MB     (ORDER 4 ... 9, MEMORY_MB 10 ... 50)
//
// Output: lines "level L contexts C symbols S prunes P symbol-prunes Q freed F chunks K",
// then "text-mode yes|no", "allocated BYTES", "every-level-pruned yes|no" and
// "every-pool-carved yes|no". Exit status 0 when the run finished.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "codec/options.h"
#include "codec/setup.h"
#include "codec/workspace.h"
#include "common/byte_stream.h"
#include "container/run.h"
#include "format/stream_settings.h"
#include "model/model.h"
#include "model/model_params.h"

int main(int argc, char** argv) {
  using namespace tavik;
  if (argc != 4) {
    std::fprintf(stderr, "usage: tavik_pool_fill FILE ORDER MEMORY_MB\n");
    return 2;
  }
  Options options;
  options.order = std::atoi(argv[2]);
  options.memoryMb = std::atoi(argv[3]);
  if (!validOptions(options)) {
    std::fprintf(stderr, "tavik_pool_fill: order 4 ... 9, memory 10 ... 50 in steps of 5\n");
    return 2;
  }
  try {
    InputStream in{std::string(argv[1])};
    if (!in.isOpen()) {
      std::fprintf(stderr, "tavik_pool_fill: cannot open %s\n", argv[1]);
      return 1;
    }
    OutputStream out{std::string("/dev/null")};  // seekable: the header is filled in at the end
    Workspace workspace;
    compress({in, out, workspace}, options);
    const Model* model = workspace.parts().model.model();
    if (model == nullptr) {
      std::fprintf(stderr, "tavik_pool_fill: the run made no model\n");
      return 1;
    }
    // The capacities the run used: those of its order and memory size, with the text mode's
    // larger level-1 and level-2 pools where the analysis found a text.
    InputStream probe{std::string(argv[1])};
    const StreamSettings settings = analyzeInput(probe, options, nullptr);
    const ModelParams params = modelConfigOf(settings).params;
    const ModelStats stats = model->stats();
    const int stored = settings.order;
    bool everyLevel = true, everyPool = true;
    for (int level = 1; level <= stored; ++level) {
      if (params.contextCapacity[level] == 0) continue;
      std::printf(
          "level %d contexts %u symbols %u prunes %llu symbol-prunes %llu freed %llu chunks %llu\n",
          level, params.contextCapacity[level], params.symbolCapacity[level],
          static_cast<unsigned long long>(stats.pruneCalls[level]),
          static_cast<unsigned long long>(stats.symbolPruneCalls[level]),
          static_cast<unsigned long long>(stats.contextsFreed[level]),
          static_cast<unsigned long long>(stats.carvedChunks[level]));
      if (stats.pruneCalls[level] == 0) everyLevel = false;
      if (stats.carvedChunks[level] * kCarveChunk < params.symbolCapacity[level]) everyPool = false;
    }
    std::printf("text-mode %s\n", settings.textMode ? "yes" : "no");
    std::printf("allocated %zu\n", model->allocatedBytes());
    std::printf("every-level-pruned %s\n", everyLevel ? "yes" : "no");
    std::printf("every-pool-carved %s\n", everyPool ? "yes" : "no");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tavik_pool_fill: %s\n", e.what());
    return 1;
  }
  return 0;
}
