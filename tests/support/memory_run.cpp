#include "support/memory_run.h"

#include <cstdio>
#include <cstdlib>

#include "common/byte_stream.h"
#include "format/container.h"
#include "pipeline/run.h"

namespace tavik::testing {

Bytes compressInMemory(std::span<const uint8_t> input, const Options& options) {
  InputStream in(input);
  OutputStream out;
  Workspace workspace;
  compress({in, out, workspace}, options);
  return out.bytes();
}

Bytes compressBlocksInMemory(std::span<const uint8_t> input, const Options& options, uint32_t blockSize) {
  InputStream in(input);
  OutputStream out;
  Workspace workspace;
  compressBlocks({in, out, workspace}, options, {1, blockSize});
  return out.bytes();
}

DecodeResult decompressInMemory(std::span<const uint8_t> compressed, int threads) {
  InputStream in(compressed);
  OutputStream out;
  Workspace workspace;
  DecodeResult result;
  try {
    result.outcome = decompressAny({in, out, workspace}, threads).crcOk ? Outcome::kCrcOk : Outcome::kCrcError;
  } catch (const Error& error) {
    result.outcome = Outcome::kFailure;
    result.status = error.status();
    out.close();  // keep what was written before the failure
  }
  result.output = out.bytes();
  return result;
}

bool isCleanFailure(Status status) {
  return status == Status::kCorrupt || status == Status::kUnknownMode ||
         status == Status::kUnknownModel || status == Status::kUnknownFeature;
}

Options optionsFromBytes(uint8_t a, uint8_t b) {
  Options o;
  o.rleThreshold = (a % 3 == 0) ? 3 : (a % 3 == 1) ? 4 : 0;
  o.interleaved = "sfd"[(a / 3) % 3];
  o.e8 = "sfd"[(a / 9) % 3];
  o.textVariant = (a / 27) % 2;
  o.analysis = (a / 54) % 2 == 0;
  o.order = 4 + b % 6;
  o.memoryMb = 10 + 5 * ((b / 6) % 9);
  return o;
}

namespace {

[[noreturn]] void findingAbort(const char* what) {
  std::fprintf(stderr, "robustness check failed: %s\n", what);
  std::abort();
}

}  // namespace

namespace {

// A block container: its block size is cut down below kFuzzBlockSizeLimit, and its members are
// decoded on one or two threads (by the input's length). Each member holds at least 22 bytes
// and restores at most one block.
void checkContainerDecode(Bytes file) {
  uint32_t blockSize = 0;
  for (int i = 0; i < 4; ++i) blockSize |= static_cast<uint32_t>(file[6 + i]) << (8 * i);
  if (blockSize > kFuzzBlockSizeLimit) {
    blockSize %= kFuzzBlockSizeLimit + 1;
    for (int i = 0; i < 4; ++i) file[6 + i] = static_cast<uint8_t>(blockSize >> (8 * i));
  }
  const DecodeResult result = decompressInMemory(file, 1 + static_cast<int>(file.size() % 2));
  if (result.outcome == Outcome::kFailure && !isCleanFailure(result.status))
    findingAbort(statusText(result.status));
  if (result.output.size() > (file.size() / 22 + 1) * blockSize)
    findingAbort("output beyond the blocks that the container can hold");
}

}  // namespace

void checkDecode(const uint8_t* data, size_t size) {
  Bytes file(data, data + size);
  if (size >= kContainerHeaderSize && isContainer(file)) return checkContainerDecode(std::move(file));
  int32_t codedLength = 0;
  if (file.size() >= 8) {
    const uint32_t stored = static_cast<uint32_t>(file[4] | file[5] << 8 | file[6] << 16) |
                            static_cast<uint32_t>(file[7]) << 24;
    codedLength = static_cast<int32_t>(stored);
    if (codedLength > kFuzzCodedLengthLimit) {
      codedLength %= kFuzzCodedLengthLimit + 1;
      for (int i = 0; i < 4; ++i) file[4 + i] = static_cast<uint8_t>(codedLength >> (8 * i));
    }
  }
  const DecodeResult result = decompressInMemory(file);
  if (result.outcome == Outcome::kFailure && !isCleanFailure(result.status))
    findingAbort(statusText(result.status));
  // A produced byte expands to at most four marked bytes, a marked byte to at most two written
  // ones (a line end with CR LF); a damaged run length may overshoot by less than one run.
  const int64_t produced = codedLength > 0 ? codedLength : 1;
  if (static_cast<int64_t>(result.output.size()) > 8 * (produced + 256))
    findingAbort("output beyond the bound of the stored length");
}

void checkRoundTrip(const uint8_t* data, size_t size) {
  if (size < 2) return;
  const std::span<const uint8_t> input(data + 2, size - 2);
  const Bytes compressed = compressInMemory(input, optionsFromBytes(data[0], data[1]));
  const DecodeResult result = decompressInMemory(compressed);
  if (result.outcome == Outcome::kFailure) findingAbort(statusText(result.status));
  if (result.outcome != Outcome::kCrcOk) findingAbort("CRC mismatch on a round trip");
  if (result.output != Bytes(input.begin(), input.end())) findingAbort("round trip differs");
}

}  // namespace tavik::testing
