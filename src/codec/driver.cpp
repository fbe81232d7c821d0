// The driver of a run, one template for both directions. The compressor takes the data byte
// by byte and decides for each byte which coder handles it (byte runs, delta runs, the
// interleaved predictor or the context model); the decompressor makes the same decisions in
// the same order on the same information and decodes where the compressor coded. Around that
// the driver applies the e8 transform, keeps the byte count and the history, and reports
// progress.
//
// The two sides differ only where bytes come from and go to: the compressor knows each byte
// before it codes it (it takes bytes ahead, through a whole run or an e8 operand), the
// decompressor learns it by decoding and writes it out. Those places are marked by
// `if constexpr (kDecoding)`; the stage order, the paths that skip a stage, the model's stamp and
// the e8 position are written once.
//
// The exact points at which the compressor takes bytes are part of the format (in text mode a
// new block of coded text codes its block header when its first byte is taken), and so are the
// paths that skip a stage: a correctly predicted byte gets no periodic step and the byte after
// it skips the run and interleaved stages; bytes inside runs get no periodic step; the bytes of
// an e8 operand skip both stages.
//
// In text mode the driver keeps the blocks of coded text. The compressor builds the next block
// when it needs a byte and the current one is used up, and with line reflow codes the block's
// header there, before the block's first byte. A run ends inside its block (its bytes and the
// byte after it lie in one block), so no header falls inside a run. The decompressor,
// which learns each byte when the stages have decoded it, reads the next header as soon as it
// has produced the last byte of a block, unless the data ends there: no symbol is coded between
// that byte and the compressor's next fetch, so both sides meet the header at the same point.

#include <array>
#include <cassert>
#include <cstdint>
#include <memory>
#include <span>
#include <type_traits>

#include "codec/e8.h"
#include "codec/run.h"
#include "codec/run_coding.h"
#include "codec/setup.h"
#include "codec/single_stream.h"
#include "codec/stages.h"
#include "codec/workspace.h"
#include "coder/range_coder.h"
#include "common/crc16.h"
#include "common/error.h"
#include "format/header.h"
#include "text/text_decoder.h"
#include "text/text_encoder.h"

