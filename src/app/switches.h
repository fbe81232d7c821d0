#pragma once
// The program's switches and the settings they name, both ways: a command line's switches into
// Options and BlockOptions, with the line the program prints for each, and a compressed file's
// stored settings into the switches that give them (the listing's settings column). Every
// switch is spelled here once, in the table of switches.cpp; its ranges are the library's.

#include <cstdint>
#include <string>
#include <string_view>

#include "app/console.h"
#include "codec/options.h"
#include "container/run.h"
#include "format/stream_settings.h"

namespace tavik {

enum class Command { kEncode, kDecode, kTest, kList };

// What the switches of one command line ask for, taken one at a time.
class SwitchSet {
 public:
  // Takes one switch, `text` being what follows its "-" (in any case), or refuses it with the
  // program's message (a Refusal): a switch that is unknown, out of range, given twice or
  // beside another of its group, or that `command` takes not.
  void take(std::string_view text, Command command);

  // Sets the options of the switches taken and prints their settings lines: the format's
  // switches in table order whatever the order of the command line ("-DA" in place of the text
  // mode's), the extended model's, then threads, blocks and letters.
  void apply(Options& options, BlockOptions& blocks, Console& console) const;

  int threads() const { return threads_; }  // -Tn, -1 when not given
  int limitMb() const { return limitMb_; }  // -Ln, -1 when not given

 private:
  uint32_t given_ = 0;        // a bit for each switch of the table
  uint32_t groupsTaken_ = 0;  // and for each group of them
  int threads_ = -1;
  int blockMb_ = -1;
  int limitMb_ = -1;
  int extendedOrder_ = 0;  // -Ox above 9, 0 when not given
  int extendedMb_ = 0;     // -M:x above 50, 0 when not given
};

// Whether an argument is the quiet switch, which the program takes wherever it stands.
bool isQuietSwitch(std::string_view arg);

// The switches that give stored settings, as the usage text spells them: -O5 (the extended
// model's order too: -O16), -M:20, -RL3 (-RLd: no run coding), -ICs; -U8 for blocks coded as
// their UTF-8 letters' single bytes.
std::string orderSwitch(const StreamSettings& settings);
std::string memorySwitch(const StreamSettings& settings);
std::string rleSwitch(const StreamSettings& settings);
std::string interleavedSwitch(const StreamSettings& settings);
std::string lettersSwitch();

}  // namespace tavik
