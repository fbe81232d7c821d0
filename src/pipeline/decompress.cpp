// The decompression driver: produces the bytes that the compression driver took, one decision
// at a time in exactly its order, and stops after the stored length. Every stage is tried on
// the same information as in the encoder (history, counters, tables, header settings).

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
#include "text/text_decoder.h"

namespace tavik {

namespace {

class Decompressor {
 public:
  explicit Decompressor(RunContext& run)
      : run_(run),
        compressedLength_(checkedInputLength(run.input)),
        header_(readHeader(run.input)),
        s_(header_.settings),
        coder_(run.input),
        stages_(s_, run.stats) {}

  bool run() {
    setUp();
    decodeAll();
    flushOperand();
    if (text_) text_->finishMarkedText();
    return finish();
  }

 private:
  void setUp() {
    codedLength_ = header_.codedLength;
    if (s_.textMode) {
      text_ = std::make_unique<TextDecoder>(run_.output, s_, crc_, coder_);
      text_->setCodedLength(codedLength_);
      // With line reflow the first block header is the first symbol: it starts the decoder.
      if (s_.text.reflowLines && codedLength_ != 0) text_->readFirstBlockHeader();
    }
    stages_.setModel(createModel(s_, stages_.history(), run_.console));
  }

  // Writes a produced byte (in text mode: hands it to the text decoder) and keeps the CRC.
  void accept(uint8_t ch) {
    if (text_) {
      text_->acceptCodedByte(ch);
      return;
    }
    run_.output.put(ch);
    crc_.update(ch);
  }

  void produce() {
    ++byteCount_;
    if (byteCount_ % kProgressPeriod == 0 && !run_.console.quiet())
      printProgress(run_.console, static_cast<double>(byteCount_) / codedLength_ * 100.0);
  }

  bool done() const { return byteCount_ >= codedLength_; }

  // Every byte decoded by the first-byte coding or the model passes the e8 stage.
  void emitDecoded(uint8_t ch) {
    if (operandCount_ == 0) {
      accept(ch);
      if (s_.e8 && ch == kE8Opcode) operandCount_ = 4;
      return;
    }
    operand_[4 - operandCount_] = ch;
    if (--operandCount_ > 0) return;
    // byteCount counts the 0xE8 and the first three operand bytes here.
    for (uint8_t b : operandBytes(toRelative(operandValue(operand_), byteCount_ - 3, codedLength_)))
      accept(b);
    if (run_.stats) ++run_.stats->e8Operands;
  }

  // The data ended inside an operand: its bytes were coded last-first.
  void flushOperand() {
    int collected = operandCount_ == 0 ? 0 : 4 - operandCount_;
    if (run_.stats && operandCount_ != 0) run_.stats->e8CutOperand = collected;
    for (int i = collected - 1; i >= 0; --i) accept(operand_[i]);
    operandCount_ = 0;
  }

  void decodeByteRun() {
    const uint8_t runByte = stages_.history()[0];
    for (;;) {
      int length = stages_.codeByteRunLength(coder_, 0);
      for (int i = 0; i < length; ++i) {
        accept(runByte);
        produce();
      }
      if (done() || length < kMaxByteRun) return;
    }
  }

  void decodeDeltaRun(uint8_t d) {
    int length = stages_.codeDeltaRunLength(coder_, 0);
    const uint8_t last = stages_.history()[0];
    for (int k = 1; k <= length; ++k) {
      accept(static_cast<uint8_t>(last - k * d));
      produce();
    }
  }

  uint32_t stamp() const { return static_cast<uint32_t>(byteCount_ + 1); }

  void decodeAll() {
    if (codedLength_ == 0) return;
    if (!(text_ && s_.text.reflowLines)) coder_.start();
    Model& model = stages_.model();
    int ch = model.codeFirstByte(coder_, 0, stamp());
    for (;;) {
      stages_.history().push(static_cast<uint8_t>(ch));
      emitDecoded(static_cast<uint8_t>(ch));
      produce();
      if (byteCount_ % 64 == 0) stages_.periodic(byteCount_);
      if (done()) return;

      // The stages are skipped while the bytes of an e8 operand are decoded.
      if (operandCount_ == 0) {
        if (stages_.byteRunAhead()) {
          decodeByteRun();
          if (done()) return;
        }
        if (stages_.interleavedOn()) {
          uint8_t d;
          if (RunCoding::deltaRunCondition(stages_.history(), d)) {
            decodeDeltaRun(d);
            if (done()) return;
          }
          // A correctly predicted byte is written directly, not through the e8 stage.
          int predicted = stages_.codePrediction(coder_, 0);
          if (predicted >= 0) {
            accept(static_cast<uint8_t>(predicted));
            produce();
            if (done()) return;
          }
        }
      }
      ch = model.codeByte(coder_, 0, stamp());
    }
  }

  bool finish() {
    stages_.releaseModel();
    run_.clock.stop();
    int32_t restoredCount = byteCount_;
    run_.input.close();
    text_.reset();
    // In text mode the driver counted coded-text bytes; the report shows the file's length.
    if (s_.textMode) restoredCount = static_cast<int32_t>(run_.output.length());
    run_.output.close();
    return printDecompressionReport(run_.console, run_.clock.seconds(), compressedLength_,
                                    restoredCount, header_.storedCrc, crc_.value());
  }

  RunContext& run_;
  const int32_t compressedLength_;
  const StoredHeader header_;
  const StreamSettings& s_;
  RangeDecoder coder_;
  CodingStages stages_;
  std::unique_ptr<TextDecoder> text_;
  Crc16 crc_;
  int32_t codedLength_ = 0;
  int32_t byteCount_ = 0;
  std::array<uint8_t, 4> operand_{};
  int operandCount_ = 0;  // operand bytes still expected after an 0xE8
};

}  // namespace

bool decompress(RunContext& run) { return Decompressor(run).run(); }

}  // namespace tavik
