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

// ---- Combining: the CRC-32 of a concatenation from the CRC-32s of its parts -----------------
//
// A CRC register is a polynomial over GF(2) modulo the generator, held reflected: bit 31 is the
// coefficient of x^0. Appending n bytes to a message multiplies its register by x^(8n) (and adds
// the register of the appended bytes from a zero start), so crc(A B) follows from crc(A),
// crc(B) and the length of B alone. The initial and final exclusive-ors cancel out in the
// sum, as they do in zlib's crc32_combine.

// a * b modulo the generator, both reflected.
constexpr uint32_t crc32MultiplyModulo(uint32_t a, uint32_t b) {
  uint32_t product = 0;
  for (uint32_t bit = 0x80000000u; bit != 0; bit >>= 1) {
    if (a & bit) product ^= b;
    b = (b & 1) ? (b >> 1) ^ 0xEDB88320u : b >> 1;  // b times x
  }
  return product;
}

// kCrc32PowersOfX[k] = x^(2^k) modulo the generator. The multiplicative order of x divides
// 2^32 - 1, so x^(2^(k+32)) = x^(2^k): 32 entries serve every exponent.
inline constexpr std::array<uint32_t, 32> kCrc32PowersOfX = [] {
  std::array<uint32_t, 32> powers{};
  uint32_t p = 0x40000000u;  // x^1
  for (uint32_t& power : powers) {
    power = p;
    p = crc32MultiplyModulo(p, p);
  }
  return powers;
}();

// The CRC-32 of A followed by B, from crc(A), crc(B) and B's length in bytes.
constexpr uint32_t crc32Combine(uint32_t crcA, uint32_t crcB, uint64_t lengthB) {
  uint32_t shift = 0x80000000u;  // x^0; becomes x^(8 * lengthB)
  for (size_t k = 3; lengthB != 0; lengthB >>= 1, ++k)
    if (lengthB & 1) shift = crc32MultiplyModulo(kCrc32PowersOfX[k % 32], shift);
  return crc32MultiplyModulo(shift, crcA) ^ crcB;
}

static_assert(Crc32::of("123456789") == 0xCBF43926, "CRC-32 check value, a byte at a time");
static_assert(crc32Combine(Crc32::of("12345"), Crc32::of("6789"), 4) == 0xCBF43926,
              "CRC-32 of a concatenation from its parts");
static_assert(
    [] {
      const std::array<uint8_t, 9> digits{'1', '2', '3', '4', '5', '6', '7', '8', '9'};
      Crc32 crc;
      crc.update(digits);
      return crc.value();
    }() == 0xCBF43926,
    "CRC-32 check value, eight bytes at a time");

}  // namespace tavik
