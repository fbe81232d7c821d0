/*
 * Walks a sequence of compressed files from the read position and gathers one part per file, with
 * its lengths, block counts and the settings in use. A container is stepped through member by
 * member without decoding its blocks, while a single stream is decoded in full, its output
 * dropped. Both leave the input at the file's end, where the next pass of the loop looks for
 * another signature.
 */
#include "container/listing.h"

#include <algorithm>
#include <utility>

#include "codec/setup.h"
#include "codec/single_stream.h"
#include "container/container_coding.h"
#include "format/container.h"
#include "format/header.h"

namespace tavik {

namespace {

int discard(void*, const void*, size_t) { return 0; }

// Blocks with equal settings and the same use of letters share one entry: three alike without
// letters and a fourth with them give two entries, of 3 and 1.
void count(ListedPart& part, const StreamSettings& settings, bool letters) {
  for (ListedSettings& listed : part.settings) {
    if (listed.settings == settings && listed.letters == letters) {
      ++listed.blocks;
      return;
    }
  }
  part.settings.push_back({settings, letters, 1});
}

// The container at the read position, up to its end mark: every check of its reader, and the
// header of each compressed file.
Status listContainer(InputStream& input, ListedPart& part) {
  part.container = true;
  const int64_t start = input.position();
  ContainerReader reader(input);
  if (const Status status = reader.readHeader(); status != Status::kOk) return status;
  ContainerItem item;
  for (;;) {
    if (const Status status = reader.readPrefix(item); status != Status::kOk) return status;
    if (item.endMark) break;
    ++part.blocks;
    if (item.stored()) {
      ++part.storedBlocks;
    } else {
      StoredHeader header;
      // Only peeked at, so that the skip below still starts at the stream's first byte.
      if (const Status status = readMemberHeader(item, input.peek(kMaxHeaderSize), header);
          status != Status::kOk)
        return status;
      // Taken from the container's header, and set before count() compares the settings.
      header.settings.model = reader.header().model;
      count(part, header.settings, !item.letters.empty());
    }
    if (const Status status = reader.skipStreamAndCheck(item); status != Status::kOk) return status;
  }
  part.originalLength = reader.blocksTotal();
  part.compressedLength = static_cast<uint64_t>(input.position() - start);
  return Status::kOk;
}

// The single stream at the read position, decoded to its last byte.
Status listStream(InputStream& input, Workspace& workspace, ListedPart& part) {
  const int64_t start = input.position();
  StoredHeader header;
  size_t size = 0;
  // The peek leaves the header in place for decodeStream, which reads the stream from its start.
  if (const Status status = parseHeader(input.peek(kMaxHeaderSize), header, size);
      status != Status::kOk)
    return status;
  // The length restored comes from the decoder's figures, so the bytes themselves can go.
  OutputStream nowhere(discard, nullptr);
  const RunFigures figures = decodeStream({input, nowhere, workspace});
  if (!figures.crcOk) return Status::kCrcMismatch;
  part.blocks = 1;
  part.compressedLength = static_cast<uint64_t>(input.position() - start);
  part.originalLength = static_cast<uint64_t>(figures.outputLength);
  count(part, header.settings, false);
  return Status::kOk;
}

}  // namespace

Listing listCompressed(InputStream& input, Workspace& workspace) {
  Listing listing;
  try {
    for (bool first = true;; first = false) {
      ListedPart part;
      FileKind kind = FileKind::kEnded;
      Status status = nextFile(input.peek(kContainerSignature.size()), first, FirstFile::kAnyStream,
                               input.length(), kind);
      if (status == Status::kOk && kind == FileKind::kEnded) break;
      if (status == Status::kOk)
        status = kind == FileKind::kContainer ? listContainer(input, part)
                                              : listStream(input, workspace, part);
      if (status != Status::kOk) {
        listing.status = status;
        break;
      }
      // Reached only by a file listed to its end: if the third fails, the listing holds two parts
      // and the third's status.
      listing.parts.push_back(std::move(part));
    }
  } catch (const Error& error) {
    // An error thrown while reading or decoding also keeps the parts already listed.
    listing.status = error.status();
  }
  return listing;
}

}  // namespace tavik
