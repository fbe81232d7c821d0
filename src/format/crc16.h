#pragma once
// CRC-16 with polynomial 0x1021, initial value 0, most significant bit first, no reflection and
// no final exclusive-or. The table also feeds the context model's bucket hashes.

#include <array>
#include <cstdint>
#include <string_view>

namespace tavik {

inline constexpr std::array<uint16_t, 256> kCrc16Table = [] {
  std::array<uint16_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t value = i << 8;
    for (int bit = 0; bit < 8; ++bit) value = (value & 0x8000) ? (value << 1) ^ 0x1021 : value << 1;
    table[i] = static_cast<uint16_t>(value);
  }
  return table;
}();

class Crc16 {
 public:
  void update(uint8_t byte) {
    value_ = static_cast<uint16_t>(kCrc16Table[((value_ >> 8) ^ byte) & 0xFF] ^ (value_ << 8));
  }
  uint16_t value() const { return value_; }

  static constexpr uint16_t of(std::string_view bytes) {
    uint16_t crc = 0;
    for (char c : bytes)
      crc = static_cast<uint16_t>(kCrc16Table[((crc >> 8) ^ static_cast<uint8_t>(c)) & 0xFF] ^ (crc << 8));
    return crc;
  }

 private:
  uint16_t value_ = 0;
};

static_assert(Crc16::of("123456789") == 0x31C3, "CRC-16 check value");

}  // namespace tavik
