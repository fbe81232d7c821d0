#pragma once
// tvk: the compressor with the command line that users of the common Unix compressors know
// (tvk FILE..., -d, -c, -k, -f, -1..-9, -T, standard input to standard output when no file is
// named), over the library's block container: its files are those of `tavik e - -`, and it
// restores every file tavik writes.

namespace tavik {

// The whole run of tvk; argv[0] chooses the defaults (untvk decompresses, tvkcat decompresses to
// standard output). Returns the exit status: 0 done, 1 an error, 2 a warning (a file skipped).
int runTvk(int argc, const char* const* argv);

}  // namespace tavik
