#include "app/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace tavik {

namespace {

bool sameInode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The name the output ends under: a symbolic link's final target (the link stays a link), or
// the name itself. Empty for a link that points nowhere.
std::string finalTarget(const std::string& name) {
  struct stat info {};
  if (lstat(name.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return name;
  char resolved[PATH_MAX];
  if (realpath(name.c_str(), resolved) == nullptr) return {};
  return resolved;
}

// ".NAME.XXXXXX" beside the target, as mkstemp wants it.
std::string temporaryTemplate(const std::string& target) {
  const size_t slash = target.rfind('/');
  const std::string directory = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  return directory + "." + base + ".XXXXXX";
}

}  // namespace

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

bool isStandardOutput(const std::string& name) {
  struct stat named {};
  struct stat standard {};
  if (stat(name.c_str(), &named) != 0 || fstat(STDOUT_FILENO, &standard) != 0) return false;
  // A device that keeps nothing (/dev/null) mixes nothing either.
  if (S_ISCHR(standard.st_mode) && !isatty(STDOUT_FILENO)) return false;
  return sameInode(named, standard);
}

OutputFile::~OutputFile() {
  if (!committed_) discard();
  if (descriptor_ >= 0) close(descriptor_);
}

std::unique_ptr<OutputStream> OutputFile::create(const std::string& name) {
  SignalsHeld held;
  struct stat info {};
  const bool exists = stat(name.c_str(), &info) == 0;
  target_ = finalTarget(name);
  // In place: the standard output, whatever is no regular file, and a link to nowhere.
  if (isStandardOutput(name) || (exists && !S_ISREG(info.st_mode)) || target_.empty())
    return std::make_unique<OutputStream>(name);
  // A file that this process may not write is not replaced either.
  if (exists && access(target_.c_str(), W_OK) != 0)
    return std::make_unique<OutputStream>(FileHandle{});

  std::string temporary = temporaryTemplate(target_);
  const int fd = mkostemp(temporary.data(), O_CLOEXEC);
  std::unique_ptr<OutputStream> stream;
  if (fd >= 0) {
    // The new file's permission bits: the target's, or those a new file would get.
    mode_t mode = exists ? info.st_mode & 07777 : 0;
    if (!exists) {
      const mode_t mask = umask(0);
      umask(mask);
      mode = 0666 & ~mask;
    }
    fchmod(fd, mode);
    FileHandle file(fdopen(fd, "wb"));
    if (!file) {
      close(fd);
      unlink(temporary.c_str());
      return std::make_unique<OutputStream>(FileHandle{});
    }
    written_ = temporary;
    stream = std::make_unique<OutputStream>(std::move(file));
  } else {
    // No file can be made beside the target: today's way, in place.
    written_ = target_;
    stream = std::make_unique<OutputStream>(target_);
    if (!stream->isOpen()) return stream;
  }
  struct stat created {};
  if (fstat(fileno(stream->file()), &created) != 0 || !S_ISREG(created.st_mode)) return stream;
  descriptor_ = fcntl(fileno(stream->file()), F_DUPFD_CLOEXEC, 0);
  regular_ = true;
  watched_ = WatchedFile{written_.c_str(), created.st_dev, created.st_ino};
  watchForRemoval(&watched_);
  return stream;
}

bool OutputFile::commit(const InputAttributes& input, Console& console) {
  if (!regular_) {
    committed_ = true;
    return true;
  }
  if (input.regular) {
    if (fchmod(descriptor_, input.mode & 0777) != 0)
      console.always("Warning: can't set the permission bits of %s: %s\n", target_.c_str(),
                     std::strerror(errno));
    const timespec times[2] = {input.accessed, input.modified};
    if (futimens(descriptor_, times) != 0)
      console.always("Warning: can't set the times of %s: %s\n", target_.c_str(),
                     std::strerror(errno));
  }
  if (written_ != target_) {
    // The new bytes reach the storage before they take the old file's place.
    if (fsync(descriptor_) != 0) return false;
    SignalsHeld held;
    if (rename(written_.c_str(), target_.c_str()) != 0) return false;
  }
  stopWatching();
  committed_ = true;
  return true;
}

void OutputFile::discard() {
  if (!regular_) return;
  SignalsHeld held;
  stopWatching();
  struct stat info {};
  // Only the file this run made: the name may have been taken by another since.
  if (lstat(written_.c_str(), &info) == 0 && info.st_dev == watched_.device &&
      info.st_ino == watched_.inode)
    unlink(written_.c_str());
  regular_ = false;
}

}  // namespace tavik
