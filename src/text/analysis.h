#pragma once
// The text analysis of the encoder's set-up: statistics over the first 32 KB of the input
// decide whether the text mode is used, for which language, with which text flags and which
// line width. The decoder never analyses; it reads the decisions from the header.

#include <array>
#include <bitset>
#include <cstdint>

#include "common/byte_stream.h"
#include "format/text_flags.h"

namespace tavik {

inline constexpr int32_t kAnalysisLimit = 32768;
inline constexpr int kDefaultLineWidth = 59;

struct TextAnalysis {
  bool isText = false;
  TextFlags flags;    // for a text: the language and the other flags, the variant as asked
  int lineWidth = 0;  // for a text
};

// Reads the input from its start, without touching the CRC, and leaves it at its start.
// `notCp866` holds the byte values that stand for characters code page 866 does not hold (UTF-8
// letters coded as single bytes, text/utf8_letters.h); none in a file as it is.
TextAnalysis analyzeText(InputStream& input, bool variant, const std::bitset<256>& notCp866 = {});

// Whether the input holds x86 programs (an archive of them, say, or a mix of programs and
// texts): reads the whole input and finds at least two x86 ELF headers, one per
// kExecutableSpacing bytes or more. Leaves the input at its start. The extended model turns its
// call transform on for such an input, which the format's analysis sees only at an input's start.
inline constexpr int64_t kExecutableSpacing = int64_t{4} << 20;
bool holdsExecutables(InputStream& input);

}  // namespace tavik
