#include "model/escape_estimator.h"

namespace tavik {

EscapeEstimator::EscapeEstimator(const TextFlags& text, const ByteHistory& history)
    : text_(text), history_(history), cells_(new EscapeCell[static_cast<size_t>(kSlots) * kGroups * kClasses]) {
  for (size_t i = 0; i < static_cast<size_t>(kSlots) * kGroups * kClasses; ++i) cells_[i] = {0, 1};
}

EscapeCell& EscapeEstimator::select(int level, bool firstTry, uint8_t symbolCount, uint16_t total,
                                    int& cls) {
  // Bytes below 64 (both top bits clear) are control characters, space, digits and most
  // punctuation.
  int slot = level;
  if (history_[0] < 64) slot += 15;
  if (history_[1] < 64) slot += 31;
  if (firstTry && firstTryRun > 16) slot += 7;
  cls = totalClass(total);
  EscapeCell& c = cell(slot, kCountGroup[symbolCount], cls);
  selected_ = &c;
  return c;
}

void EscapeEstimator::fillYoung(EscapeCell& c, int cls) {
  if (c.hits != 1) return;
  const EscapeCell& neighbour = cls > 0 ? (&c)[-1] : c;
  c.hits = static_cast<uint16_t>((neighbour.hits >> 1) + 1);
  c.escapes = static_cast<uint16_t>(c.escapes + (neighbour.escapes >> 1));
}

uint32_t EscapeEstimator::estimateFirstTry(int level, uint8_t symbolCount, uint16_t total,
                                           uint8_t codedLevel, uint8_t repeatMissRun) {
  int cls;
  EscapeCell& c = select(level, true, symbolCount, total, cls);
  const uint32_t n = uint32_t{c.escapes} + c.hits;
  uint32_t e;
  if (n > 32) {
    e = uint32_t{c.escapes} * total / c.hits;
    if (e > 300) {
      if (n < 80)
        e = 300;
      else if (e > 1200)
        e = 1200;
    }
    if (2 * e < lastEscape) {
      e += 1;
      if (4 * e < lastEscape) e += 2;
    }
    if (n > 2000) {
      c.hits = static_cast<uint16_t>(c.hits - (c.hits >> 1));
      c.escapes = static_cast<uint16_t>(c.escapes >> 1);
    }
  } else {
    fillYoung(c, cls);
    e = uint32_t{symbolCount} * 8;
  }
  // The previous byte was coded lower than this context: escapes are likelier.
  if (codedLevel < level) e += repeatMissRun != 0 ? 4 : 1;
  if (e == 0) e = 1;
  lastEscape = e;

  if (text_.spacedPunctuation) {
    const uint8_t h0 = history_[0];
    if (h0 == 0x20) e += 18;
    if (h0 == kCapitalMark && text_.spaceAfterCapMark) e = 1;
    if (h0 == 0x0A && history_[text_.crlfLines ? 2 : 1] == 0x20) e = 1;
    if (text_.crlfLines && h0 == 0x0D) e = 1;
  }
  return e;
}

uint32_t EscapeEstimator::estimateAfterEscape(int level, uint8_t symbolCount, uint16_t total) {
  int cls;
  EscapeCell& c = select(level, false, symbolCount, total, cls);
  const uint32_t n = uint32_t{c.escapes} + c.hits;
  uint32_t e;
  if (n > 7) {
    e = uint32_t{c.escapes} * total / c.hits;
    if (e == 0) {
      e = 1;
    } else if (e > 600) {
      if (n < 140)
        e = 600;
      else if (e > 1530)
        e = 1530;
    }
    if (2 * e < lastEscape) {
      e += 1;
      if (4 * e < lastEscape) e += 3;
    }
    if (n > 2000) {
      c.hits = static_cast<uint16_t>((c.hits >> 1) + 1);
      c.escapes = static_cast<uint16_t>(c.escapes >> 1);
    }
  } else {
    fillYoung(c, cls);
    e = (uint32_t{kCountGroup[symbolCount]} + 1) * 8;
  }
  return e;
}

}  // namespace tavik
