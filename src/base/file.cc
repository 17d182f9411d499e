/*
 * Wraps POSIX file calls and reports their failures as errors that carry the operation, the path
 * and the system's reason. Writes of whole files end in WriteOpened, which writes, flushes and
 * closes. Whole-file reads end in ReadToEndAndClose, and those with a size bound first pass
 * through OpenForReading, which looks at what was opened. InputFile, OpenDir and FileLock each own
 * a descriptor and hold -1 once moved from, so that it is closed only once. Where a close comes
 * before the error is built, errno is copied first, since close can overwrite it.
 */
#include "base/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include "base/strings.h"

namespace norv {
namespace {

// Takes the error number as a value, so later calls cannot change it. Only ENOENT gives the error
// a kind, kNotFound, which callers can test for.
Error ErrnoError(std::string_view op, std::string_view path, int err) {
  std::string text = fmt::format("{} {}: {}", op, path, std::strerror(err));
  // strerror capitalises; errors here are lower case.
  size_t at = text.size() - std::strlen(std::strerror(err));
  // The reason is the end of text, so at is its first letter: "No such file" becomes "no such
  // file" and the path keeps its case. An empty reason would put at one past the end, hence the
  // test.
  if (at < text.size()) text[at] = AsciiLower(text[at]);
  return Error(std::move(text), err == ENOENT ? &kNotFound : nullptr);
}

Status WriteAll(int fd, std::string_view data, const std::string& path) {
  // write may take only part of the data, so the loop drops what was taken and goes on with the
  // rest. Empty data succeeds without a write.
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return ErrnoError("write", path, errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Ok();
}

// Takes over fd and closes it whatever happens. The first failure is the one reported: the flush
// is tried only after a full write, and a close error counts only if nothing failed before.
Status WriteOpened(int fd, std::string_view data, const std::string& path) {
  Status s = WriteAll(fd, data, path);
  if (s.ok() && ::fsync(fd) != 0) s = ErrnoError("sync", path, errno);
  if (::close(fd) != 0 && s.ok()) s = ErrnoError("close", path, errno);
  return s;
}

// Opens path read-only without waiting: O_NONBLOCK makes the open of a FIFO that has no writer
// return at once, and fstat on the descriptor (not on the name, which could be swapped in between)
// tells what was opened. A regular file or a directory is returned in blocking mode again with its
// size; anything else is closed and refused.
struct OpenedFile {
  // Owned by whoever receives the struct, which has no destructor to close it.
  int fd;
  bool regular;  // else a directory
  off_t size;
};
Result<OpenedFile> OpenForReading(const std::string& path) {
  // O_NOCTTY keeps a terminal named by path from becoming the program's controlling terminal.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return ErrnoError("open", path, errno);
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return ErrnoError("stat", path, err);
  }
  // Directories are let through so that the later read fails with the system's own "is a
  // directory".
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    ::close(fd);
    return Error(fmt::format("open {}: not a regular file", path));
  }
  int flags = ::fcntl(fd, F_GETFL);
  // Only O_NONBLOCK is cleared; the other status flags are put back as they were read.
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    int err = errno;
    ::close(fd);
    return ErrnoError("open", path, err);
  }
  return OpenedFile{fd, S_ISREG(st.st_mode), st.st_size};
}

// Gives "a" for "a/b", "." for a bare name and "/" for "/x". A final slash only drops off: "a/b/"
// gives "a/b".
std::string DirName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

namespace {

// Reads fd to its end into *out and closes it. At most max_bytes + 1 bytes are read: one byte past
// the bound sets *over and stops.
Status ReadToEndAndClose(int fd, const std::string& path, size_t max_bytes, std::string* out,
                         bool* over) {
  char buf[65536];
  *over = false;
  for (;;) {
    // Cannot wrap: out starts empty and the loop ends as soon as it passes max_bytes. With a bound
    // of 5, the first read asks for 6 bytes; if it gets 5, the next asks for 1, which tells a file
    // of exactly 5 bytes from a longer one.
    size_t room = max_bytes - out->size();
    size_t want = room < sizeof buf ? room + 1 : sizeof buf;
    ssize_t n = ::read(fd, buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return ErrnoError("read", path, err);
    }
    if (n == 0) break;
    out->append(buf, static_cast<size_t>(n));
    if (out->size() > max_bytes) {
      *over = true;
      break;
    }
  }
  ::close(fd);
  return Ok();
}

}  // namespace

Result<std::string> ReadFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ErrnoError("open", path, errno);
  std::string out;
  bool over = false;
  // No string can reach this bound, so over needs no look afterwards.
  NORV_RETURN_IF_ERROR(ReadToEndAndClose(fd, path, SIZE_MAX - 1, &out, &over));
  return out;
}

Result<std::string> ReadRegularFile(const std::string& path, size_t max_bytes) {
  NORV_ASSIGN_OR_RETURN(auto opened, OpenForReading(path));
  auto too_large = [&] {
    return Error(fmt::format("read {}: file is larger than {} bytes", path, max_bytes));
  };
  // Refuses by size before anything is read. A directory skips this test, as its size says nothing
  // about readable content and its read error is the one wanted.
  if (opened.regular && static_cast<uintmax_t>(opened.size) > max_bytes) {
    ::close(opened.fd);
    return too_large();
  }
  // The size can change after fstat: the read itself stops one byte past the bound.
  std::string out;
  bool over = false;
  NORV_RETURN_IF_ERROR(ReadToEndAndClose(opened.fd, path, max_bytes, &out, &over));
  if (over) return too_large();
  return out;
}

