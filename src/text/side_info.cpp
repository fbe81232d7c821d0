#include "text/side_info.h"

#include <cstring>

#include "common/error.h"

namespace tavik {

void SideInfoEncoder::writeBlockHeader(RangeEncoder& coder, int32_t length) {
  codeBlockLength(coder, length);
  for (int32_t i = 0; i < count_; ++i) {
    const int s = values_[static_cast<size_t>(i)];
    table_.code(coder, s);
    table_.update(s);
  }
  table_.code(coder, kSideEnd);
  table_.update(kSideEnd);
  count_ = 0;
}

int32_t SideInfoDecoder::readBlockHeader(RangeDecoder& coder) {
  const int32_t length = codeBlockLength(coder, 0);
  // Values not used yet belong to text that is still waiting; keep them at the front so the
  // buffer never fills up from values already used.
  if (index_ == count_) {
    count_ = 0;
  } else if (index_ > 0) {
    std::memmove(values_.data(), values_.data() + index_, static_cast<size_t>(count_ - index_));
    count_ -= index_;
  }
  index_ = 0;
  for (;;) {
    const int s = table_.code(coder, 0);
    table_.update(s);
    values_[static_cast<size_t>(count_)] = static_cast<uint8_t>(s);
    if (s == kSideEnd) break;
    if (++count_ == kCapacity) failCorrupt();
  }
  return length;
}

}  // namespace tavik
