// The checks of the fuzz targets for the layers of the decoder: each runs one part on arbitrary
// bytes, as the whole decoder would call it, and checks what must hold for that part.
//
// Most of them take their input as a script and a coded stream: the first kScriptBytes bytes
// choose, step by step and over and over, what is decoded next, and the rest is the range-coded
// stream it is decoded from. Besides the part's own invariants, each of them checks the
// symmetry of the format on what it decoded: coding the decoded symbols again, with the encoder
// side of the same code, gives a stream that decodes to the same symbols, and from which the
// decoder never asks for a byte beyond the end.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "codec/interleaved.h"
#include "codec/setup.h"
#include "codec/stages.h"
#include "coder/cum_freq_table.h"
#include "coder/range_coder.h"
#include "common/byte_stream.h"
#include "common/crc16.h"
#include "common/error.h"
#include "format/header.h"
#include "model/model.h"
#include "support/fuzz_checks.h"
#include "support/fuzz_internal.h"
#include "support/generate.h"
#include "support/text_reference.h"
#include "text/side_info.h"
#include "text/text_decoder.h"
#include "text_support.h"

namespace tavik::testing {

namespace {

constexpr size_t kScriptBytes = 16;

// The script and the stream of an input.
class Script {
 public:
  Script(const uint8_t* data, size_t size) {
    for (size_t i = 0; i < kScriptBytes && i < size; ++i) script_[i] = data[i];
    if (size > kScriptBytes) stream_ = {data + kScriptBytes, size - kScriptBytes};
  }

  // The choice of step `step`, and a second one beside it.
  uint8_t at(size_t step) const { return script_[step % kScriptBytes]; }
  uint8_t beside(size_t step) const { return script_[(step + 7) % kScriptBytes]; }
  std::span<const uint8_t> stream() const { return stream_; }

  // Steps enough to use up the stream, and a bound on the work of one input.
  size_t stepLimit() const { return 16 * stream_.size() + 64; }

