#pragma once
// The program's inputs and outputs by name: a lone "-" is standard input or standard output.

#include <memory>
#include <string>
#include <string_view>

#include "common/byte_stream.h"

namespace tavik {

inline bool isStandardStream(std::string_view name) { return name == "-"; }

// Opens the input of that name ("-": standard input, read front to back); nullptr when that
// fails.
std::unique_ptr<InputStream> openInput(const std::string& name);

// Opens a compressed input of that name to be decoded, tested or listed; nullptr when that
// fails or when the input is longer than a single stream may be and does not begin a block
// container (the one kind of file without that limit).
std::unique_ptr<InputStream> openCompressedInput(const std::string& name);

// A stream to standard output.
std::unique_ptr<OutputStream> standardOutput();

// Opens /dev/null on each of the descriptors 0 to 2 that is closed, so that no file the
// program opens later takes the place of a standard stream (a closed standard output would
// otherwise let the console's messages into the first file opened).
void openClosedStandardDescriptors();

}  // namespace tavik
