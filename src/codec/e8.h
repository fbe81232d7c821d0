#pragma once
// The x86 call transform: the four bytes after an 0xE8 are a relative displacement; adding
// their position turns calls to one target into one repeated value. On the interval
// 1 - pos .. N - 1 the forward conversion is a rotation by pos, elsewhere both directions are
// the identity, so any four bytes are restored exactly.

#include <array>
#include <cassert>
#include <cstdint>

namespace tavik {

inline constexpr uint8_t kE8Opcode = 0xE8;

// x: the operand as a signed little-endian value; pos: position of its first byte in the
// coded data; n: the data length. Additions wrap modulo 2^32.
constexpr int32_t toAbsolute(int32_t x, int32_t pos, int32_t n) {
  assert(pos >= 0 && pos < n);  // the operand lies inside the data
  auto wrap = [](int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); };
  if (-static_cast<int64_t>(pos) < x && x < static_cast<int64_t>(n) - pos)
    return wrap(int64_t{x} + pos);
  if (0 < x && x < n) return wrap(int64_t{x} + 1 - n);
  return x;
}

constexpr int32_t toRelative(int32_t y, int32_t pos, int32_t n) {
  assert(pos >= 0 && pos < n);
  auto wrap = [](int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); };
  if (y > 0) return y < n ? wrap(int64_t{y} - pos) : y;
  return y > -static_cast<int64_t>(pos) ? wrap(int64_t{y} + n - 1) : y;
}

// The operand's four bytes, least significant first, as a signed value and back.
constexpr int32_t operandValue(const std::array<uint8_t, 4>& b) {
  return static_cast<int32_t>(b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24);
}
constexpr std::array<uint8_t, 4> operandBytes(int32_t value) {
  const auto v = static_cast<uint32_t>(value);
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

static_assert(toAbsolute(50, 100, 1000) == 150 && toAbsolute(950, 100, 1000) == -49);
static_assert(toAbsolute(-100, 100, 1000) == -100 && toAbsolute(1000, 100, 1000) == 1000);
static_assert(toRelative(150, 100, 1000) == 50 && toRelative(-49, 100, 1000) == 950);

}  // namespace tavik