 private:
  std::array<uint8_t, kScriptBytes> script_{};
  std::span<const uint8_t> stream_;
};

// A coder over a stream of its own: the decoder over given bytes, or the encoder into a buffer.
struct Decoding {
  explicit Decoding(std::span<const uint8_t> bytes) : in(bytes), coder(in) {}
  InputStream in;
  RangeDecoder coder;
};

struct Encoding {
  Encoding() : coder(out) {}
  Bytes finish() {
    coder.flush();
    out.close();
    return out.bytes();
  }
  OutputStream out;
  RangeEncoder coder;
};

// Runs `decode(decoder side)` on the input's stream until it fails or has taken `limit` steps,
// then `code` on the encoder side with the record of what was decoded, and the decoder again on
// the encoder's bytes: it must decode the same record without a byte beyond the end. `Record`
// compares with ==; `decode(coder, record)` appends to the record and returns false when done.
template <class Record, class Decode, class Code>
void checkSymmetry(std::span<const uint8_t> stream, Decode decode, Code code) {
  Record decoded;
  {
    Decoding d(stream);
    try {
      d.coder.start();
      while (decode(d.coder, decoded)) {}
    } catch (const Error& error) {
      require(error.status() == Status::kCorrupt, "a decoder refused its data with another status");
    }
  }
  Encoding e;
  code(e.coder, decoded);
  const Bytes again = e.finish();
  Decoding d(again);
  Record redecoded;
  try {
    d.coder.start();
    while (redecoded.size() < decoded.size() && decode(d.coder, redecoded)) {}
  } catch (const Error&) {
    finding("the decoder refused what the encoder coded");
  }
  require(redecoded == decoded, "the decoder read other symbols than the encoder coded");
  require(d.in.readsPastEnd() == 0, "the decoder asked for bytes beyond what the encoder wrote");
}

template <CumFreqSettings S> void requireSoundTable(const CumFreqTable<S>& t) {
  require(t.at(0) == 0, "a frequency table's first entry moved");
  for (int i = 1; i < S.entries; ++i)
    require(t.at(i) > t.at(i - 1), "a symbol of a frequency table lost its frequency");
  require(t.total() <= kBot, "a frequency table's total is beyond the coder's limit");
}

}  // namespace

// ---- The header reader ----------------------------------------------------------------------

// The reader against the layout, field by field: what it accepts it reads as the bytes say, and
// the writer gives the same bytes back but for those the reader does not look at.
void checkHeader(const uint8_t* data, size_t size) {
  InputStream in({data, size});
  const auto byteAt = [&](size_t i) { return i < size ? data[i] : -1; };
  StoredHeader h;
  Status status = Status::kOk;
  try {
    h = readHeader(in);
  } catch (const Error& error) {
    status = error.status();
  }
  // What the bytes call for, in the reader's order: the fields up to the model byte, a coded
  // length beyond 2^31 - 1 (which no finished file holds), the model byte's ranges, the mode
  // flags, the text bytes.
  Status expected = Status::kOk;
  const int model = byteAt(8), modes = byteAt(9);
  if (byteAt(7) >= 0x80 || model < 0) {
    expected = Status::kCorrupt;
  } else if ((model & 15) > 8 || (model >> 4 & 3) == 3) {
    expected = Status::kUnknownModel;
  } else if (modes < 0) {
    expected = Status::kCorrupt;
  } else if ((modes >> 5 & 3) == 3 || (modes >> 2 & 3) == 3) {
    expected = Status::kUnknownMode;
  } else if ((modes & 0x80) && (byteAt(10) < 0 || ((byteAt(10) & 1) && byteAt(11) < 0))) {
    expected = Status::kCorrupt;
  }
  require(status == expected, "the header reader ended otherwise than its bytes call for");
  if (status != Status::kOk) return;

  const StreamSettings& s = h.settings;
  require(h.storedCrc == (data[2] | data[3] << 8), "the stored CRC was misread");
  require(static_cast<uint32_t>(h.codedLength) ==
              (data[4] | data[5] << 8 | data[6] << 16 | static_cast<uint32_t>(data[7]) << 24),
          "the coded length was misread");
  require(s.order >= 4 && s.order <= 7 && s.pseudoOrder >= 0 && s.pseudoOrder <= 2 &&
              s.memoryIndex >= 0 && s.memoryIndex <= 8,
          "the model byte was read beyond its ranges");
  require(s.rleThreshold == 0 || s.rleThreshold == 3 || s.rleThreshold == 4,
          "the run-coding bits were misread");
  require(!(s.textMode && s.e8), "the text mode and the e8 transform are on together");
  require(s.textMode || (s.text == TextFlags{} && s.lineWidth == 0),
          "text settings outside the text mode");
  require(s.text.reflowLines || s.lineWidth == 0, "a line width without the line reflow");
  // The model's parameters exist for every model byte the reader accepts.
  const ModelConfig config = modelConfigOf(s);
  require(config.params.contextCapacity[s.order] > 0, "no pools for the model's highest level");

  // Written back (a pseudo order with an order below 7 is read, and ignored, but never written).
  if (s.pseudoOrder != 0 && s.order != 7) return;
  OutputStream out;
  writeHeaderStart(out, s);
  writeHeaderModes(out, s);
  patchHeader(out, h.storedCrc, static_cast<uint32_t>(h.codedLength));
  out.close();
  const Bytes& written = out.bytes();
  const size_t length = s.textMode ? (s.text.reflowLines ? 12 : 11) : 10;
  require(written.size() == length, "the header's length differs from its layout");
  for (size_t i = 2; i < length; ++i) {
    uint8_t mask = 0xFF;
    if (i == 9) mask = s.textMode ? 0xEC : 0xFC;  // bits 1 and 0; bit 4 in text mode
    require(((written[i] ^ data[i]) & mask) == 0, "the header reads back otherwise");
  }
}

// ---- The range decoder with the cumulative-frequency tables --------------------------------

namespace {

struct CoderSymbol {
  uint8_t kind;
  uint32_t value;
  bool operator==(const CoderSymbol&) const = default;
};

// Step kinds: a symbol of each table, a symbol of a fixed partition of an arbitrary total, and
// a shifted byte.
struct CoderTables {
  CumFreqTable<kByteRunLengths> byteRuns;
  CumFreqTable<kDeltaRunLengths> deltaRuns;
  CumFreqTable<kSideValues> sideValues;