Result<InputFile> InputFile::OpenRegular(const std::string& path) {
  NORV_ASSIGN_OR_RETURN(auto opened, OpenForReading(path));
  return InputFile(opened.fd, path);
}

Result<InputFile> InputFile::Open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ErrnoError("open", path, errno);
  return InputFile(fd, path);
}

InputFile::InputFile(InputFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  // Without this test, moving an object to itself would close the file it is meant to keep.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

// A short read is a normal result, so callers loop until they get 0. Only a read interrupted by a
// signal is repeated here.
Result<size_t> InputFile::Read(std::span<char> buf) {
  for (;;) {
    ssize_t n = ::read(fd_, buf.data(), buf.size());
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return ErrnoError("read", path_, errno);
  }
}

Status WriteFile(const std::string& path, std::string_view data, unsigned mode) {
  // mode matters only when the file is created, and the umask narrows it; an existing file keeps
  // its permission bits.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return ErrnoError("open", path, errno);
  return WriteOpened(fd, data, path);
}

Status CreateFileExclusive(const std::string& path, std::string_view data, unsigned mode) {
  // O_EXCL makes the test and the creation one step, so of two callers racing for the same path
  // only one succeeds.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return ErrnoError("open", path, errno);
  // The umask may have narrowed the bits; key files must be exactly what was asked.
  if (::fchmod(fd, mode) != 0) {
    int err = errno;
    ::close(fd);
    return ErrnoError("chmod", path, err);
  }
  return WriteOpened(fd, data, path);
}

Status WriteFileAtomic(const std::string& path, std::string_view data, unsigned mode,
                       std::string_view temp_suffix) {
  // The temporary file is in the same directory because rename cannot move a file between file
  // systems.
  std::string tmp = path + std::string(temp_suffix);
  // WriteFile has flushed the content before the rename, so path does not come to name data that a
  // crash could still lose.
  NORV_RETURN_IF_ERROR(WriteFile(tmp, data, mode));
  if (::rename(tmp.c_str(), path.c_str()) != 0) return ErrnoError("rename", tmp, errno);
  std::string dir = DirName(path);
  // The rename is a change to the directory, which has to be flushed itself. An error from here on
  // means that path already has the new content but may not keep it after a crash.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return ErrnoError("open", dir, errno);
  Status s = Ok();
  if (::fsync(dfd) != 0) s = ErrnoError("sync", dir, errno);
  ::close(dfd);
  return s;
}

Status MkdirAll(const std::string& path, unsigned mode) {
  if (path.empty()) return Error("mkdir: empty path");
  struct stat st;
  // stat follows symbolic links, so a link to a directory counts as an existing one.
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Ok();
    return Error(fmt::format("mkdir {}: not a directory", path));
  }
  std::string parent = DirName(path);
  // Makes the parents first: "a/b/c" leads to a, then a/b, then a/b/c. The recursion ends at an
  // existing directory, at "." or at "/".
  if (parent != path && parent != "." && parent != "/") {
    NORV_RETURN_IF_ERROR(MkdirAll(parent, mode));
  }
  // EEXIST is accepted because another process may create the directory after the stat above. It
  // also covers a path with a final slash, whose directory the recursion has just made.
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return ErrnoError("mkdir", path, errno);
  return Ok();
}

Result<std::vector<DirEntry>> ListDir(const std::string& path) {
  DIR* d = ::opendir(path.c_str());
  if (d == nullptr) return ErrnoError("open", path, errno);
  std::vector<DirEntry> out;
  while (struct dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    bool is_dir = e->d_type == DT_DIR;
    // Some file systems do not give the type, and a link has to be followed to learn what it leads
    // to. If stat fails, as for a dangling link, the entry is listed as not a directory.
    if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
      struct stat st;
      is_dir = ::stat((path + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    out.push_back({std::move(name), is_dir});
  }
  ::closedir(d);
  return out;
}

bool PathExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

Status RemoveFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return ErrnoError("remove", path, errno);
  return Ok();
}

Status RenameFile(const std::string& from, const std::string& to) {
  // The new name is sure to survive a crash only after the directory is flushed, for which
  // OpenDir::Sync can be used.
  if (::rename(from.c_str(), to.c_str()) != 0) return ErrnoError("rename", from, errno);
  return Ok();
}

Result<OpenDir> OpenDir::Open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return ErrnoError("open", path, errno);
  return OpenDir(fd, path);
}

OpenDir::OpenDir(OpenDir&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
  other.fd_ = -1;
}

OpenDir::~OpenDir() {
  if (fd_ >= 0) ::close(fd_);
}

Status OpenDir::Sync() const {
  if (::fsync(fd_) != 0) return ErrnoError("sync", path_, errno);
  return Ok();
}

// An empty a gives b without a slash in front. Each leading "./" is dropped, so "./data" and
// "miner.key" give "data/miner.key", but a result of just "./" stays, so that it does not become
// empty.
std::string JoinPath(std::string_view a, std::string_view b) {
  std::string out(a);
  if (out.empty()) {
    out = std::string(b);
  } else {
    if (out.back() != '/') out.push_back('/');
    out.append(b);
  }
  while (out.size() > 2 && out.compare(0, 2, "./") == 0) out.erase(0, 2);
  return out;
}

Result<FileLock> FileLock::Take(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return ErrnoError("open", path, errno);
  // flock ties the lock to this one open of the file, so a second Take on the same path fails even
  // within the same process while the first is held.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) {
      return Error(fmt::format("lock {}: held by another process", path), &kLockHeld);
    }
    return ErrnoError("lock", path, err);
  }
  return FileLock(fd);
}

FileLock::~FileLock() {
  // The lock goes with the descriptor. The lock file stays on disk, and the next Take opens it
  // again.
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace norv
