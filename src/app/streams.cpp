/*
 * Maps names to byte streams, with "-" going through callbacks over C stdio's stdin and stdout,
 * and fills closed standard descriptors, which has to happen before other files are opened.
 */
#include "app/streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "container/run.h"

namespace tavik {

namespace {

ptrdiff_t readStdin(void*, void* buffer, size_t size) {
  const size_t got = std::fread(buffer, 1, size, stdin);
  // Bytes read before an error are still returned; -1 comes only when nothing was read, so 0 means
  // end of data.
  return got == 0 && std::ferror(stdin) ? -1 : static_cast<ptrdiff_t>(got);
}

int writeStdout(void*, const void* data, size_t size) {
  return std::fwrite(data, 1, size, stdout) == size ? 0 : 1;
}

}  // namespace

std::unique_ptr<InputStream> openInput(const std::string& name) {
  if (isStandardStream(name)) return std::make_unique<InputStream>(readStdin, nullptr);
  auto input = std::make_unique<InputStream>(name);
  if (!input->isOpen()) return nullptr;
  return input;
}

std::unique_ptr<InputStream> openCompressedInput(const std::string& name) {
  std::unique_ptr<InputStream> input = openInput(name);
  // The length is tested first, so an input within the limit is never probed for a container.
  if (input != nullptr && input->length() > kMaxInputLength && !isBlockContainer(*input))
    return nullptr;
  return input;
}

std::unique_ptr<OutputStream> standardOutput() {
  return std::make_unique<OutputStream>(writeStdout, nullptr);
}

void openClosedStandardDescriptors() {
  // Ascending order matters: with 0 and 1 closed, 0 is filled first, so the open for 1 gets 1.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open() takes the lowest free descriptor, which is this one.
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) close(opened);
  }
}

}  // namespace tavik
