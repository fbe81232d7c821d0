// What the first bytes of an input tell without decoding it: either kind of file's signature,
// whether decoding may begin, and the file's settings.

#include <algorithm>
#include <span>

#include "common/error.h"
#include "container/container_coding.h"
#include "container/run.h"
#include "format/container.h"
#include "format/header.h"

namespace tavik {

bool isBlockContainer(InputStream& input) {
  return isContainer(input.peek(kContainerSignature.size()));
}

Status signatureStatus(std::span<const uint8_t> start) {
  if (isContainer(start) || hasStreamSignature(start)) return Status::kOk;
  const auto cutShort = [&](std::span<const uint8_t> signature) {
    return start.size() < signature.size() &&
           std::equal(start.begin(), start.end(), signature.begin());
  };
  return cutShort(kContainerSignature) || cutShort(kStreamSignature) ? Status::kCorrupt
                                                                     : Status::kNotCompressed;
}

Status checkCompressedStart(InputStream& input) {
  const std::span<const uint8_t> start = input.peek(InputStream::kPeekLimit);
  FileKind kind = FileKind::kEnded;
  // As the program's decoder takes a first file.
  if (const Status status = nextFile(start, true, FirstFile::kAnyStream, input.length(), kind);
      status != Status::kOk)
    return status;
  if (kind == FileKind::kStream) {
    StoredHeader header;
    size_t size = 0;
    return parseHeader(start, header, size);
  }
  // The container's reader on the bytes peeked. Where they end before the input does, a field
  // cut short is only as far as the peek reaches: decoding may find it whole.
  InputStream view(start);
  const bool wholeInput = start.size() < InputStream::kPeekLimit;
  const auto seen = [&](Status status) {
    return status == Status::kCorrupt && !wholeInput && view.readsPastEnd() != 0 ? Status::kOk
                                                                                 : status;
  };
  ContainerReader reader(view);
  if (const Status status = reader.readHeader(); status != Status::kOk) return status;
  ContainerItem item;
  if (const Status status = reader.readPrefix(item); status != Status::kOk || item.endMark)
    return seen(status);
  // The first member's header lies within the peek (its prefix and letters take at most 527
  // bytes). A member cut short fails before its header is looked at, as in decoding.
  StoredHeader header;
  const Status headerStatus = readMemberHeader(item, view.peek(kMaxHeaderSize), header);
  if (const Status status = seen(reader.readStreamAndCheck(item)); status != Status::kOk)
    return status;
  return headerStatus;
}

Status readFileInfo(std::span<const uint8_t> start, FileInfo& info) {
  StoredHeader header;
  size_t headerSize = 0;
  if (!isContainer(start)) {
    if (const Status status = signatureStatus(start); status != Status::kOk) return status;
    if (const Status status = parseHeader(start, header, headerSize); status != Status::kOk)
      return status;
    // The coded length is the original's but in text mode, which codes a text of its own.
    info.originalLength =
        header.settings.textMode ? InputStream::kUnknownLength : header.codedLength;
    info.settings = header.settings;
    return Status::kOk;
  }
  InputStream view(start);
  ContainerReader reader(view);
  if (const Status status = reader.readHeader(); status != Status::kOk) return status;
  info.container = true;
  info.blockSize = reader.header().blockSize;
  info.originalLength = reader.header().totalLength == kUnknownTotal
                            ? InputStream::kUnknownLength
                            : static_cast<int64_t>(reader.header().totalLength);
  ContainerItem item;
  if (const Status status = reader.readPrefix(item); status != Status::kOk) return status;
  if (item.endMark) {  // no block: no settings, and nothing to restore
    info.originalLength = 0;
    return Status::kOk;
  }
  if (item.stored()) return Status::kOk;  // a block as it is: no settings
  if (const Status status =
          readMemberHeader(item, start.subspan(static_cast<size_t>(view.position())), header);
      status != Status::kOk)
    return status;
  header.settings.model = reader.header().model;
  info.settings = header.settings;
  return Status::kOk;
}

}  // namespace tavik
