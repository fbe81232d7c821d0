#include "app/switches.h"

#include <algorithm>
#include <cstdint>

#include "app/refusal.h"

namespace tavik {

namespace {

// What a switch of the table sets.
enum class Field : uint8_t {
  kQuiet,  // nothing: the console's, taken before the command line is parsed
  kRle,
  kE8,
  kInterleaved,
  kMemory,
  kOrder,
  kTextVariant,
  kAnalysis,
  kLetters,
};

struct SwitchInfo {
  std::string_view name;   // as the usage text spells it
  std::string_view value;  // what follows the name, in lower case ("" for a switch of its own)
  int group;               // switches of one group exclude each other; -1: a group of its own
  Field field;
  int number;        // the value it gives the field (a mode: its StageMode)
  const char* line;  // the settings line it prints; nullptr: none
};

constexpr int kSmart = static_cast<int>(StageMode::kSmart);
constexpr int kForced = static_cast<int>(StageMode::kForced);
constexpr int kDisabled = static_cast<int>(StageMode::kDisabled);

// In table order; the settings lines are printed in this order too (with "da" before the
// text mode switches).
// clang-format off
enum SwitchId {
  kSi, kRl3, kRl4, kRld, kE8s, kE8f, kE8d, kIcs, kIcf, kIcd,
  kM10, kM15, kM20, kM25, kM30, kM35, kM40, kM45, kM50,
  kO4, kO5, kO6, kO7, kO8, kO9, kMt0, kMt1, kDa, kU8, kSwitchCount
};
static_assert(kSwitchCount <= 32);  // a bit each in SwitchSet, as their groups

constexpr std::array<SwitchInfo, kSwitchCount> kSwitchTable{{
    {"SI", "", 0, Field::kQuiet, 0, nullptr},
    {"RL", "3", 1, Field::kRle, 3, "Using RLE threshold=3\n"},
    {"RL", "4", 1, Field::kRle, 4, "Using RLE threshold=4\n"},
    {"RL", "d", 1, Field::kRle, 0, "RLE off\n"},
    {"E8", "s", 2, Field::kE8, kSmart, "Using E8 coding\n"},
    {"E8", "f", 2, Field::kE8, kForced, "Using forced E8 coding\n"},
    {"E8", "d", 2, Field::kE8, kDisabled, "E8 coding off\n"},
    {"IC", "s", 3, Field::kInterleaved, kSmart, "Using interleaved coding\n"},
    {"IC", "f", 3, Field::kInterleaved, kForced, "Using forced interleaved coding\n"},
    {"IC", "d", 3, Field::kInterleaved, kDisabled, "Interleaved coding off\n"},
    {"M:", "10", 4, Field::kMemory, 10, nullptr},
    {"M:", "15", 4, Field::kMemory, 15, nullptr},
    {"M:", "20", 4, Field::kMemory, 20, nullptr},
    {"M:", "25", 4, Field::kMemory, 25, nullptr},
    {"M:", "30", 4, Field::kMemory, 30, nullptr},
    {"M:", "35", 4, Field::kMemory, 35, nullptr},
    {"M:", "40", 4, Field::kMemory, 40, nullptr},
    {"M:", "45", 4, Field::kMemory, 45, nullptr},
    {"M:", "50", 4, Field::kMemory, 50, nullptr},
    {"O", "4", 5, Field::kOrder, 4, "Using order-4 PPM model\n"},
    {"O", "5", 5, Field::kOrder, 5, "Using order-5 PPM model\n"},
    {"O", "6", 5, Field::kOrder, 6, "Using order-6 PPM model\n"},
    {"O", "7", 5, Field::kOrder, 7, "Using order-7 PPM model\n"},
    {"O", "8", 5, Field::kOrder, 8, "Using pseudo order-8 PPM model\n"},
    {"O", "9", 5, Field::kOrder, 9, "Using pseudo order-9 PPM model\n"},
    {"MT", "0", 6, Field::kTextVariant, 0, "Using text mode 0 compression\n"},
    {"MT", "1", 6, Field::kTextVariant, 1, "Using text mode 1 compression\n"},
    {"DA", "", -1, Field::kAnalysis, 0, "File analysis disabled\n"},
    {"U8", "", -1, Field::kLetters, 1, "Using UTF-8 letters as single bytes\n"},
}};
// clang-format on

// Gives the options what the switch sets.
constexpr void give(const SwitchInfo& s, Options& o, BlockOptions& blocks) {
  switch (s.field) {
    case Field::kRle: o.rleThreshold = s.number; break;
    case Field::kE8: o.e8 = static_cast<StageMode>(s.number); break;
    case Field::kInterleaved: o.interleaved = static_cast<StageMode>(s.number); break;
    case Field::kMemory: o.memoryMb = s.number; break;
    case Field::kOrder: o.order = s.number; break;
    case Field::kTextVariant: o.textVariant = s.number; break;
    case Field::kAnalysis: o.analysis = s.number != 0; break;
    case Field::kLetters: blocks.utf8Letters = s.number != 0; break;
    case Field::kQuiet: break;
  }
}

// Whether `value` is the decimal number `number`.
constexpr bool spellsNumber(std::string_view value, int number) {
  int spelled = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return false;
    spelled = spelled * 10 + (c - '0');
  }
  return !value.empty() && spelled == number;
}

// Every switch of the table gives options the library takes, of the format's model; a mode's
// value is its letter (options.h), a number's its decimal digits.
constexpr bool tableAgrees() {
  for (const SwitchInfo& s : kSwitchTable) {
    Options o;
    BlockOptions blocks;
    give(s, o, blocks);
    if (!validOptions(o) || extendedModel(o) || s.group >= 32) return false;
    const bool mode = s.field == Field::kE8 || s.field == Field::kInterleaved;
    if (mode && (s.value.size() != 1 || s.value[0] != letterOf(static_cast<StageMode>(s.number))))
      return false;
    const bool digits = !s.value.empty() && s.value[0] >= '0' && s.value[0] <= '9';
    if (digits && !spellsNumber(s.value, s.number)) return false;
  }
  return true;
}
static_assert(tableAgrees());

constexpr const SwitchInfo& firstOf(Field field) {
  for (const SwitchInfo& s : kSwitchTable)
    if (s.field == field) return s;
  return kSwitchTable[0];
}

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = lowerAscii(c);
  return lower;
}

