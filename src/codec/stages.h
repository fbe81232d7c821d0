#pragma once
// The coding decisions of the stages: the byte history, the run-length tables, the interleaved
// predictor and the every-64-bytes step. Each decision is written once for both directions,
// templated on the coder, as is the driver that calls them (driver.cpp).

#include <algorithm>
#include <cassert>
#include <cstdint>

#include "codec/interleaved.h"
#include "codec/run.h"
#include "codec/run_coding.h"
#include "common/byte_stream.h"
#include "format/stream_settings.h"
#include "model/byte_history.h"
#include "model/model.h"

namespace tavik {

class CodingStages {
 public:
  CodingStages(const StreamSettings& settings, PipelineStats* stats)
      : s_(settings), stats_(stats), interleavedOn_(settings.interleaving != Interleaving::kOff) {}

  void setModel(Model& model) { model_ = &model; }
  Model& model() { return *model_; }
  ByteHistory& history() { return history_; }
  const ByteHistory& history() const { return history_; }

  // The byte-run stage applies to the byte about to be coded.
  bool byteRunAhead() const {
    return s_.rleThreshold != 0 && RunCoding::byteRunCondition(history_, s_.rleThreshold);
  }

  // Every 64 bytes (not inside runs, not after a predicted byte): adapt the model's repeat
  // bonus and, in smart mode, drop interleaved coding for good when it does not pay.
  void periodic(int32_t byteCount) {
    model_->adaptRepeatShift();
    if (interleavedOn_ && s_.interleaving == Interleaving::kSmart &&
        !interleaved_.worthKeeping(byteCount, runs_.byteRunTotal)) {
      interleavedOn_ = false;
      if (stats_) stats_->interleavedOffAt = byteCount;
    }
  }

  // Codes (encoder) or decodes (decoder) one chunk length of a byte run.
  template <class Coder> int codeByteRunLength(Coder& coder, int length) {
    length = runs_.byteRunLengths.code(coder, length);
    assert(length >= 0 && length <= kMaxByteRun);
    runs_.byteRunLengths.update(length);
    if (stats_) stats_->byteRuns.push_back(length);
    if (length >= 1) {
      interleaved_.clearPhaseCounters();
      model_->breakSuccessorChain();
      runs_.byteRunTotal += length;
    }
    return length;
  }

  template <class Coder> int codeDeltaRunLength(Coder& coder, int length) {
    length = runs_.deltaRunLengths.code(coder, length);
    assert(length >= 0 && length <= kMaxDeltaRun);
    runs_.deltaRunLengths.update(length);
    if (stats_) stats_->deltaRuns.push_back(length);
    if (length >= 1) model_->breakSuccessorChain();
    return length;
  }

  // The runs take their bytes from, or give them to, the driver's pipe:
  //   int take()              compressor: the next byte, counted (kEnd at the end of the data)
  //   void emit(uint8_t)      decompressor: writes a produced byte and counts it
  //   bool atEnd(int ch)      the data has ended (compressor: ch is kEnd; decompressor: the
  //                           stored length is produced)
  // and the compressor takes at most `room` bytes (the driver's bound: in text mode the bytes
  // left in its block of coded text, so that a run and the byte after it lie in one block);
  // the decompressor ignores it.

  // The run of bytes equal to h[0] from ch on, in lengths of at most kMaxByteRun (a full length
  // is followed by another while the data goes on). Returns the byte after the run (the
  // decompressor: ch as it was).
  template <class Coder, class Pipe> int codeByteRun(Coder& coder, Pipe& pipe, int ch, int room) {
    const uint8_t runByte = history_[0];
    for (;;) {
      int length = 0;
      if constexpr (!Coder::kDecoding) {
        const int most = std::min(kMaxByteRun, room);
        while (ch == runByte && length < most) {
          ++length;
          ch = pipe.take();
        }
        room -= length;
      }
      length = codeByteRunLength(coder, length);
      if constexpr (Coder::kDecoding) {
        for (int i = 0; i < length; ++i) pipe.emit(runByte);
      }
      if (pipe.atEnd(ch) || length < kMaxByteRun) return ch;
    }
  }

  // The continuation of the progression in h[0..4] (each byte h[0] less d, less 2d, ...) from
  // ch on, at most kMaxDeltaRun bytes. Returns the byte after the run.
  template <class Coder, class Pipe>
  int codeDeltaRun(Coder& coder, Pipe& pipe, int ch, uint8_t d, int room) {
    const uint8_t last = history_[0];
    int length = 0;
    if constexpr (!Coder::kDecoding) {
      const int most = std::min(kMaxDeltaRun, room);
      uint8_t prev = last;
      while (ch != InputStream::kEnd && static_cast<uint8_t>(prev - ch) == d && length < most) {
        ++length;
        prev = static_cast<uint8_t>(ch);
        ch = pipe.take();
      }
    }
    length = codeDeltaRunLength(coder, length);
    if constexpr (Coder::kDecoding) {
      for (int k = 1; k <= length; ++k) pipe.emit(static_cast<uint8_t>(last - k * d));
    }
    return ch;
  }

  // The prediction step of the interleaved stage, after the delta-run part: tracks the chains
  // and, when a prediction is armed for this byte, codes its flag. On a hit the predicted byte
  // is pushed and returned; otherwise -1 and the byte goes on to the model. The encoder passes
  // the byte it holds, the decoder any value.
  template <class Coder> [[gnu::always_inline]] int codePrediction(Coder& coder, int ch) {
    int kind = interleaved_.track(history_);
    if (kind == Interleaved::kNone) return -1;
    uint8_t predicted = Interleaved::predicted(history_, kind);
    if (!interleaved_.codeFlag(coder, kind, ch == predicted)) {
      interleaved_.onMiss(kind);
      if (stats_) ++stats_->predictedMisses;
      return -1;
    }
    interleaved_.onHit(kind);
    if (stats_) ++stats_->predictedHits;
    history_.push(predicted);
    model_->breakSuccessorChain();
    return predicted;
  }

  // The interleaved stage is tried (it starts on unless disabled, and smart coding may go off).
  bool interleavedOn() const { return interleavedOn_; }
  PipelineStats* stats() const { return stats_; }

 private:
  const StreamSettings& s_;
  PipelineStats* stats_;
  bool interleavedOn_;
  ByteHistory history_;  // the bytes the model reads its contexts from
  Model* model_ = nullptr;
  RunCoding runs_;
  Interleaved interleaved_;
};

}  // namespace tavik
