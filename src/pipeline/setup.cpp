#include "pipeline/setup.h"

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
  return (b[0] == 'M' && b[1] == 'Z') || (b[0] == 0x7F && b[1] == 'E' && b[2] == 'L' && b[3] == 'F') ||
         (b[0] == 'C' && b[1] == 'O' && b[2] == 'F' && b[3] == 'F');
}

void analyzeInput(InputStream& input, RunSettings& settings, Console& console) {
  if (settings.e8Enabled && !settings.e8Forced) {
    input.seek(0);
    if (looksLikeExecutable(input))
      console.inform("Looks like an executable\n");
    else
      settings.e8Enabled = false;
  }
  if (settings.textMode) analyzeText(input, settings, console);
  input.seek(0);
}

std::unique_ptr<Model> createModel(const RunSettings& settings, const ByteHistory& history,
                                   Console& console) {
  ModelConfig config;
  config.params = selectModelParams(settings.order, settings.memoryIndex);
  if (settings.textMode) applyTextModeCapacities(config.params);
  config.order = settings.order;
  config.pseudoOrder = settings.pseudoOrder;
  config.text = settings.text;
  auto model = std::make_unique<Model>(config, history);
  console.inform("Using %d Mb memory model\n\n", (settings.memoryIndex + 2) * 5);
  console.inform("Progress  : ");
  console.flush();
  return model;
}

}  // namespace tavik
