#pragma once
// CRC-32 as in zip, gzip and PNG: polynomial 0x04C11DB7 taken reflected (0xEDB88320), initial
// value and final exclusive-or 0xFFFFFFFF. It checks each block of a block container over the
// block's original bytes; the per-stream CRC-16 is too short for blocks of many megabytes.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace tavik {

// kCrc32Slices[k][x]: the register after byte x followed by k zero bytes, from a zero register.
// The CRC is linear, so eight bytes are taken per step, each looked up by its distance from the
// step's end.
inline constexpr std::array<std::array<uint32_t, 256>, 8> kCrc32Slices = [] {
  std::array<std::array<uint32_t, 256>, 8> slices{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t value = i;
    for (int bit = 0; bit < 8; ++bit) value = (value & 1) ? (value >> 1) ^ 0xEDB88320u : value >> 1;
    slices[0][i] = value;
  }
  for (size_t k = 1; k < 8; ++k)
    for (size_t x = 0; x < 256; ++x) {
      const uint32_t v = slices[k - 1][x];
      slices[k][x] = (v >> 8) ^ slices[0][v & 0xFF];
    }
  return slices;
}();

class Crc32 {
 public:
  constexpr void update(std::span<const uint8_t> bytes) {
    const auto& t = kCrc32Slices;
    const uint8_t* p = bytes.data();
    const uint8_t* const end = p + bytes.size();
    uint32_t crc = register_;
    for (; end - p >= 8; p += 8) {
      const uint32_t low = crc ^ (uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
                                  uint32_t{p[3]} << 24);
      crc = t[7][low & 0xFF] ^ t[6][low >> 8 & 0xFF] ^ t[5][low >> 16 & 0xFF] ^ t[4][low >> 24] ^
            t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
    }
    for (; p != end; ++p) crc = (crc >> 8) ^ t[0][(crc ^ *p) & 0xFF];
    register_ = crc;
  }
  constexpr uint32_t value() const { return ~register_; }

  static constexpr uint32_t of(std::string_view text) {
    Crc32 crc;
    for (char c : text) {
      const uint8_t byte = static_cast<uint8_t>(c);
      crc.update(std::span<const uint8_t>(&byte, 1));
    }
    return crc.value();
  }

 private:
  uint32_t register_ = 0xFFFFFFFF;
};

static_assert(Crc32::of("123456789") == 0xCBF43926, "CRC-32 check value, a byte at a time");
static_assert(
    [] {
      const std::array<uint8_t, 9> digits{'1', '2', '3', '4', '5', '6', '7', '8', '9'};
      Crc32 crc;
      crc.update(digits);
      return crc.value();
    }() == 0xCBF43926,
    "CRC-32 check value, eight bytes at a time");

}  // namespace tavik
