#pragma once
// Whole runs of the block container in memory for the tests: compression with given block
// options and restoration, each from memory or from a reader without a length, as a pipe.

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "common/byte_stream.h"
#include "common/error.h"
#include "container/run.h"
#include "support/generate.h"
#include "tavik.h"

namespace tavik::testing {

// An input stream that gives at most `piece` bytes a call and has no length, as a pipe.
struct PipeSource {
  std::span<const uint8_t> bytes;
  size_t piece = 1000;
  size_t at = 0;
  bool fail = false;  // a read error instead of the end

  static ptrdiff_t read(void* user, void* buffer, size_t size) {
    auto& s = *static_cast<PipeSource*>(user);
    if (s.at == s.bytes.size()) return s.fail ? -1 : 0;
    const size_t n = std::min({size, s.piece, s.bytes.size() - s.at});
    std::memcpy(buffer, s.bytes.data() + s.at, n);
    s.at += n;
    return static_cast<ptrdiff_t>(n);
  }
};

// Options that ask for `threads` threads, as the decompressing front doors read them.
inline tavik_options withThreads(int threads) {
  tavik_options o;
  tavik_options_init(&o);
  o.threads = threads;
  return o;
}
// The same for one call: valid until the next call on this thread.
inline const tavik_options* threadsOption(int threads) {
  static thread_local tavik_options o;
  o = withThreads(threads);
  return &o;
}

// A workspace, and an input read from memory or, as from a pipe, without a length.
struct RunInput {
  explicit RunInput(const Bytes& bytes) : pipe{bytes}, memory(bytes), piped(PipeSource::read, &pipe) {}
  InputStream& stream(bool fromPipe) { return fromPipe ? piped : memory; }

  Workspace workspace;
  PipeSource pipe;
  InputStream memory;
  InputStream piped;
};

// A run's events as they came, and the threads that the progress came from.
class RecordingEvents final : public RunEvents {
 public:
  void analysis(Finding finding) override { findings.push_back(finding); }
  void modelReady(int memoryMb) override { models.push_back(memoryMb); }
  bool progress(double percent, int64_t bytes) override {
    if (percent >= 0)
      percents.push_back(percent);
    else
      byteCounts.push_back(bytes);
    threadsSeen.push_back(std::this_thread::get_id());
    return true;
  }
  void codingDone() override { ++done; }

  std::vector<Finding> findings;
  std::vector<int> models;
  std::vector<double> percents;
  std::vector<int64_t> byteCounts;
  std::vector<std::thread::id> threadsSeen;
  int done = 0;
};

struct BlocksRun {
  Bytes output;
  RunFigures figures;
};

inline BlocksRun compressedInBlocks(const Bytes& input, const BlockOptions& blocks, bool fromPipe = false,
                                    RunEvents* events = nullptr) {
  BlocksRun r;
  RunInput in(input);
  OutputStream out(r.output);
  r.figures = compressBlocks({in.stream(fromPipe), out, in.workspace, events}, Options{}, blocks);
  return r;
}

struct RestoreRun {
  Bytes output;
  RunFigures figures;
  Status status = Status::kOk;  // the Error's, if one ended the run
};

inline RestoreRun restored(const Bytes& file, int threads, bool fromPipe = true,
                           RunEvents* events = nullptr) {
  RestoreRun r;
  RunInput in(file);
  OutputStream out(r.output);
  try {
    r.figures = decompressAny({in.stream(fromPipe), out, in.workspace, events}, threads);
  } catch (const Error& error) {
    r.status = error.status();
    out.close();  // keep what was written before the failure
  }
  return r;
}

// tests/fixtures/container-v1.tk, a block container of version 1 that the program wrote with
// -B1 -U8 before version 2 (563 bytes), and its content: a Russian line in UTF-8 repeated to
// 1 MiB less the last character cut in two (a block coded with letters), then lines of "="
// (two blocks without).
inline Bytes version1Container() {
  std::ifstream in(std::filesystem::path(TAVIK_FIXTURES) / "container-v1.tk", std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
inline Bytes version1Content() {
  const std::string line = utf8Of(U"Съешь же ещё этих мягких французских булок, да выпей чаю.\n");
  Bytes content;
  while (content.size() < (1u << 20)) content.insert(content.end(), line.begin(), line.end());
  content.resize(1u << 20);
  if (content.back() >= 0xC0) content.pop_back();
  const std::string rule = std::string(80, '=') + "\n";
  const size_t rules = content.size() + 1500000;
  while (content.size() < rules) content.insert(content.end(), rule.begin(), rule.end());
  content.resize(rules);
  return content;
}

}  // namespace tavik::testing