  template <class Coder>
  CoderSymbol step(Coder& coder, const Script& script, size_t i, uint32_t value) {
    const uint8_t choice = script.at(i);
    const uint8_t kind = choice % 5;
    switch (kind) {
      case 0: value = codeTableSymbol(coder, byteRuns, value); break;
      case 1: value = codeTableSymbol(coder, deltaRuns, value); break;
      case 2: value = codeTableSymbol(coder, sideValues, value); break;
      case 3: {
        // [0, total) cut into intervals of `width`, the last one shorter.
        const uint32_t total = 1 + ((uint32_t{script.beside(i)} << 7 | choice >> 1) % kBot);
        const uint32_t width = 1 + (uint32_t{script.at(i + 1)} * script.at(i + 2)) % total;
        if constexpr (Coder::kDecoding) {
          const uint32_t t = coder.getFreq(total);
          require(t < total, "a target beyond its total");
          value = t / width;
        }
        const uint32_t cum = value * width;
        require(cum < total, "an interval beyond its total");
        coder.code(cum, std::min(width, total - cum), total);
        break;
      }
      default:
        if constexpr (Coder::kDecoding) {
          value = coder.getFreqShift(8);
          require(value < 256, "a shifted byte beyond 8 bits");
          coder.decode(value, 1);
        } else {
          coder.encodeShift(value, 8);
        }
        break;
    }
    return {kind, value};
  }

  template <class Coder, CumFreqSettings S>
  static uint32_t codeTableSymbol(Coder& coder, CumFreqTable<S>& table, uint32_t value) {
    const int s = table.code(coder, static_cast<int>(value));
    require(s >= 0 && s < CumFreqTable<S>::kSymbols, "a table symbol beyond the table");
    require(table.at(s + 1) > table.at(s), "a table symbol of frequency 0");
    table.update(s);
    requireSoundTable(table);
    return static_cast<uint32_t>(s);
  }
};

}  // namespace

void checkRangeCoder(const uint8_t* data, size_t size) {
  const ResourceMeter meter;
  const Script script(data, size);
  std::unique_ptr<CoderTables> tables;
  using Record = std::vector<CoderSymbol>;
  checkSymmetry<Record>(
      script.stream(),
      [&](RangeDecoder& coder, Record& record) {
        if (record.empty()) tables = std::make_unique<CoderTables>();
        if (record.size() >= script.stepLimit()) return false;
        record.push_back(tables->step(coder, script, record.size(), 0));
        return true;
      },
      [&](RangeEncoder& coder, const Record& record) {
        tables = std::make_unique<CoderTables>();
        for (size_t i = 0; i < record.size(); ++i) tables->step(coder, script, i, record[i].value);
        tables.reset();
      });
  meter.check(0, 0, size);
}

// ---- Run coding -----------------------------------------------------------------------------

namespace {

// The driver's side of the run stages: the bytes a decoder produces, up to a stored length, or
// the bytes an encoder takes from a record.
struct RunPipe {
  Bytes produced;
  int32_t codedLength = 0;
  const Bytes* source = nullptr;  // encoder
  size_t next = 0;

