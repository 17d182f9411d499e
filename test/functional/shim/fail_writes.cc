// A library preloaded into norvd by tests to play a full disk. While the file named by the
// environment variable NORV_FAIL_WRITES_FLAG exists, every open that creates a file whose path
// starts with the text held in that file fails with ENOSPC. Nothing else changes.
#undef _FORTIFY_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

using OpenFn = int (*)(const char*, int, ...);
using OpenAtFn = int (*)(int, const char*, int, ...);

bool ShouldFail(const char* path, int flags) {
  if ((flags & O_CREAT) == 0 || path == nullptr) return false;
  const char* flag = std::getenv("NORV_FAIL_WRITES_FLAG");
  if (flag == nullptr) return false;
  // Raw system calls: open itself is what this library replaces.
  const int fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, flag, O_RDONLY | O_CLOEXEC));
  if (fd < 0) return false;
  char prefix[4096];
  const ssize_t n = syscall(SYS_read, fd, prefix, sizeof prefix - 1);
  syscall(SYS_close, fd);
  if (n <= 0) return false;
  return std::strncmp(path, prefix, static_cast<size_t>(n)) == 0;
}

mode_t ModeArg(int flags, va_list ap) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(ap, unsigned)) : 0;
}

int Refuse() {
  errno = ENOSPC;
  return -1;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = ModeArg(flags, ap);
  va_end(ap);
  if (ShouldFail(path, flags)) return Refuse();
  static const auto real = reinterpret_cast<OpenFn>(dlsym(RTLD_NEXT, "open"));
  return real(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = ModeArg(flags, ap);
  va_end(ap);
  if (ShouldFail(path, flags)) return Refuse();
  static const auto real = reinterpret_cast<OpenFn>(dlsym(RTLD_NEXT, "open64"));
  return real(path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = ModeArg(flags, ap);
  va_end(ap);
  if (ShouldFail(path, flags)) return Refuse();
  static const auto real = reinterpret_cast<OpenAtFn>(dlsym(RTLD_NEXT, "openat"));
  return real(dirfd, path, flags, mode);
}

}  // extern "C"
