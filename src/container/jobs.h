#pragma once
// The jobs of the block container's pool (block_pool.h): a block compressed into its member,
// and a member decoded into its block. The encoder (encoder.cpp) and the member decoder
// (member_decoder.cpp) hand them to their pools.

#include <cassert>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "codec/options.h"
#include "codec/run.h"
#include "codec/single_stream.h"
#include "common/byte_stream.h"
#include "common/crc32.h"
#include "common/error.h"
#include "container/block_pool.h"
#include "container/stored_blocks.h"
#include "format/container.h"
#include "text/utf8_letters.h"

namespace tavik {

inline void release(std::vector<uint8_t>& bytes) { std::vector<uint8_t>().swap(bytes); }

inline uint32_t crc32Of(std::span<const uint8_t> bytes) {
  Crc32 crc;
  crc.update(bytes);
  return crc.value();
}

// A block to compress into its member.
struct EncodeJob : PoolJob {
  const Options* options = nullptr;
  bool utf8Letters = false;
  uint32_t index = 0;             // of the member
  std::vector<uint8_t> block;     // the block, until it is coded
  std::vector<uint8_t> member;    // the member that holds it, once coded
  std::vector<uint32_t> letters;  // the letters coded as single bytes, or none
  uint32_t check = 0;             // CRC-32 of the block

  // With `utf8Letters`, a block that qualifies is coded as its letters' single bytes, and its
  // run's options tell the analysis what the letter map made of the bytes.
  // A block that cannot be coded smaller than itself is stored (stored_blocks.h).
  void code(Workspace& space, RunEvents& events) {
    check = crc32Of(block);
    std::vector<uint8_t> stream;
    const bool stored = codeOrStore(block, stream, [&] {
      std::vector<uint8_t> single;
      Options o = *options;
      if (utf8Letters) {
        if (const std::optional<LetterMap> map = LetterMap::of(block)) {
          map->toBytes(block, single);
          letters = map->characters();
          o.notCp866 = map->notCp866();
        }
      }
      InputStream in(letters.empty() ? std::span<const uint8_t>(block)
                                     : std::span<const uint8_t>(single));
      OutputStream out(stream);
      compress({in, out, space, &events}, o);
      assert(stream.size() <= maxMemberStream(blockLength));
      return codedMemberBytes(stream.size(), letters);
    });
    if (stored) letters.clear();
    release(block);
    OutputStream memberOut(member);
    writeMember(memberOut, index, blockLength, stream, check, letters, stored);
    memberOut.close();
  }
};

// A member to decode into its block.
struct DecodeJob : PoolJob {
  ModelChoice model;              // the container's extended model, or none
  std::vector<uint8_t> stream;    // the member's compressed file
  std::vector<uint32_t> letters;  // the member's letters, or none
  uint32_t check = 0;             // the member's CRC-32 of the block
  std::vector<uint8_t> block;     // the restored block
  bool crcOk = true;              // the block passed both of its checks
  bool stored = false;            // the member holds the block as it is

  void code(Workspace& space, RunEvents& events) {
    if (stored) {
      // No model is set up.
      events.blockOpened({});
      block.swap(stream);
      crcOk = crc32Of(block) == check;
      if (!events.progress(100.0, blockLength)) throw Error(Status::kCancelled);
      return;
    }
    const bool mapped = !letters.empty();
    std::vector<uint8_t> single;
    InputStream in(stream);
    OutputStream out(mapped ? single : block, blockLength);
    RunFigures restored;
    try {
      restored = decodeStream({in, out, space, &events, nullptr, model});
      out.close();
    } catch (const Error& failure) {
      // The sink holds the block's length and refuses more: a member whose file restores more
      // than its block is damage, found before it decodes far beyond the block.
      if (failure.status() == Status::kWriteFailed) throw Error(Status::kCorrupt);
      throw;
    }
    // The member's length is its stream's: bytes after the stream's end are damage.
    if (in.position() != static_cast<int64_t>(stream.size())) throw Error(Status::kCorrupt);
    if (mapped) {
      // Single bytes that fail their own check are not worth turning back.
      crcOk = restored.crcOk;
      if (!crcOk) return;
      // A byte that stands for no letter of the map, or more bytes than the block has, is
      // damage.
      if (!LetterMap(std::move(letters)).toUtf8(single, block, blockLength))
        throw Error(Status::kCorrupt);
    }
    if (block.size() != blockLength) throw Error(Status::kCorrupt);
    crcOk = restored.crcOk && crc32Of(block) == check;
    release(stream);
  }
};

struct EncoderPool : BlockPool<EncodeJob> {
  using BlockPool::BlockPool;
};
struct DecoderPool : BlockPool<DecodeJob> {
  using BlockPool::BlockPool;
};

}  // namespace tavik