  int take() {
    if (next == source->size()) return InputStream::kEnd;
    ++next;
    return next == source->size() ? InputStream::kEnd : (*source)[next];
  }
  void emit(uint8_t b) { produced.push_back(b); }
  bool atEnd(int ch) const {
    if (source != nullptr) return ch == InputStream::kEnd;
    return static_cast<int32_t>(produced.size()) >= codedLength;
  }
};

// A model for the stages (the runs only tell it to break its successor chain, which a model
// in its start state has not begun), built once.
Model& runModel() {
  static ByteHistory history;
  static Model model(modelConfigOf(StreamSettings{}), history);
  return model;
}

}  // namespace

// The run stages as the decoding driver calls them, a byte run and then a delta run, on a
// history and a stored length that the script chooses: a byte run writes its length in copies
// of h[0] and goes on after a full length only while the data goes on, a delta run writes the
// progression, and neither writes more than one length beyond the stored length. The encoder side,
// taking the bytes written, codes the same lengths.
void checkRuns(const uint8_t* data, size_t size) {
  Model& model = runModel();  // built before the meter starts: it is kept for every input
  const ResourceMeter meter;
  const Script script(data, size);
  StreamSettings settings;
  settings.rleThreshold = script.at(0) % 2 ? 3 : 4;
  // h[0] ... h[4]: equal bytes, a progression, or as the script says.
  std::array<uint8_t, 5> history{};
  const uint8_t shape = script.at(1) % 3, start = script.at(2), step = script.at(3);
  for (size_t i = 0; i < history.size(); ++i)
    history[i] = shape == 0   ? start
                 : shape == 1 ? static_cast<uint8_t>(start + i * step)
                              : script.at(4 + i);
  const int32_t codedLength = 1 + (script.at(9) | script.at(10) << 8);

  const auto runStages = [&](auto& coder, PipelineStats& stats, RunPipe& pipe, int ch) {
    CodingStages stages(settings, &stats);
    stages.setModel(model);
    for (size_t i = history.size(); i-- > 0;) stages.history().push(history[i]);
    if (stages.byteRunAhead()) ch = stages.codeByteRun(coder, pipe, ch, INT32_MAX);
    uint8_t d = 0;
    if (!pipe.atEnd(ch) && RunCoding::deltaRunCondition(stages.history(), d))
      ch = stages.codeDeltaRun(coder, pipe, ch, d, INT32_MAX);
    return ch;
  };

  PipelineStats decoded;
  RunPipe pipe;
  pipe.codedLength = codedLength;
  bool complete = true;
  {
    Decoding dec(script.stream());
    try {
      dec.coder.start();
      runStages(dec.coder, decoded, pipe, 0);
    } catch (const Error& error) {
      require(error.status() == Status::kCorrupt, "a run length refused with another status");
      complete = false;
    }
  }
  // The bytes the lengths call for: copies of h[0], then h[0] less d, less 2d, ...
  const Bytes& produced = pipe.produced;
  Bytes expected;
  for (size_t i = 0; i < decoded.byteRuns.size(); ++i) {
    const int length = decoded.byteRuns[i];
    require(length >= 0 && length <= kMaxByteRun, "a byte-run length beyond its table");
    require(i + 1 == decoded.byteRuns.size() || length == kMaxByteRun,
            "a byte run went on after a length below the full one");
    expected.insert(expected.end(), static_cast<size_t>(length), history[0]);
  }
  const uint8_t d = static_cast<uint8_t>(history[3] - history[2]);
  for (int length : decoded.deltaRuns) {
    require(length >= 0 && length <= kMaxDeltaRun, "a delta-run length beyond its table");
    for (int k = 1; k <= length; ++k) expected.push_back(static_cast<uint8_t>(history[0] - k * d));
  }
  require(decoded.deltaRuns.size() <= 1, "a delta run went on");
  require(produced == expected, "the runs wrote other bytes than their lengths call for");
  // The last length began below the stored length.
  require(static_cast<int64_t>(produced.size()) <
              int64_t{codedLength} + std::max(kMaxByteRun, kMaxDeltaRun),
          "the runs wrote beyond the stored length by more than a length");
  if (!complete || produced.empty()) {
    meter.check(0, 0, size + produced.size());
    return;
  }

  // The encoder over the bytes written, and a byte that ends the last run where the decoder
  // stopped before the end. (A delta run of equal bytes after a byte run is never coded: the
  // byte run takes them.)
  if (!decoded.byteRuns.empty() && !decoded.deltaRuns.empty() && d == 0 && decoded.deltaRuns[0] > 0)
    return;
  Bytes source = produced;
  if (static_cast<int32_t>(produced.size()) < codedLength) {
    const uint8_t nextDelta = static_cast<uint8_t>(source.back() - d);
    uint8_t stop = 0;
    while (stop == history[0] || stop == nextDelta) ++stop;
    source.push_back(stop);
  }
  PipelineStats encoded;
  Encoding enc;
  RunPipe encoderPipe;
  encoderPipe.source = &source;
  runStages(enc.coder, encoded, encoderPipe, source[0]);
  require(encoded.byteRuns == decoded.byteRuns && encoded.deltaRuns == decoded.deltaRuns,
          "the encoder coded other run lengths for the bytes the decoder wrote");
  meter.check(0, 0, size + produced.size());
}

// ---- Interleaved coding -----------------------------------------------------------------------

namespace {

struct Decision {
  uint8_t kind;  // of the armed prediction
  bool hit;
  bool operator==(const Decision&) const = default;
};

// One step: the byte the model would code (a repeat of the byte two or four places back, or a
// byte of the script), the chain tracking, and the flag of an armed prediction, as the stages
// take them. Returns whether a flag was coded (`decision` is then set).
template <class Coder>
bool interleavedStep(Coder& coder, Interleaved& il, ByteHistory& h, const Script& script, size_t i,
                     Decision& decision) {
  const uint8_t choice = script.at(i);
  const uint8_t byte = choice % 4 == 0   ? h[1]
                       : choice % 4 == 1 ? h[3]
                       : choice % 4 == 2 ? script.beside(i)
                                         : h[0];
  h.push(byte);
  if (choice % 32 == 31) il.clearPhaseCounters();  // a byte run went by
  const int kind = il.track(h);
  require(il.phase() >= 0 && il.phase() <= 3, "the phase left its ring");
  for (int p = 0; p < 4; ++p)
    for (int k = 0; k < 2; ++k)
      require(il.matchCount(p, k) <= Interleaved::kConfirmed,
              "a chain counted beyond confirmation");
  if (kind == Interleaved::kNone) return false;
  const uint32_t total = il.flagTotal(kind);
  const uint8_t predicted = Interleaved::predicted(h, kind);
  decision.kind = static_cast<uint8_t>(kind);
  decision.hit = il.codeFlag(coder, kind, decision.hit);
  require(il.flagHitFreq(kind) >= 1 && il.flagHitFreq(kind) < il.flagTotal(kind) &&
              il.flagTotal(kind) <= total,
          "a flag model left its bounds");
  require(il.flagTotal(kind) <= Interleaved::kFlagLimit + Interleaved::kFlagIncrement,
          "a flag total beyond its limit");
  if (decision.hit) {
    il.onHit(kind);
    h.push(predicted);
  } else {
    il.onMiss(kind);
  }
  return true;
}

}  // namespace

void checkInterleaved(const uint8_t* data, size_t size) {
  const ResourceMeter meter;
  const Script script(data, size);
  using Record = std::vector<Decision>;
  std::unique_ptr<Interleaved> il;
  std::unique_ptr<ByteHistory> h;
  size_t step = 0;
  checkSymmetry<Record>(
      script.stream(),
      [&](RangeDecoder& coder, Record& record) {
        if (record.empty() && step == 0) {
          il = std::make_unique<Interleaved>();
          h = std::make_unique<ByteHistory>();
        }
        while (step < script.stepLimit()) {
          Decision d{};
          if (interleavedStep(coder, *il, *h, script, step++, d)) {
            record.push_back(d);
            return true;
          }
        }
        return false;
      },
      [&](RangeEncoder& coder, const Record& record) {
        Interleaved enc;
        ByteHistory eh;
        size_t i = 0;
        for (size_t s = 0; i < record.size(); ++s) {
          Decision d = record[i];
          if (interleavedStep(coder, enc, eh, script, s, d)) {
            require(d.kind == record[i].kind,
                    "the encoder's prediction differs from the decoder's");
            ++i;
          }
        }
        step = 0;
        il = std::make_unique<Interleaved>();
        h = std::make_unique<ByteHistory>();
      });
  meter.check(0, 0, size);
}

// ---- The side-information reader ------------------------------------------------------------

namespace {

struct Block {
  int32_t length;
  Bytes values;
  bool operator==(const Block&) const = default;
};

}  // namespace

// Block headers read one after another, with the line reflow using up values between them as
// the script says: the values held never pass the buffer, the current value is kSideEnd
// exactly when all are used, and a length has 24 bits.
void checkSideInfo(const uint8_t* data, size_t size) {
  const ResourceMeter meter;
  const Script script(data, size);
  using Record = std::vector<Block>;
  static std::vector<uint8_t> buffer;  // kept, as a workspace keeps it
  std::unique_ptr<SideInfoDecoder> side;
  size_t step = 0;
  const auto use = [&](size_t i) {
    for (int n = script.at(i) >> 2; n > 0; --n) {
      require(side->index() <= side->count(), "the side values were used beyond the decoded ones");
      const uint8_t v = side->current();
      require(side->index() == side->count() ? v == kSideEnd : v < kSideEnd,
              "the current side value is not what was decoded");
      side->advance();
    }
  };
  checkSymmetry<Record>(
      script.stream(),
      [&](RangeDecoder& coder, Record& record) {
        if (record.empty() && step == 0) side = std::make_unique<SideInfoDecoder>(buffer);
        while (step < script.stepLimit()) {
          const size_t i = step++;
          if (script.at(i) % 4 != 0) {
            use(i);
            continue;
          }
          const int32_t waiting = side->count() - side->index();
          const int32_t length = side->readBlockHeader(coder);
          require(length >= 0 && length < (1 << 24), "a block length beyond 24 bits");
          require(side->index() == 0 && side->count() >= waiting &&
                      side->count() <= SideInfoDecoder::kCapacity,
                  "the side values held passed their buffer");
          require(side->value(side->count()) == kSideEnd, "no end mark behind the side values");
          Block block{length, {}};
          for (int32_t v = waiting; v < side->count(); ++v) block.values.push_back(side->value(v));
          // A header of a damaged file may carry more values than an encoder's block holds.
          if (block.values.size() > static_cast<size_t>(SideInfoEncoder::kCapacity)) return false;
          record.push_back(std::move(block));
          return true;
        }
        return false;
      },
      [&](RangeEncoder& coder, const Record& record) {
        std::vector<uint8_t> values;
        SideInfoEncoder encoder(values);
        for (const Block& block : record) {
          for (uint8_t v : block.values) encoder.append(v);
          encoder.writeBlockHeader(coder, block.length);
        }
        step = 0;
        side = std::make_unique<SideInfoDecoder>(buffer);
      });
  meter.check(0, 0, size);
}

// ---- The marked-text restore ----------------------------------------------------------------

Bytes restoreInput(const TextFlags& flags, int lineWidth, uint8_t block, const Bytes& sideValues,
                   const Bytes& coded) {
  Bytes input = {flags.toByte(), static_cast<uint8_t>(lineWidth), block,
                 static_cast<uint8_t>(sideValues.size()),
                 static_cast<uint8_t>(sideValues.size() >> 8)};
  input.insert(input.end(), sideValues.begin(), sideValues.end());
  input.insert(input.end(), coded.begin(), coded.end());
  return input;
}

// Arbitrary coded text through the text decoder, against the plain restore of the rules: the
// same bytes and CRC, whatever the blocks and batches, and no byte of the block headers beyond
// their stream. The input (see restoreInput): the text flags, the line width, the blocks,
// the number of side values (two bytes) and the values, then the coded text.
void checkRestore(const uint8_t* data, size_t size) {
  const ResourceMeter meter;
  if (size < 5) return;
  StreamSettings settings;
  settings.textMode = true;
  settings.text = TextFlags::fromByte(data[0]);
  settings.lineWidth = settings.text.reflowLines ? data[1] : 0;
  // Blocks of the coded text: one, or blocks of 1 to 65025 bytes.
  const size_t blockLength = data[2] == 0 ? SIZE_MAX : size_t{data[2]} * data[2];
  const size_t count = std::min<size_t>(data[3] | data[4] << 8, size - 5);
  Bytes sideValues;
  for (size_t i = 0; i < count; ++i) sideValues.push_back(data[5 + i] % kSideEnd);
  const Bytes coded(data + 5 + count, data + size);

  // The block headers: all the values in the first.
  Bytes headers;
  if (settings.text.reflowLines) {
    Encoding e;
    std::vector<uint8_t> values;
    SideInfoEncoder side(values);
    for (uint8_t v : sideValues) side.append(v);
    for (size_t start = 0; start < coded.size(); start += std::min(blockLength, coded.size()))
      side.writeBlockHeader(e.coder,
                            static_cast<int32_t>(std::min(coded.size() - start, blockLength)));
    headers = e.finish();
  }

  static TextBuffers buffers;  // kept, as a workspace keeps them
  InputStream in{std::span<const uint8_t>(headers)};
  RangeDecoder coder(in);
  Bytes restored;
  OutputStream out(restored);
  Crc16 crc;
  {
    TextDecoder decoder(out, settings, crc, buffers);
    try {
      feedDecoder(decoder, coder, coded, settings);
    } catch (const Error&) {
      finding("the text decoder refused coded text");
    }
  }
  out.close();
  require(in.readsPastEnd() == 0, "the text decoder read beyond its block headers");
  require(restored.size() <= 8 * coded.size() + 8,
          "restored text beyond eight bytes per coded byte");
  const Bytes expected = referenceRestore(coded, settings, sideValues);
  require(restored == expected, "the text decoder restored otherwise than the rules say");
  Crc16 check;
  check.update(restored);
  require(crc.value() == check.value(), "the text decoder's CRC is not that of its output");
  meter.check(0, 0, size + restored.size());
}

}  // namespace tavik::testing
