/*
 * Wraps a byte span in an InputStream, runs the library with a fresh Workspace and hands back the
 * OutputStream's bytes. Decoding turns a thrown Error into a result, while compression lets it
 * through to the caller. Two input bytes can be unpacked into options, for the C++ and the C
 * interface alike.
 */
#include "support/memory_run.h"

#include "common/byte_stream.h"
#include "container/run.h"
#include "format/container.h"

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
    // A CRC mismatch is not an Error, so status stays kOk and only outcome tells it apart.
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
  // The digits of a are independent, so 0 to 107 reach all 108 combinations and higher values
  // repeat them: 100 gives threshold 4, 's', 'd', variant 1 and no analysis.
  o.rleThreshold = (a % 3 == 0) ? 3 : (a % 3 == 1) ? 4 : 0;
  o.interleaved = modeOfLetter("sfd"[(a / 3) % 3]).value();
  o.e8 = modeOfLetter("sfd"[(a / 9) % 3]).value();
  o.textVariant = (a / 27) % 2;
  o.analysis = (a / 54) % 2 == 0;
  // Order runs from 4 to 9 and memory from 10 to 50 in steps of 5; b = 20 gives 6 and 25.
  o.order = 4 + b % 6;
  o.memoryMb = 10 + 5 * ((b / 6) % 9);
  return o;
}

tavik_options tavikOptionsFromBytes(uint8_t a, uint8_t b) {
  const Options picked = optionsFromBytes(a, b);
  tavik_options options;
  // Must come before the assignments, which replace its defaults.
  tavik_options_init(&options);
  options.order = picked.order;
  options.memory_mb = picked.memoryMb;
  options.text_variant = picked.textVariant;
  options.analysis = picked.analysis ? 1 : 0;
  options.rle_threshold = picked.rleThreshold;
  options.interleaved = tavikMode(picked.interleaved);
  options.e8 = tavikMode(picked.e8);
  options.block_mb = 1;
  return options;
}

}  // namespace tavik::testing
