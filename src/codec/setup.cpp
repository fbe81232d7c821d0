#include "codec/setup.h"

#include <algorithm>
#include <cstdint>

#include "common/error.h"
#include "model/model_params.h"
#include "text/analysis.h"

namespace tavik {

int32_t checkedInputLength(const InputStream& input) {
  const int64_t length = input.length();
  if (length > kMaxInputLength) throw Error(Status::kTooLarge);
  return static_cast<int32_t>(length);
}

bool looksLikeExecutable(InputStream& input) {
  uint8_t b[4];
  for (uint8_t& byte : b) {
    int got = input.get();
    if (got == InputStream::kEnd) return false;
    byte = static_cast<uint8_t>(got);
  }
  return (b[0] == 'M' && b[1] == 'Z') ||
         (b[0] == 0x7F && b[1] == 'E' && b[2] == 'L' && b[3] == 'F') ||
         (b[0] == 'C' && b[1] == 'O' && b[2] == 'F' && b[3] == 'F');
}

StreamSettings analyzeInput(InputStream& input, const Options& options, RunEvents* events) {
  StreamSettings s;
  s.order = std::min(options.order, 7);
  s.pseudoOrder = std::max(options.order - 7, 0);
  s.memoryIndex = (options.memoryMb - 10) / 5;
  if (extendedModel(options)) {
    // The stream's header names a model of the format's that is not used (the container names
    // the one that is).
    s.model = modelChoiceOf(options);
    s.order = 7;
    s.pseudoOrder = 0;
    s.memoryIndex = 8;
  }
  s.rleThreshold = options.rleThreshold;
  s.interleaving = interleavingOf(options.interleaved);
  if (!options.analysis) return s;

  // Smart e8 coding stays on only for an executable. The extended model also turns it on for an
  // input that holds x86 programs (an archive of them, or a mix of programs and texts), which it
  // then codes without the text mode: the text mode would turn the transform off, and the
  // programs gain more from it than the texts lose.
  s.e8 = options.e8 == StageMode::kForced;
  if (options.e8 == StageMode::kSmart) {
    input.seek(0);
    const bool programs = extendedModel(options) && holdsExecutables(input);
    s.e8 = looksLikeExecutable(input) || programs;
    if (s.e8 && events) events->analysis(Finding::kExecutable);
    if (programs) {
      input.seek(0);
      return s;
    }
  }
  const TextAnalysis text = analyzeText(input, options.textVariant != 0, options.notCp866);
  if (events)
    events->analysis(!text.isText             ? Finding::kNotText
                     : text.flags.englishText ? Finding::kEnglishText
                                              : Finding::kRussianText);
  if (text.isText) {
    s.textMode = true;
    s.text = text.flags;
    s.lineWidth = text.lineWidth;
    s.e8 = false;
  }
  input.seek(0);
  return s;
}

ModelConfig modelConfigOf(const StreamSettings& settings) {
  ModelConfig config;
  if (settings.model.extended()) {
    config.params =
        selectExtendedParams(settings.model.order, settings.model.memoryMb, settings.textMode);
    config.order = settings.model.order;
    config.extended = true;
    config.variant = settings.model.variant;
    config.text = settings.text;
    return config;
  }
  config.params = selectModelParams(settings.order, settings.memoryIndex);
  if (settings.textMode) applyTextModeCapacities(config.params);
  config.order = settings.order;
  config.pseudoOrder = settings.pseudoOrder;
  config.text = settings.text;
  return config;
}

}  // namespace tavik
