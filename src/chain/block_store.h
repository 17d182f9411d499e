// The data directory's files: one file per main-chain block (blocks/<height>.json), written
// whole under a temporary name and renamed into place, and the state file (state.json), derived
// from the blocks and written by the state writer. Loading the blocks, writing the files of a
// change to the main chain, block files written ahead of their change, and the test seam that
// makes file operations fail.
//
// Invariants: the blocks directory holds one contiguous chain from genesis at every moment (a
// change's new files are whole and synced before any old one goes; the old chain's files are
// written back when a switch fails half-way); a temporary file is either renamed into place by
// the change that wrote it or removed (at the latest when the directory is next loaded).
// Thread-safety: any thread. WriteChange and the state's writes are called by one change at a
// time (the chain's exclusive lock); loading and the early files need no lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "base/thread_annotations.h"
#include "chain/rules.h"
#include "chain/state.h"
#include "chain/state_writer.h"

namespace norv::chain {

// Path helpers of the data directory.
std::string statePath(const std::string& datadir);
std::string blocksDir(const std::string& datadir);
std::string blockPath(const std::string& datadir, uint64_t height);

// Consulted before every file operation of a change with the operation ("write", "remove",
// "rename" or "sync") and the path; an error makes it fail.
using FileFault = std::function<Status(std::string_view op, const std::string& path)>;

// A block's file written and synced ahead of its change, under a temporary name of its own (two
// blocks of one height may be on their way at once); the change renames it into place. The file
// is removed when this goes, unless a change took it.
class EarlyBlockFile {
 public:
  EarlyBlockFile() = default;
  EarlyBlockFile(const core::Block* block, std::string path)
      : block_(block), path_(std::move(path)) {}
  EarlyBlockFile(EarlyBlockFile&& o) noexcept
      : block_(std::exchange(o.block_, nullptr)), path_(std::exchange(o.path_, {})) {}
  EarlyBlockFile& operator=(EarlyBlockFile&& o) noexcept {
    std::swap(block_, o.block_);
    std::swap(path_, o.path_);
    return *this;
  }
  ~EarlyBlockFile();
  // The temporary file holding b's file, or nullptr.
  const std::string* For(const core::Block& b) const {
    return block_ == &b && !path_.empty() ? &path_ : nullptr;
  }
  // The file was renamed into place.
  void Taken() { path_.clear(); }

 private:
  const core::Block* block_ = nullptr;
  std::string path_;
};

// The kind of a read's error when a block file holds the block the chain names, but not as the
// chain holds it: edited or damaged on disk.
inline constexpr ErrorKind kBlockFileDamaged{"block file damaged"};

class BlockStore {
 public:
  explicit BlockStore(std::string datadir) : datadir_(std::move(datadir)) {}

  // The stored blocks in height order (none when the directory has no blocks), read and decoded
  // on all cores; removes the temporary files a crash left. Errors: a file that cannot be read or
  // decoded (the first in height order), a block without a hash, a gap in the heights.
  Result<std::vector<BlockPtr>> LoadAll() const;
  // The block files' names in height order (removing the temporary files a crash left), and the
  // blocks of names[first .. first + count) read and decoded on all cores; errors as LoadAll's, the
  // index of a block being its height.
  Result<std::vector<std::string>> BlockFiles() const;
  Result<std::vector<BlockPtr>> LoadFiles(std::span<const std::string> names, size_t first) const;
  // The main-chain block whose header the chain holds (`header`: an old block kept without its
  // transactions), read from its file through a bounded cache of the blocks read last, and checked
  // against that header: every header field equal, and the Merkle root over the transactions read
  // equal to the header's, so a file edited on disk is never believed. Thread-safe: needs no chain
  // lock. Errors: the file's, "block file <path> does not hold block <hash>" (another block), or
  // "block file <path> is damaged: <what>" (the header's block with other transactions).
  Result<BlockPtr> Read(const core::Block& header) const EXCLUDES(cache_mu_);
  // The blocks kept decoded by Read.
  static constexpr size_t kCachedBlocks = 64;
  // Writes b's file in place (temporary file, sync, rename, directory sync).
  Status Save(const core::Block& b) const;
  // Writes b's file ahead of its change; an empty result when it cannot (the change writes it
  // then, and reports the error).
  EarlyBlockFile WriteEarly(const core::Block& b) const;

  // A change of the main chain: the blocks up to `low` stayed, those above it up to old_height
  // (`replaced`, in order) went, and `added` (heights low + 1 upwards) came.
  struct Change {
    uint64_t low = 0;
    uint64_t old_height = 0;
    std::span<const BlockPtr> replaced;
    std::span<const BlockPtr> added;
    // Files of added blocks written ahead of the change, or none.
    std::span<EarlyBlockFile* const> early;
  };
  // Writes the change's block files so that the directory holds the old chain or the new one,
  // never a gap; on failure, the old chain (its files written back if a switch failed half-way).
  Status WriteChange(const Change& c) const;

  // Writes the whole state file now (when the chain is opened) and starts the state writer on
  // its text, whatever the write's outcome (the next change's write brings the file up to date).
  Status WriteState(const State& st);
  // Has the state writer write the whole state file of `st` (when a stored chain was opened): the
  // text is made here, the file written by the writer.
  void WriteStateLater(const State& st);
  // Hands a change of the state to the state writer.
  void PostState(StateWriter::Change change);
  // Waits until the state file holds every change handed over; the status of that write.
  Status FlushState() const { return state_writer_.Flush(); }

  void SetFault(FileFault fault) EXCLUDES(fault_mu_);

 private:
  FileFault Fault() const EXCLUDES(fault_mu_);
  static Status RunFault(const FileFault& fault, std::string_view op, const std::string& path);
  // Puts the files of a change that failed back as they were; the first error of its steps (it
  // tries every one).
  Status RestoreOldFiles(const Change& c) const;

  const std::string datadir_;
  mutable Mutex fault_mu_;
  FileFault fault_ GUARDED_BY(fault_mu_);
  // Numbers the temporary names of block files written ahead of their change.
  mutable std::atomic<uint64_t> early_seq_{0};
  // Blocks Read lately, the least lately used first to go.
  struct Cached {
    uint64_t height;
    BlockPtr block;
    uint64_t used;
  };
  mutable Mutex cache_mu_;
  mutable std::vector<Cached> cache_ GUARDED_BY(cache_mu_);
  mutable uint64_t cache_clock_ GUARDED_BY(cache_mu_) = 0;
  // Writes the state file after each change, off the chain's lock.
  mutable StateWriter state_writer_;
};

}  // namespace norv::chain