// Whether `text` (in lower case) is the switch's.
bool spells(const SwitchInfo& s, std::string_view text) {
  return text.size() == s.name.size() + s.value.size() &&
         text.substr(0, s.name.size()) == lowered(s.name) && text.substr(s.name.size()) == s.value;
}

// The switch of the table that sets `field` to `number`; a number that none of them gives (the
// extended model's order or memory) follows the name of the field's switches.
std::string switchOf(Field field, int number) {
  for (const SwitchInfo& s : kSwitchTable)
    if (s.field == field && s.number == number)
      return "-" + std::string(s.name) + std::string(s.value);
  return "-" + std::string(firstOf(field).name) + std::to_string(number);
}

// -Ln: decoding holds at most n MB (of 2^20 bytes); -L0 lifts the limit.
constexpr int kMaxMemoryLimitMb = 1 << 24;
constexpr bool validLimitMb(int limitMb) { return limitMb >= 0 && limitMb <= kMaxMemoryLimitMb; }

// A switch made of a letter and a decimal number, checked as the library checks the option
// (its range quoted in the refusal).
struct NumberSwitch {
  char letter;  // lower case
  int low, high;
  bool (*valid)(int);
};
constexpr NumberSwitch kThreadsSwitch{'t', 0, kMaxThreads, validThreads};
constexpr NumberSwitch kBlockSwitch{'b', 1, kMaxBlockMb, validBlockMb};
constexpr NumberSwitch kLimitSwitch{'l', 0, kMaxMemoryLimitMb, validLimitMb};

// The switch's value, or -1 when `text` is not of its form. A number out of range is refused
// with the switch's range.
int numberSwitch(std::string_view text, const NumberSwitch& s) {
  if (text.size() < 2 || text[0] != s.letter) return -1;
  int value = 0;
  for (char c : text.substr(1)) {
    if (c < '0' || c > '9') return -1;
    value = std::min(value * 10 + (c - '0'), s.high + 1);
  }
  if (!s.valid(value)) {
    const char upper = static_cast<char>(s.letter - 'a' + 'A');
    throw Refusal("Switch out of range: " + std::string(text) + " (-" + upper + "n, n - [" +
                  std::to_string(s.low) + ".." + std::to_string(s.high) + "])");
  }
  return value;
}

// The switches of the extended model: -Ox and -M:x with a number that asks for it (above 9, and
// above 50) and that the library takes. Below: the format's switches, or none; above: no
// switch, refused as unknown as before.
struct ExtendedSwitch {
  Field field = Field::kOrder;
  int value = 0;  // 0: not such a switch
};
ExtendedSwitch extendedSwitch(std::string_view text) {
  for (const Field field : {Field::kOrder, Field::kMemory}) {
    const std::string name = lowered(firstOf(field).name);
    if (text.size() <= name.size() || text.substr(0, name.size()) != name) continue;
    int value = 0;
    for (char c : text.substr(name.size())) {
      if (c < '0' || c > '9') return {};
      value = std::min(value * 10 + (c - '0'), 1 << 20);
    }
    Options o;
    (field == Field::kOrder ? o.order : o.memoryMb) = value;
    if (!extendedModel(o) || !validModel(o)) return {};
    return {field, value};
  }
  return {};
}

