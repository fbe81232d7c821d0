#pragma once
// What a Workspace holds (see codec/run.h).

#include "codec/run.h"
#include "model/model_slot.h"
#include "text/text_buffers.h"

namespace tavik {

struct Workspace::Parts {
  ModelSlot model;
  TextBuffers text;
};

}  // namespace tavik
