// How full the model's pools get on an input: compresses FILE as the program's `e` does with
// one thread (one stream, the analysis on) and prints, for every stored level, its capacities
// and the model's counters at the end of the run, then the bytes the model allocated, whether
// every stored level was pruned and whether every level carved all the symbol entries its
// capacity allows. bench/peak-memory.sh uses it to check that its inputs fill every pool.
//
//   tavik_pool_fill FILE ORDER MEMORY_MB     (ORDER 4 ... 9, MEMORY_MB 10 ... 50)
//
// Output: lines "level L contexts C symbols S prunes P symbol-prunes Q freed F chunks K",
// then "allocated BYTES", "every-level-pruned yes|no" and "every-pool-carved yes|no". Exit status 0 when the run finished.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "common/byte_stream.h"
#include "model/model.h"
#include "model/model_params.h"
#include "pipeline/options.h"
#include "pipeline/run.h"
#include "pipeline/workspace.h"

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
    // The capacities of the order and memory size (a text mode makes those of levels 1 and 2
    // larger; the inputs of the memory table are no text).
    const ModelStats stats = model->stats();
    const int stored = options.order > 7 ? 7 : options.order;
    const ModelParams params = selectModelParams(stored, (options.memoryMb - 10) / 5);
    bool everyLevel = true, everyPool = true;
    for (int level = 1; level <= stored; ++level) {
      if (params.contextCapacity[level] == 0) continue;
      std::printf("level %d contexts %u symbols %u prunes %llu symbol-prunes %llu freed %llu chunks %llu\n",
                  level, params.contextCapacity[level], params.symbolCapacity[level],
                  static_cast<unsigned long long>(stats.pruneCalls[level]),
                  static_cast<unsigned long long>(stats.symbolPruneCalls[level]),
                  static_cast<unsigned long long>(stats.contextsFreed[level]),
                  static_cast<unsigned long long>(stats.carvedChunks[level]));
      if (stats.pruneCalls[level] == 0) everyLevel = false;
      if (stats.carvedChunks[level] * kCarveChunk < params.symbolCapacity[level]) everyPool = false;
    }
    std::printf("allocated %zu\n", model->allocatedBytes());
    std::printf("every-level-pruned %s\n", everyLevel ? "yes" : "no");
    std::printf("every-pool-carved %s\n", everyPool ? "yes" : "no");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tavik_pool_fill: %s\n", e.what());
    return 1;
  }
  return 0;
}
