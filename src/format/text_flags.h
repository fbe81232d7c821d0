#pragma once
// The settings of the text mode, decided by the analysis and stored in the header.

#include <cstdint>

namespace tavik {

inline constexpr uint8_t kCapitalMark = 0xFD;

struct TextFlags {
  bool variant = false;  // text mode 1 instead of 0
  bool padLineFeeds = false;
  bool crlfLines = false;
  bool spacedPunctuation = false;
  bool englishText = false;
  bool russianText = false;
  bool spaceAfterCapMark = false;
  bool reflowLines = false;

  bool operator==(const TextFlags&) const = default;

  uint8_t toByte() const {
    return static_cast<uint8_t>(variant << 7 | padLineFeeds << 6 | crlfLines << 5 |
                                spacedPunctuation << 4 | englishText << 3 | russianText << 2 |
                                spaceAfterCapMark << 1 | reflowLines);
  }
  static TextFlags fromByte(uint8_t b) {
    TextFlags f;
    f.variant = b >> 7 & 1;
    f.padLineFeeds = b >> 6 & 1;
    f.crlfLines = b >> 5 & 1;
    f.spacedPunctuation = b >> 4 & 1;
    f.englishText = b >> 3 & 1;
    f.russianText = b >> 2 & 1;
    f.spaceAfterCapMark = b >> 1 & 1;
    f.reflowLines = b & 1;
    return f;
  }
};

}  // namespace tavik
