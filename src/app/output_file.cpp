#include "app/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tavik {

InputAttributes attributesOf(std::FILE* input) {
  InputAttributes attributes;
  struct stat info {};
  if (input == nullptr || fstat(fileno(input), &info) != 0 || !S_ISREG(info.st_mode))
    return attributes;
  attributes.regular = true;
  attributes.mode = info.st_mode;
  attributes.accessed = info.st_atim;
  attributes.modified = info.st_mtim;
  return attributes;
}

OutputFile::~OutputFile() {
  if (watched_.path != nullptr) stopWatching();
  if (descriptor_ >= 0) close(descriptor_);
}

std::unique_ptr<OutputStream> OutputFile::create(const std::string& name) {
  SignalsHeld held;
  auto stream = std::make_unique<OutputStream>(name);
  if (!stream->isOpen()) return stream;
  struct stat info {}, standardOutput {};
  const int fd = fileno(stream->file());
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return stream;
  if (fstat(STDOUT_FILENO, &standardOutput) == 0 && standardOutput.st_dev == info.st_dev &&
      standardOutput.st_ino == info.st_ino)
    return stream;
  descriptor_ = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (descriptor_ < 0) return stream;
  name_ = name;
  watched_ = WatchedFile{name_.c_str(), info.st_dev, info.st_ino};
  watchForRemoval(&watched_);
  return stream;
}

void OutputFile::finished() {
  if (watched_.path == nullptr) return;
  stopWatching();
  watched_ = {};
}

void OutputFile::takeAttributes(const InputAttributes& input, Console& console) {
  if (descriptor_ < 0 || !input.regular) return;
  if (fchmod(descriptor_, input.mode & 0777) != 0)
    console.always("Warning: can't set the permission bits of %s: %s\n", name_.c_str(),
                   std::strerror(errno));
  const timespec times[2] = {input.accessed, input.modified};
  if (futimens(descriptor_, times) != 0)
    console.always("Warning: can't set the times of %s: %s\n", name_.c_str(), std::strerror(errno));
}

}  // namespace tavik
