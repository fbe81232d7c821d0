/*
 * Keeps the usage and help wording in two tables of string literals and writes them to the
 * console. The usage text is the first part of the help, so a change to it shows in both. Output
 * goes through Console::always, so quiet mode does not silence it, and after a failed write the
 * remaining lines are dropped.
 */
#include "app/help.h"

namespace tavik {

namespace {

// Entries carry their own line feeds, as the printing loop adds none; a double one leaves a blank
// line. The ranges are only text: changing one here changes no check.
constexpr const char* kUsage[] = {
    "Usage:\n",
    "  TAVIK <e|d> [switches] <infile> <outfile>\n\n",
    "Switches (for encoding only):\n",
    "  -Ox       set PPM order to x, x - [4..9], default: 5\n",
    "  -M:x\t    use x Mb of memory, x - [10..50 with step 5], default: 20\n",
    "  -MTx      text compression, mode x - [0,1], default: 0\n",
    "  -DA       disable file analysis (overrides -MTx and -E8x switches)\n\n",
    "  -RLx      RLE threshold,      x - [3,4,d (RLE disabled)], default: 4\n",
    "  -ICx      interleaved coding, x - [s(mart),f(orced),d(isabled)], default: s\n",
    "  -E8x      'e8' transform,     x - [s(mart),f(orced),d(isabled)], default: s\n",
    "  -SI       suppress all information excepting error and warning messages\n",
    "  -Tn       use n threads (also to decode), n - [0 (one per processor)..64], default: 1;\n",
    "            memory: n models; the output is written in blocks\n",
    "  -Bn       write blocks of n Mb, n - [1..256], default: 4\n",
    "  -         as <infile> or <outfile>: standard input or output (written in blocks)\n",
    "  -U8       code the letters of UTF-8 text as single bytes (written in blocks)\n",
};

// The help goes on after the usage text with what came later. (The usage text itself stays as
// it is: refused command lines print it, and their output does not change.)
constexpr const char* kHelpAfterUsage[] = {
    "  -Ln       d, t: decode with at most n Mb of memory, n - [0 (no limit)..], default: a\n",
    "            quarter of the physical memory (fewer threads, or a refusal, where it is less)\n",
    "  -Ox       x - [10..64]: the extended model of order x (with -M:1000 unless -M:x is given)\n",
    "  -M:x      x - [51..4096]: the extended model with x Mb; both: written in 64 Mb blocks\n",
    "\n",
    "  TAVIK t [-SI] [-Tn] <file>...  test compressed files: decode in memory, write nothing\n",
    "  TAVIK l [-SI] <file>...        list compressed files: blocks, sizes, ratio, settings\n",
    "  TAVIK --help             print this help\n",
    "  TAVIK --version          print the program's name and version\n",
    "\n",
    "Switches come before the file names; a file name that begins with - is written ./-name.\n",
    "An existing output file is replaced when the run has finished well, and kept otherwise.\n",
    "The output gets the input's permission bits and times. To salvage a damaged file, restore\n",
    "it to standard output: TAVIK d damaged.tk - > part\n",
    "Exit status: 0 done, 1 refused or failed (a damaged file, a CRC mismatch).\n",
    "More in the manual: man tavik\n",
};

}  // namespace

void printUsage(Console& console) {
  // Passed as an argument, not as the format, so a percent sign added to a table would print
  // literally.
  for (const char* line : kUsage) console.always("%s", line);
}

// The match is exact and case-sensitive: "--help" matches, "--Help" does not. True means the
// command was recognized, not that the text reached the console.
bool printHelpOrVersion(std::string_view command, Console& console) {
  if (command == "--help") {
    // The usage text goes first because the second table opens with more switch lines, which
    // continue its list without a heading.
    printUsage(console);
    for (const char* line : kHelpAfterUsage) console.always("%s", line);
    return true;
  }
  if (command == "--version") {
    console.always("tavik %s\n", TAVIK_VERSION_STRING);
    return true;
  }
  return false;
}

}  // namespace tavik
