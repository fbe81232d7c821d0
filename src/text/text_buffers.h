#pragma once
// The text mode's working memory, which a workspace keeps between runs. No buffer needs start
// values (every byte is written before it is read), so a run takes them as they are: once they
// are large enough, setting up the text mode allocates nothing.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavik {

struct TextBuffers {
  std::vector<uint8_t> marked;
  std::vector<uint8_t> coded;
  std::vector<uint8_t> sideValues;
  std::vector<uint8_t> restored;
};

// `buffer`, grown to at least `size` bytes.
inline std::vector<uint8_t>& atLeast(std::vector<uint8_t>& buffer, size_t size) {
  if (buffer.size() < size) buffer.resize(size);
  return buffer;
}

}  // namespace tavik
