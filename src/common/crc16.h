#pragma once
// CRC-16 with polynomial 0x1021, initial value 0, most significant bit first, no reflection and
// no final exclusive-or. The table also feeds the context model's bucket hashes.

#include <array>
#include <cstdint>
#include <span>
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

// kCrc16Slices[k][x]: the CRC of byte x followed by k zero bytes, starting from 0. The CRC is
// linear, so eight bytes can be taken at once: the CRC's two bytes are added into the first two
// message bytes, and each byte's contribution is looked up by its distance from the end.
inline constexpr std::array<std::array<uint16_t, 256>, 8> kCrc16Slices = [] {
  std::array<std::array<uint16_t, 256>, 8> slices{};
  slices[0] = kCrc16Table;
  for (size_t k = 1; k < 8; ++k)
    for (size_t x = 0; x < 256; ++x) {
      const uint16_t v = slices[k - 1][x];
      slices[k][x] = static_cast<uint16_t>(kCrc16Table[v >> 8] ^ (v << 8));
    }
  return slices;
}();

class Crc16 {
 public:
  void update(uint8_t byte) {
    value_ = static_cast<uint16_t>(kCrc16Table[((value_ >> 8) ^ byte) & 0xFF] ^ (value_ << 8));
  }
  // The same over a whole span: eight bytes per step through kCrc16Slices, the rest one by one.
  void update(std::span<const uint8_t> bytes) {
    const auto& t = kCrc16Slices;
    const uint8_t* p = bytes.data();
    const uint8_t* const end = p + bytes.size();
    uint32_t crc = value_;
    for (; end - p >= 8; p += 8) {
      crc = t[7][p[0] ^ (crc >> 8)] ^ t[6][p[1] ^ (crc & 0xFF)] ^ t[5][p[2]] ^ t[4][p[3]] ^
            t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
    }
    for (; p != end; ++p) crc = (kCrc16Table[(crc >> 8) ^ *p] ^ (crc << 8)) & 0xFFFF;
    value_ = static_cast<uint16_t>(crc);
  }
  uint16_t value() const { return value_; }

  static constexpr uint16_t of(std::string_view bytes) {
    uint16_t crc = 0;
    for (char c : bytes)
      crc = static_cast<uint16_t>(kCrc16Table[((crc >> 8) ^ static_cast<uint8_t>(c)) & 0xFF] ^
                                  (crc << 8));
    return crc;
  }

 private:
  uint16_t value_ = 0;
};

static_assert(Crc16::of("123456789") == 0x31C3, "CRC-16 check value");

}  // namespace tavik