namespace tavik {

namespace {

constexpr int kEnd = InputStream::kEnd;
constexpr int32_t kProgressPeriod = 16384;

// What the set-up of each side learns before the stages are built.
struct Opening {
  StreamSettings settings;
  int32_t dataLength = 0;  // compressor: the input's length; decompressor: the stored coded length
  uint16_t storedCrc = 0;  // decompressor
};

template <class Coder> class Driver {
 public:
  static constexpr bool kDecoding = Coder::kDecoding;

  Driver(const RunContext& run, const Options& options)
      : run_(run),
        slot_(run.workspace.parts().model),
        open_(opening(run, options)),
        s_(open_.settings),
        coder_(codedStream(run)),
        stages_(s_, run.stats) {}

  // Codes one stream. The decompressor reads the stream from the input's read position to the
  // stream's last byte and no further; neither side closes its streams.
  RunFigures run() {
    setUp();
    if constexpr (kDecoding) {
      try {
        codeAll();
      } catch (const Error& error) {
        // Damaged data: what was decoded before the damage goes out as far as it can be
        // restored, for a caller that keeps what was written (standard output). The damage
        // stays what the run ends with, whatever the salvage meets.
        if (text_ && error.status() == Status::kCorrupt) {
          try {
            text_->restoreAccepted();
          } catch (const Error&) {}
        }
        throw;
      }
      endOfData();
    } else {
      codeAll();
    }
    return finish();
  }

  // ---- The pipe that the stages code through (CodingStages::codeByteRun) -----------------

  // Compressor: fetches the next byte and counts it (kEnd at the end of the data).
  int take() {
    const int ch = fetch();
    if (ch != kEnd) count();
    return ch;
  }

  // Decompressor: writes a produced byte and counts it.
  void emit(uint8_t ch) {
    accept(ch);
    count();
  }

  // Whether the data has ended: the compressor found no further byte, the decompressor has
  // produced the stored length.
  bool atEnd(int ch) const {
    if constexpr (kDecoding)
      return count_ >= open_.dataLength;
    else
      return ch == kEnd;
  }

 private:
  using TextStage = std::conditional_t<kDecoding, TextDecoder, TextEncoder>;

  static Opening opening(const RunContext& run, const Options& options) {
    Opening o;
    if constexpr (kDecoding) {
      const StoredHeader header = readHeader(run.input);
      o.settings = header.settings;
      o.settings.model = run.model;
      o.dataLength = header.codedLength;
      o.storedCrc = header.storedCrc;
    } else {
      o.dataLength = checkedInputLength(run.input);
      o.settings = analyzeInput(run.input, options, run.events);
    }
    return o;
  }

  static auto& codedStream(const RunContext& run) {
    if constexpr (kDecoding)
      return run.input;
    else
      return run.output;
  }

  void setUp() {
    if constexpr (kDecoding) {
      if (s_.textMode)
        text_ = std::make_unique<TextDecoder>(run_.output, s_, crc_, run_.workspace.parts().text);
    } else {
      writeHeaderStart(run_.output, s_);
      if (s_.textMode)
        text_ = std::make_unique<TextEncoder>(run_.input, s_, crc_, run_.workspace.parts().text);
      writeHeaderModes(run_.output, s_);
    }
    stages_.setModel(slot_.acquire(modelConfigOf(s_), stages_.history()));
    if (run_.events) run_.events->modelReady(s_.memoryMb());
  }

  // ---- The blocks of coded text ------------------------------------------------------------

  // The block headers exist with line reflow only; without it the compressor's blocks are
  // still the limits of its runs, and the decompressor knows nothing of them.
  bool blockHeaders() const { return text_ && s_.text.reflowLines; }

  // Starts the next block of coded text and returns its length. The compressor builds the
  // block and, with line reflow, codes its header (also of the final empty block, length 0:
  // the input is exhausted). The decompressor, with line reflow, reads the header; the block
  // ends when the count reaches blockEnd_. A header of length 0 before the data has ended
  // (damaged data) leaves the block without an end: the text decoder restores by its buffer's
  // fill alone from then on.
  int32_t nextBlock() {
    if constexpr (kDecoding) {
      const int32_t length = text_->readBlockHeader(coder_);
      blockEnd_ = int64_t{count_} + length;
      return length;
    } else {
      block_ = text_->fillTextBlock();
      blockPos_ = 0;
      if (blockHeaders()) text_->writeBlockHeader(coder_);
      return static_cast<int32_t>(block_.size());
    }
  }

  // The most bytes a run may take. In text mode the compressor's runs stay inside the current
  // block, the byte after the run included, so that only the loop's own fetches start a block;
  // the decompressor decodes the lengths it is given and needs no bound.
  int runRoom() const {
    if constexpr (!kDecoding) {
      if (text_) return static_cast<int>(block_.size() - blockPos_);
    }
    return INT32_MAX;
  }

  // ---- Where bytes come from and go to ---------------------------------------------------

  // Compressor: outside the text mode the next input byte; in text mode the next byte of coded
  // text, building the next block (and coding its block header) when the current one is used
  // up. kEnd at the end of the data.
  int fetch() {
    if (text_) {
      if (blockPos_ == block_.size() && nextBlock() == 0) return kEnd;
      return block_[blockPos_++];
    }
    int b = run_.input.get();
    if (b != kEnd) crc_.update(static_cast<uint8_t>(b));
    return b;
  }

  // Decompressor: writes a produced byte (in text mode: hands it to the text decoder) and keeps
  // the CRC.
  void accept(uint8_t ch) {
    if (text_) {
      text_->acceptCodedByte(ch);
      return;
    }
    run_.output.put(ch);
    crc_.update(ch);
  }

  // ---- The count ---------------------------------------------------------------------------

  // Counts one byte: the compressor when it takes it, the decompressor when it has produced
  // it. The progress cadence follows: after the first byte taken and every 16384 after it, or
  // at every 16384th byte produced.
  void count() {
    if constexpr (kDecoding) {
      ++count_;
      if (count_ % kProgressPeriod == 0 && run_.events)
        report(static_cast<double>(count_) / open_.dataLength * 100.0,
               text_ ? text_->bytesWritten() : count_);
      if (count_ == blockEnd_ && count_ != open_.dataLength) {
        text_->restoreAccepted();
        nextBlock();
      }
    } else {
      if (count_ % kProgressPeriod == 0 && run_.events) {
        // In text mode the count of coded-text bytes is scaled to input characters.
        const double produced = text_ ? text_->textBytesProduced() : 1;
        const double read = text_ ? text_->textBytesRead() : 1;
        const double done = static_cast<double>(count_ + 1) / produced * read;
        report(done / open_.dataLength * 100.0, static_cast<int64_t>(done));
      }
      ++count_;
    }
  }

  // A progress point: the caller may stop the run here.
  void report(double percent, int64_t bytes) {
    if (!run_.events->progress(percent, bytes)) throw Error(Status::kCancelled);
  }

  // The number of bytes up to and including the one being coded: the model's stamp, and for
  // an 0xE8 the position of its operand. Valid until the decompressor counts that byte.
  uint32_t stamp() const { return static_cast<uint32_t>(kDecoding ? count_ + 1 : count_); }

  // ---- The e8 stage ------------------------------------------------------------------------

  // After a byte coded by the first-byte coding or by the model (a predicted byte never passes
  // here). An 0xE8 that is not itself an operand byte starts an operand: the compressor reads
  // its four bytes at once and converts them, the decompressor collects them as they are
  // decoded and converts them back after the fourth.
  void e8Coded(uint8_t ch, bool operand) {
    if (operand) {
      if constexpr (kDecoding) {
        assert(operandNext_ >= 1 && operandNext_ <= 4);
        operand_[static_cast<size_t>(operandNext_ - 1)] = ch;
        if (operandNext_ == 4) {
          for (uint8_t b :
               operandBytes(toRelative(operandValue(operand_), operandPos_, open_.dataLength)))
            accept(b);
          if (run_.stats) ++run_.stats->e8Operands;
        }
      }
      return;
    }
    if constexpr (kDecoding) accept(ch);
    if (!s_.e8 || ch != kE8Opcode) return;
    operandPos_ = static_cast<int32_t>(stamp());
    operandNext_ = 0;
    if constexpr (kDecoding)
      operandSize_ = 4;
    else
      captureOperand();
  }

  // Compressor: reads the operand and converts it. Where the input ends inside it, the bytes
  // read go unchanged, last read first.
  void captureOperand() {
    std::array<uint8_t, 4> bytes{};
    int k = 0;
    while (k < 4) {
      const int b = fetch();
      if (b == kEnd) break;
      bytes[static_cast<size_t>(k++)] = static_cast<uint8_t>(b);
    }
    operandSize_ = k;
    if (k == 4) {
      operand_ = operandBytes(toAbsolute(operandValue(bytes), operandPos_, open_.dataLength));
      if (run_.stats) ++run_.stats->e8Operands;
    } else {
      for (int i = 0; i < k; ++i)
        operand_[static_cast<size_t>(i)] = bytes[static_cast<size_t>(k - 1 - i)];
      if (run_.stats) run_.stats->e8CutOperand = k;
    }
  }

  // Whether the byte to be coded next is an operand byte; the compressor takes it.
  bool nextIsOperand(int& ch) {
    assert(operandSize_ <= 4);
    if (operandNext_ >= operandSize_) return false;
    if constexpr (!kDecoding) ch = operand_[static_cast<size_t>(operandNext_)];
    ++operandNext_;
    return true;
  }

  // Decompressor, when the data ended inside an operand: its bytes were coded last-first.
  void flushOperand() {
    if (operandNext_ >= operandSize_) return;
    if (run_.stats) run_.stats->e8CutOperand = operandNext_;
    for (int i = operandNext_ - 1; i >= 0; --i) accept(operand_[static_cast<size_t>(i)]);
    operandSize_ = 0;
  }

  // ---- The loop ----------------------------------------------------------------------------

  void codeAll() {
    int ch = kEnd;  // compressor: the byte to code next; decompressor: the byte just decoded
    if constexpr (kDecoding) {
      if (open_.dataLength == 0) return;
      coder_.start();
      // With line reflow the first block header is the first symbol.
      if (blockHeaders()) nextBlock();
    } else {
      ch = take();
      if (ch == kEnd) return;
    }
    Model& model = stages_.model();
    ch = model.codeFirstByte(coder_, ch, stamp());
    bool operand = false;  // ch is a byte of an e8 operand
    for (;;) {
      stages_.history().push(static_cast<uint8_t>(ch));
      e8Coded(static_cast<uint8_t>(ch), operand);
      if constexpr (kDecoding) count();
      if (count_ % 64 == 0) stages_.periodic(count_);

      // The next byte: an operand byte, which skips the stages, or any other.
      if constexpr (kDecoding) {
        if (atEnd(ch)) return;
        operand = nextIsOperand(ch);
      } else {
        operand = nextIsOperand(ch);
        if (!operand) ch = fetch();
        if (ch == kEnd) return;
        count();
      }

      if (!operand) {
        if (stages_.byteRunAhead()) {
          ch = stages_.codeByteRun(coder_, *this, ch, runRoom());
          if (atEnd(ch)) return;
        }
        if (stages_.interleavedOn()) {
          uint8_t d;
          if (RunCoding::deltaRunCondition(stages_.history(), d)) {
            ch = stages_.codeDeltaRun(coder_, *this, ch, d, runRoom());
            if (atEnd(ch)) return;
          }
          // A correctly predicted byte is done (the decompressor writes it directly, not through
          // the e8 stage); the byte after it goes straight to the model.
          const int predicted = stages_.codePrediction(coder_, ch);
          if (predicted >= 0) {
            if constexpr (kDecoding) {
              emit(static_cast<uint8_t>(predicted));
            } else {
              ch = take();
            }
            if (atEnd(ch)) return;
          }
        }
      }
      ch = model.codeByte(coder_, ch, stamp());
    }
  }

  // Decompressor: writes an operand cut off by the end of the data and what the text decoder
  // still holds. With line reflow the compressor coded one more block header, of the final
  // empty block, after the data: it is decoded too (after the restore, which it cannot change),
  // so that the decoder has read every byte of the stream, and the input stands at its end.
  // The decoder reads as many bytes as the compressor wrote, its flush included: a stream that
  // needed a byte beyond the end of its input was cut short, and is damaged.
  void endOfData() {
    flushOperand();
    if (text_) {
      text_->finishMarkedText();
      if (blockHeaders() && open_.dataLength != 0 && text_->readBlockHeader(coder_) != 0)
        failCorrupt();
    }
    if (coder_.pastEnd()) failCorrupt();
  }

  RunFigures finish() {
    // The stored length and CRC are those of the bytes read, but the e8 transform and the text
    // analysis took the length measured at the start: an input that changed meanwhile cannot
    // be written.
    if constexpr (!kDecoding) {
      if (run_.input.lengthChanged()) throw Error(Status::kInputChanged);
    }
    RunFigures figures;
    if constexpr (kDecoding) {
      // In text mode the driver counted coded-text bytes; the figure is the bytes written.
      figures.outputLength = text_ ? text_->bytesWritten() : count_;
      figures.crcOk = crc_.value() == open_.storedCrc;
    }
    text_.reset();
    if (run_.events) run_.events->codingDone();
    if constexpr (!kDecoding) {
      if (count_ != 0) coder_.flush();
      figures.inputLength = open_.dataLength;
      patchHeader(run_.output, crc_.value(), static_cast<uint32_t>(count_));
      figures.outputLength = run_.output.length();
    }
    return figures;
  }

  const RunContext& run_;
  ModelSlot& slot_;
  const Opening open_;
  const StreamSettings& s_;
  Coder coder_;
  CodingStages stages_;
  std::unique_ptr<TextStage> text_;
  // Compressor in text mode: the current block of coded text and the next byte's place in it.
  std::span<const uint8_t> block_;
  size_t blockPos_ = 0;
  // Decompressor with line reflow: the count at which the current block ends (none before the
  // first header).
  int64_t blockEnd_ = -1;
  Crc16 crc_;
  int32_t count_ = 0;
  // The e8 operand: the compressor's converted bytes in coding order, or the decompressor's
  // bytes as decoded. Byte operandNext_ is the next to be coded; an operand is under way while
  // operandNext_ < operandSize_.
  std::array<uint8_t, 4> operand_{};
  int operandSize_ = 0;
  int operandNext_ = 0;
  int32_t operandPos_ = 0;  // position of the operand's first byte
};

}  // namespace

Workspace::Workspace() : parts_(std::make_unique<Parts>()) {}
Workspace::~Workspace() = default;

RunFigures compress(const RunContext& run, const Options& options) {
  if (!validOptions(options) || run.input.length() == InputStream::kUnknownLength)
    throw Error(Status::kBadOptions);
  const RunFigures figures = Driver<RangeEncoder>(run, options).run();
  run.input.close();
  run.output.close();
  return figures;
}

RunFigures decodeStream(const RunContext& run) {
  return Driver<RangeDecoder>(run, Options{}).run();
}

RunFigures decompress(const RunContext& run) {
  if (run.input.length() != InputStream::kUnknownLength) checkedInputLength(run.input);
  RunFigures figures = decodeStream(run);
  // A compressed file from a pipe is as long as the pipe: its bytes after the stream count too.
  figures.inputLength = run.input.lengthToEnd();
  run.input.close();
  run.output.close();
  return figures;
}

}  // namespace tavik
