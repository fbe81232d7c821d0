#pragma once
// What a Workspace holds (see run.h).

#include "model/model_slot.h"
#include "pipeline/run.h"

namespace tavik {

struct Workspace::Parts {
  ModelSlot model;
};

}  // namespace tavik
