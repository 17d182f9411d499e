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

int Refuse() {
  errno = ENOSPC;
  return -1;
}

// Refuses the open, or hands it to the next definition of `name` (the C library's, or a
// sanitizer's): openat's form when dirfd is given.
int OpenOrRefuse(const char* name, const int* dirfd, const char* path, int flags, mode_t mode) {
  if (ShouldFail(path, flags)) return Refuse();
  void* next = dlsym(RTLD_NEXT, name);
  if (dirfd != nullptr) return reinterpret_cast<OpenAtFn>(next)(*dirfd, path, flags, mode);
  return reinterpret_cast<OpenFn>(next)(path, flags, mode);
}

}  // namespace

// The mode argument, present only when the flags create a file.
#define NORV_MODE_ARG(flags)                                                            \
  va_list ap;                                                                           \
  va_start(ap, flags);                                                                  \
  const mode_t mode = ((flags) & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(ap, unsigned) : 0; \
  va_end(ap)

extern "C" {

int open(const char* path, int flags, ...) {
  NORV_MODE_ARG(flags);
  return OpenOrRefuse("open", nullptr, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  NORV_MODE_ARG(flags);
  return OpenOrRefuse("open64", nullptr, path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
  NORV_MODE_ARG(flags);
  return OpenOrRefuse("openat", &dirfd, path, flags, mode);
}

}  // extern "C"
