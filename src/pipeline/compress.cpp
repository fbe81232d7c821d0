// The compression driver: takes the input byte by byte and decides for each byte which coder
// handles it (byte runs, delta runs, the interleaved predictor or the context model), around
// which it applies the e8 transform, keeps the byte count and the history, and prints progress.
//
// The exact points at which bytes are fetched and counted are part of the format, and so are
// the paths that skip a stage: a correctly predicted byte gets no periodic step and the byte
// after it skips the run and interleaved stages; bytes inside runs get no periodic step; the
// four operand bytes after an 0xE8 skip both stages.

#include <array>
#include <memory>

#include "coder/range_coder.h"
#include "common/crc16.h"
#include "format/header.h"
#include "pipeline/drivers.h"
#include "pipeline/e8.h"
#include "pipeline/run_coding.h"
#include "pipeline/setup.h"
#include "pipeline/stages.h"
#include "text/text_encoder.h"

namespace tavik {

namespace {

constexpr int kEnd = InputStream::kEnd;

class Compressor {
 public:
  explicit Compressor(RunContext& run)
      : run_(run),
        inputLength_(checkedInputLength(run.input)),
        s_(analyzeInput(run.input, run.options, run.console)),
        coder_(run.output),
        stages_(s_, run.stats) {}

  void run() {
    setUp();
    codeAll();
    finish();
  }

 private:
  void setUp() {
    writeHeaderStart(run_.output, s_);
    if (s_.textMode) text_ = std::make_unique<TextEncoder>(run_.input, s_, crc_);
    writeHeaderModes(run_.output, s_);
    stages_.setModel(createModel(s_, stages_.history(), run_.console));
  }

  // Outside the text mode the next input byte; in text mode the next byte of coded text,
  // building the next block (and coding its block header) when the current one is used up.
  int fetch() {
    if (text_) {
      if (text_->blockExhausted() && text_->fillTextBlock(coder_, byteCount_)) return kEnd;
      return text_->next();
    }
    int b = run_.input.get();
    if (b != kEnd) crc_.update(static_cast<uint8_t>(b));
    return b;
  }

  void count() {
    if (byteCount_ % kProgressPeriod == 0 && !run_.console.quiet()) {
      int32_t n = byteCount_ + 1;
      double produced = text_ ? text_->textBytesProduced() : 1;
      double read = text_ ? text_->textBytesRead() : 1;
      printProgress(run_.console, static_cast<double>(n) / produced * read / inputLength_ * 100.0);
    }
    ++byteCount_;
  }

  // Captures the operand after a coded 0xE8 into held_, in the order the driver takes it.
  void captureOperand() {
    std::array<uint8_t, 4> bytes{};
    int k = 0;
    while (k < 4) {
      int b = fetch();
      if (b == kEnd) break;
      bytes[k++] = static_cast<uint8_t>(b);
    }
    heldCount_ = k;
    heldNext_ = 0;
    if (k == 4) {
      held_ = operandBytes(toAbsolute(operandValue(bytes), byteCount_, inputLength_));
      if (run_.stats) ++run_.stats->e8Operands;
    } else {
      if (run_.stats) run_.stats->e8CutOperand = k;
      // The input ends inside the operand: the bytes go unchanged, last read first.
      for (int i = 0; i < k; ++i) held_[i] = bytes[k - 1 - i];
    }
  }

  bool textBlockExhausted() const { return text_ && text_->blockExhausted(); }

  // Byte run starting at ch; returns the first byte after it (or kEnd).
  int codeByteRun(int ch) {
    const uint8_t runByte = stages_.history()[0];
    for (;;) {
      int length = 0;
      // A run never builds a new text block, so no block header is coded inside a run.
      while (ch == runByte && length < kMaxByteRun && !textBlockExhausted()) {
        ++length;
        ch = fetch();
        if (ch != kEnd) count();
      }
      stages_.codeByteRunLength(coder_, length);
      if (ch == kEnd || length < kMaxByteRun) return ch;
    }
  }

  int codeDeltaRun(int ch, uint8_t d) {
    int length = 0;
    uint8_t prev = stages_.history()[0];
    while (ch != kEnd && static_cast<uint8_t>(prev - ch) == d && length < kMaxDeltaRun &&
           !textBlockExhausted()) {
      ++length;
      prev = static_cast<uint8_t>(ch);
      ch = fetch();
      if (ch != kEnd) count();
    }
    stages_.codeDeltaRunLength(coder_, length);
    return ch;
  }

  void codeAll() {
    int ch = fetch();
    if (ch == kEnd) return;
    count();
    Model& model = stages_.model();
    model.codeFirstByte(coder_, ch, static_cast<uint32_t>(byteCount_));
    bool operand = false;  // ch is one of the held operand bytes
    for (;;) {
      stages_.history().push(static_cast<uint8_t>(ch));
      if (byteCount_ % 64 == 0) stages_.periodic(byteCount_);

      // The next byte: a held operand byte, the operand after an 0xE8, or a fresh byte.
      if (operand && heldNext_ < heldCount_) {
        ch = held_[heldNext_++];
      } else if (!operand && s_.e8 && ch == kE8Opcode) {
        captureOperand();
        operand = heldCount_ > 0;
        ch = operand ? held_[heldNext_++] : fetch();
      } else {
        operand = false;
        ch = fetch();
      }
      if (ch == kEnd) return;
      count();

      if (!operand) {
        if (stages_.byteRunAhead()) {
          ch = codeByteRun(ch);
          if (ch == kEnd) return;
        }
        if (stages_.interleavedOn()) {
          uint8_t d;
          if (RunCoding::deltaRunCondition(stages_.history(), d)) {
            ch = codeDeltaRun(ch, d);
            if (ch == kEnd) return;
          }
          // A correctly predicted byte is done; the byte after it goes straight to the model.
          if (stages_.codePrediction(coder_, ch) >= 0) {
            ch = fetch();
            if (ch == kEnd) return;
            count();
          }
        }
      }
      model.codeByte(coder_, ch, static_cast<uint32_t>(byteCount_));
    }
  }

  void finish() {
    stages_.releaseModel();
    run_.clock.stop();
    if (byteCount_ != 0) coder_.flush();
    run_.input.close();
    text_.reset();
    patchHeader(run_.output, crc_.value(), static_cast<uint32_t>(byteCount_));
    int64_t compressedLength = run_.output.length();
    run_.output.close();
    printCompressionReport(run_.console, run_.clock.seconds(), inputLength_,
                           static_cast<int32_t>(compressedLength));
  }

  RunContext& run_;
  const int32_t inputLength_;
  const StreamSettings s_;
  RangeEncoder coder_;
  CodingStages stages_;
  std::unique_ptr<TextEncoder> text_;
  Crc16 crc_;
  int32_t byteCount_ = 0;
  std::array<uint8_t, 4> held_{};
  int heldCount_ = 0;
  int heldNext_ = 0;
};

}  // namespace

void compress(RunContext& run) { Compressor(run).run(); }

}  // namespace tavik
