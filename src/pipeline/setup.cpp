/*
 * Turns the run options and a look at the input into stream settings, and builds the model from
 * such settings. Compression checks the length, analyses the input, then creates the model.
 * Decompression takes its settings from the stored header and shares just the length check and the
 * model creation. Both directions need equal settings here, or their models would predict
 * differently.
 */
#include "pipeline/setup.h"

#include <algorithm>
#include <cstdint>

#include "common/error.h"
#include "model/model_params.h"
#include "text/analysis.h"

namespace tavik {

int32_t checkedInputLength(const InputStream& input) {
  const int64_t length = input.length();
  // Compared in 64 bits, before the narrowing cast could wrap a large length.
  if (length > kMaxInputLength) throw Error(Status::kTooLarge);
  return static_cast<int32_t>(length);
}

bool looksLikeExecutable(InputStream& input) {
  uint8_t b[4];
  for (uint8_t& byte : b) {
    int got = input.get();
    // An input shorter than four bytes counts as not executable.
    if (got == InputStream::kEnd) return false;
    byte = static_cast<uint8_t>(got);
  }
  return (b[0] == 'M' && b[1] == 'Z') || (b[0] == 0x7F && b[1] == 'E' && b[2] == 'L' && b[3] == 'F') ||
         (b[0] == 'C' && b[1] == 'O' && b[2] == 'F' && b[3] == 'F');
}

StreamSettings analyzeInput(InputStream& input, const Options& options, Console& console) {
  StreamSettings s;
  // Orders above 7 are split: 9 gives order 7 and pseudo order 2, while 5 gives 5 and 0.
  s.order = std::min(options.order, 7);
  s.pseudoOrder = std::max(options.order - 7, 0);
  // Integer division in 5 MB steps from 10: both 30 and 34 give index 4.
  s.memoryIndex = (options.memoryMb - 10) / 5;
  s.rleThreshold = options.rleThreshold;
  s.interleaving = options.interleaved == 'd'   ? Interleaving::kOff
                   : options.interleaved == 'f' ? Interleaving::kForced
                                                : Interleaving::kSmart;
  if (!options.analysis) return s;

  // Smart e8 coding stays on only for an executable.
  s.e8 = options.e8 == 'f';
  if (options.e8 == 's') {
    input.seek(0);
    s.e8 = looksLikeExecutable(input);
    if (s.e8) console.inform("Looks like an executable\n");
  }
  const TextAnalysis text = analyzeText(input, options.textVariant != 0);
  if (text.isText) {
    console.inform(text.flags.englishText ? "Looks like an English text\n"
                                          : "Looks like a Russian text (cp866)\n");
    s.textMode = true;
    s.text = text.flags;
    s.lineWidth = text.lineWidth;
    // Text mode overrides even a forced e8 transform.
    s.e8 = false;
  } else {
    console.inform("This is not a text\n");
  }
  input.seek(0);
  return s;
}

std::unique_ptr<Model> createModel(const StreamSettings& settings, const ByteHistory& history,
                                   Console& console) {
  ModelConfig config;
  config.params = selectModelParams(settings.order, settings.memoryIndex);
  // Adjusts the selected parameters, so it must come before the model is constructed from them.
  if (settings.textMode) applyTextModeCapacities(config.params);
  config.order = settings.order;
  config.pseudoOrder = settings.pseudoOrder;
  config.text = settings.text;
  auto model = std::make_unique<Model>(config, history);
  console.inform("Using %d Mb memory model\n\n", settings.memoryMb());
  console.inform("Progress  : ");
  console.flush();
  return model;
}

}  // namespace tavik
