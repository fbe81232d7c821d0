#pragma once
// The list command, "l": what each compressed file holds, found from its structure: its kind,
// blocks (and how many are stored), compressed and original sizes, ratio, bits per byte and
// the settings it was made with, one line per compressed file of a concatenation.

#include <span>
#include <string>

#include "app/console.h"

namespace tavik {

// Lists the named files ("-": standard input) in a table, with a total line when it has more
// than one line, and names every file that cannot be opened or read to its end on a line of its
// own (also with -SI, which silences the table). Returns the exit status: 0 when every file was
// listed, else 1.
int runList(std::span<const std::string> names, Console& console);

}  // namespace tavik
