// Whole-file reads and writes. Every error is an Error whose text names the operation and path
// ("open data/state.json: no such file or directory"); a missing file carries kind kNotFound.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace norv {

Result<std::string> ReadFile(const std::string& path);

// Reads a file that must be a regular one, of at most max_bytes: for files named by a user or a
// configuration (key files), where a FIFO must not hold the program up and a huge file must not be
// read whole. The open never waits: a FIFO, a device or a socket is refused with
// "open PATH: not a regular file"; a directory fails as with ReadFile ("read PATH: is a
// directory"); a file larger than max_bytes with "read PATH: file is larger than N bytes", without
// reading more than max_bytes + 1 of it.
Result<std::string> ReadRegularFile(const std::string& path, size_t max_bytes);

// A file opened for reading in pieces, so that files larger than memory can be streamed. Closed
// when destroyed; move-only. Errors read like ReadFile's ("open PATH: ...", "read PATH: ...").
class InputFile {
 public:
  static Result<InputFile> Open(const std::string& path);

  // As Open, but refuses without waiting what is neither a regular file nor a directory (a FIFO
  // would hold open() and every read until a writer came): "open PATH: not a regular file". A
  // directory opens, and its first Read fails with "read PATH: is a directory", as with Open.
  static Result<InputFile> OpenRegular(const std::string& path);

  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&& other) noexcept;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  // Reads up to buf.size() bytes into buf and returns how many; 0 only at the end of the file.
  Result<size_t> Read(std::span<char> buf);

 private:
  InputFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

  int fd_ = -1;
  std::string path_;
};

// Writes data to path in place (created or truncated, with the given permission bits for a new
// file), then flushes it to stable storage.
Status WriteFile(const std::string& path, std::string_view data, unsigned mode);

// Creates path exclusively: fails when it already exists. For key files, which are never
// replaced silently.
Status CreateFileExclusive(const std::string& path, std::string_view data, unsigned mode);

// Writes data whole to path + suffix, fsyncs it, renames it over path and fsyncs the directory,
// so that path holds either its old content or the new one, never a torn mix.
Status WriteFileAtomic(const std::string& path, std::string_view data, unsigned mode,
                       std::string_view temp_suffix = ".tmp");

// Creates the directory and its parents with the permission bits; an existing directory is fine.
Status MkdirAll(const std::string& path, unsigned mode);

// Names of the entries of a directory (not "." or ".."), each with whether it is a directory.
struct DirEntry {
  std::string name;
  bool is_dir;
};
Result<std::vector<DirEntry>> ListDir(const std::string& path);

// True when the path's status can be queried.
bool PathExists(const std::string& path);

Status RemoveFile(const std::string& path);

// Renames from over to, replacing any file of that name.
Status RenameFile(const std::string& from, const std::string& to);

// A directory held open, so that renames and removals in it can be made durable later without
// opening anything (an open fails once descriptors run out).
class OpenDir {
 public:
  static Result<OpenDir> Open(const std::string& path);
  OpenDir(OpenDir&& other) noexcept;
  OpenDir& operator=(OpenDir&& other) = delete;
  ~OpenDir();
  // Flushes the directory's entries to stable storage.
  Status Sync() const;

 private:
  OpenDir(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::string path_;
};

inline constexpr ErrorKind kLockHeld{"lock held"};

// An advisory lock on a file (flock), held until the object is destroyed: the way a program keeps
// a second copy of itself off a directory it writes. Move-only.
class FileLock {
 public:
  // Creates the file (0644) when missing and locks it without waiting. When another process holds
  // the lock, the error has kind kLockHeld.
  static Result<FileLock> Take(const std::string& path);
  FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileLock& operator=(FileLock&& other) = delete;
  ~FileLock();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_;
};

// Joins two path parts with "/", dropping a leading "./" of the result as path cleaning does.
std::string JoinPath(std::string_view a, std::string_view b);

}  // namespace norv