constexpr int kDefaultExtendedMb = 1000;  // with -Ox above 9 and no -M:x

constexpr uint32_t bit(int index) { return uint32_t{1} << index; }
constexpr uint32_t groupBit(Field field) { return bit(firstOf(field).group); }

}  // namespace

void SwitchSet::take(std::string_view given, Command command) {
  const std::string text = lowered(given);
  const bool quiet = spells(kSwitchTable[kSi], text);
  const bool decodes = command == Command::kDecode || command == Command::kTest;
  const int threads = numberSwitch(text, kThreadsSwitch);
  const int limit = decodes ? numberSwitch(text, kLimitSwitch) : -1;
  if ((decodes && !quiet && threads < 0 && limit < 0) || (command == Command::kList && !quiet))
    throw Refusal("Compression mode switches are allowed for encoding only");
  if (limit >= 0) {
    if (limitMb_ >= 0) throw Refusal("Duplicate mode definition: ", text);
    limitMb_ = limit;
    return;
  }
  const int block = numberSwitch(text, kBlockSwitch);
  if (threads >= 0 || block >= 0) {
    int& slot = threads >= 0 ? threads_ : blockMb_;
    if (slot >= 0) throw Refusal("Duplicate mode definition: ", text);
    slot = threads >= 0 ? threads : block;
    return;
  }
  // The extended model's switches, in the groups of -Ox and -M:x.
  if (const ExtendedSwitch x = extendedSwitch(text); x.value > 0) {
    if ((groupsTaken_ & groupBit(x.field)) != 0) throw Refusal("Duplicate mode definition: ", text);
    groupsTaken_ |= groupBit(x.field);
    (x.field == Field::kOrder ? extendedOrder_ : extendedMb_) = x.value;
    return;
  }
  int id = 0;
  while (id < kSwitchCount && !spells(kSwitchTable[id], text)) ++id;
  if (id == kSwitchCount) throw Refusal("Unknown switch: ", text);
  const int group = kSwitchTable[id].group;
  if ((given_ & bit(id)) != 0 || (group >= 0 && (groupsTaken_ & bit(group)) != 0))
    throw Refusal("Duplicate mode definition: ", text);
  given_ |= bit(id);
  if (group >= 0) groupsTaken_ |= bit(group);
}

void SwitchSet::apply(Options& options, BlockOptions& blocks, Console& console) const {
  const auto use = [&](int id) {
    if ((given_ & bit(id)) == 0) return;
    const SwitchInfo& s = kSwitchTable[id];
    give(s, options, blocks);
    if (s.line != nullptr) console.inform("%s", s.line);
  };
  for (int id = kRl3; id <= kO9; ++id) use(id);
  if ((given_ & bit(kDa)) != 0) {
    use(kDa);
  } else {
    for (int id = kMt0; id <= kMt1; ++id) use(id);
  }
  // The extended model: without any -M:x its order takes kDefaultExtendedMb.
  if (extendedOrder_ != 0 || extendedMb_ != 0) {
    if (extendedOrder_ != 0) options.order = extendedOrder_;
    if (extendedMb_ != 0)
      options.memoryMb = extendedMb_;
    else if ((groupsTaken_ & groupBit(Field::kMemory)) == 0)
      options.memoryMb = kDefaultExtendedMb;
    console.inform("Using extended order-%d PPM model\n", options.order);
  }
  blocks.containerAsked = threads_ >= 0 || blockMb_ >= 0;
  if (extendedModel(options)) blocks.blockSize = kExtendedBlockSize;
  if (threads_ >= 0) {
    blocks.threads = threadCount(threads_);
    console.inform("Using %d thread%s\n", blocks.threads, blocks.threads == 1 ? "" : "s");
  }
  if (blockMb_ >= 0) {
    blocks.blockSize = static_cast<uint32_t>(blockMb_) << 20;
    console.inform("Using %d Mb blocks\n", blockMb_);
  }
  use(kU8);
}

bool isQuietSwitch(std::string_view arg) {
  return arg.size() > 1 && arg[0] == '-' && spells(kSwitchTable[kSi], lowered(arg.substr(1)));
}

std::string orderSwitch(const StreamSettings& settings) {
  return switchOf(Field::kOrder, settings.orderNumber());
}
std::string memorySwitch(const StreamSettings& settings) {
  return switchOf(Field::kMemory, settings.memoryMb());
}
std::string rleSwitch(const StreamSettings& settings) {
  return switchOf(Field::kRle, settings.rleThreshold);
}
std::string interleavedSwitch(const StreamSettings& settings) {
  return switchOf(Field::kInterleaved, static_cast<int>(modeOf(settings.interleaving)));
}
std::string lettersSwitch() { return switchOf(Field::kLetters, 1); }

}  // namespace tavik
