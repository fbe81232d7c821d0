#include "app/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "app/refusal.h"

namespace tavik {

namespace {

bool sameInode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The name the output ends under: where a chain of symbolic links ends (the links stay links),
// whether a file is there or not (a link that points nowhere: the name it points to), or the
// name itself. Empty for a loop of links or a link that cannot be read.
std::string finalTarget(const std::string& name) {
  std::string path = name;
  for (int links = 0; links < 40; ++links) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    std::string link(PATH_MAX, '\0');
    const ssize_t length = readlink(path.c_str(), link.data(), link.size());
    if (length <= 0 || static_cast<size_t>(length) >= link.size()) return {};
    link.resize(static_cast<size_t>(length));
    const size_t slash = path.rfind('/');
    path = link[0] == '/' || slash == std::string::npos ? link : path.substr(0, slash + 1) + link;
  }
  return {};
}

// ".NAME.XXXXXX" beside the target, as mkstemp wants it. A name too long for that keeps as much
// of its front as fits the directory's longest name (never a part of a UTF-8 character).
std::string temporaryTemplate(const std::string& target) {
  const size_t slash = target.rfind('/');
  const std::string directory = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  const long longest = pathconf(directory.empty() ? "." : directory.c_str(), _PC_NAME_MAX);
  const size_t room = static_cast<size_t>(longest > 0 ? longest : NAME_MAX) - 8;
  if (base.size() > room) {
    size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) --cut;
    base.resize(cut);
  }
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
  // In place: the standard output, and whatever is no regular file.
  if (isStandardOutput(name) || (exists && !S_ISREG(info.st_mode)))
    return std::make_unique<OutputStream>(name);
  target_ = finalTarget(name);
  // A loop of links, and a file that this process may not write, are not written either.
  if (target_.empty() || (exists && access(target_.c_str(), W_OK) != 0))
    return std::make_unique<OutputStream>(FileHandle{});

  std::string temporary = temporaryTemplate(target_);
  int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd >= 0) {
    // The new file's permission bits: the target's (never its set-id bits), or those a new file
    // would get.
    mode_t mode = info.st_mode & 0777;
    if (!exists) {
      const mode_t mask = umask(0);
      umask(mask);
      mode = 0666 & ~mask;
    }
    fchmod(fd, mode);
    written_ = temporary;
  } else if (exists) {
    // Written in place, the old file would be lost to a run that does not finish well.
    throw Refusal("Can't replace file: " + name + " (no temporary file can be made beside it: " +
                  std::strerror(errno) + "); it is kept as it was");
  } else {
    // A new file, the run's own from the start (a file that appears meanwhile is not taken).
    fd = open(target_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return std::make_unique<OutputStream>(FileHandle{});
    written_ = target_;
  }
  FileHandle file(fdopen(fd, "wb"));
  if (!file) {
    close(fd);
    unlink(written_.c_str());
    return std::make_unique<OutputStream>(FileHandle{});
  }
  auto stream = std::make_unique<OutputStream>(std::move(file));
  struct stat created {};
  if (fstat(fileno(stream->file()), &created) != 0) return stream;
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

bool OutputFile::discard() {
  if (!regular_) return false;
  SignalsHeld held;
  stopWatching();
  struct stat info {};
  // Only the file this run made: the name may have been taken by another since.
  if (lstat(written_.c_str(), &info) == 0 && info.st_dev == watched_.device &&
      info.st_ino == watched_.inode && unlink(written_.c_str()) != 0)
    return false;
  regular_ = false;
  return true;
}

}  // namespace tavik
