#pragma once
// The context model's place in a reusable workspace: the model lives here between runs, and
// each run borrows it.

#include <memory>

#include "model/byte_history.h"
#include "model/model.h"

namespace tavik {

class ModelSlot {
 public:
  // The model for `config` in its start state, reading `history` (which the run keeps in its
  // stages, where the per-byte loop reaches it directly); valid until the next acquire or
  // release.
  //
  // This is the one place that decides how a model comes to its start state: a model of the
  // same configuration is put back into it at a cost in proportion to the memory the previous
  // run touched; otherwise the model is built anew.
  Model& acquire(const ModelConfig& config, const ByteHistory& history) {
    if (model_ && model_->reusableFor(config)) {
      model_->reset(config, history);
      return *model_;
    }
    model_.reset();  // first, so that its memory is free for the new model
    model_ = std::make_unique<Model>(config, history);
    return *model_;
  }

  void release() { model_.reset(); }

  // The model kept here, or nullptr.
  const Model* model() const { return model_.get(); }

 private:
  std::unique_ptr<Model> model_;
};

}  // namespace tavik
