#pragma once
// The context model's place in a reusable workspace: the model and the byte history that it
// reads live here between runs, and each run borrows them.

#include <memory>

#include "model/byte_history.h"
#include "model/model.h"

namespace tavik {

class ModelSlot {
 public:
  // The model for `config` in its start state, and the history (in its start state too) that
  // it reads; they stay valid until the next acquire or release.
  //
  // This is the one place that decides how a model comes to its start state. Today it is
  // always built anew; a model that can be put back into its start state at a cost in
  // proportion to what it touched is kept instead when the configuration is the same.
  Model& acquire(const ModelConfig& config) {
    history_.reset();
    model_.reset();  // first, so that its memory is free for the new model
    model_ = std::make_unique<Model>(config, history_);
    return *model_;
  }

  void release() { model_.reset(); }

  ByteHistory& history() { return history_; }

 private:
  ByteHistory history_;
  std::unique_ptr<Model> model_;
};

}  // namespace tavik
