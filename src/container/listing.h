#pragma once
// What a compressed file holds, found from its structure, for a listing: its kind, blocks,
// sizes and the settings it was made with, one part per compressed file of a concatenation.
//
// A block container is walked field by field: each member's prefix and the header of its
// compressed file are read, and its bytes stepped over (a seek where the input can), so that a
// container of any size is listed at the speed of reading its fields; its original length is
// the sum of its blocks. A single stream's header holds its settings but not where the stream
// ends, and in text mode not its original length (its length field counts the coded text): a
// single stream is decoded in memory, writing nothing, which finds both exactly.

#include <cstdint>
#include <vector>

#include "common/byte_stream.h"
#include "common/error.h"
#include "container/run.h"
#include "format/stream_settings.h"

namespace tavik {

// One combination of settings of a part's coded blocks, and how many blocks have it.
struct ListedSettings {
  StreamSettings settings;
  bool letters = false;  // the blocks code their UTF-8 letters as single bytes
  uint64_t blocks = 0;
};

struct ListedPart {
  bool container = false;     // a block container, else a single stream
  uint64_t blocks = 0;        // a single stream: 1
  uint64_t storedBlocks = 0;  // blocks held as they are
  uint64_t compressedLength = 0;
  uint64_t originalLength = 0;
  std::vector<ListedSettings> settings;  // of the coded blocks, in the order first met
};

struct Listing {
  std::vector<ListedPart> parts;  // those listed in full
  // How the walk ended: kOk at the end of the input; otherwise the status of the first fault
  // found: in a container's fields (as its reader checks them, with the end mark's CRC-32 of
  // the blocks' checks) or the header of a member's compressed file, or in decoding a single
  // stream (kCrcMismatch when it fails its check). The parts before it are listed.
  Status status = Status::kOk;
};

// Lists the compressed files from the input's read position to its end, as decompressAny()
// would read them: the first may be a single stream without its signature, every later one
// begins with a signature. Single streams are decoded with `workspace`'s model. Read errors of
// the source end the listing with kReadFailed.
Listing listCompressed(InputStream& input, Workspace& workspace);

}  // namespace tavik
