// stamp: many files committed by one proof transaction. The parts the command is made of: the walk
// that lists the files, the hashing on all cores, and the receipts' names and writing.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/stamp_tree.h"
#include "core/types.h"

namespace norv::norvctl {

// The proof type of a transaction that commits a stamp's root.
inline constexpr uint32_t kStampProofType = 2;

// A file to stamp: the path it is opened by, and the name it is stamped under (its last part for a
// file named on the command line; for a file found in a directory, the directory's own name and
// the path below it: "release/docs/a.txt").
struct StampFile {
  std::string path;
  std::string name;
};

struct StampWalk {
  std::vector<StampFile> files;
  size_t skipped_links = 0;     // symbolic links met inside directories: never followed
  size_t skipped_special = 0;   // FIFOs, sockets and devices inside directories
  size_t skipped_receipts = 0;  // "*.receipt" files inside directories: receipts of a stamp
};

// The files named, in the order named; a directory is walked depth first with the entries of each
// directory in byte order of their names, so the same tree always gives the same list. Errors:
// "stat PATH: ...", "list PATH: ...", "PATH is a symbolic link: name the file it points to",
// "PATH is not a regular file or directory", "no files to stamp".
Result<StampWalk> WalkStampFiles(const std::vector<std::string>& names);

// The SHA-256 of every file, in list order, each file read once as a stream, on `threads` threads
// (at least 1) with one buffer each, so memory does not grow with the files' sizes. `done` (when
// given) counts the files hashed, for a progress line. Errors: the first read error met.
Result<std::vector<core::Hash32>> HashFiles(const std::vector<StampFile>& files, unsigned threads,
                                            std::atomic<size_t>* done = nullptr);

// Where a file's receipt goes: beside the file (its path with ".receipt" added), or with out_dir
// under out_dir by the name it is stamped under ("OUT/release/docs/a.txt.receipt").
std::string StampReceiptPath(const StampFile& file, std::string_view out_dir);

// Refuses two files that would write one receipt: "FILE and FILE would write the same receipt
// RECEIPT".
Status CheckDistinctReceipts(const std::vector<StampFile>& files, std::string_view out_dir);

// The receipts already present, of the first few; empty when there are none.
std::vector<std::string> ExistingReceipts(const std::vector<StampFile>& files,
                                          std::string_view out_dir, size_t* count);

// Writes each file's receipt (StampReceiptText over proof_receipt, the single-file receipt of the
// stamp's transaction), creating the directories under out_dir, never replacing a file: one that
// holds exactly the receipt is kept, any other refuses the whole run before anything is written
// ("RECEIPT exists and holds something else; not overwritten"). Every receipt reaches stable
// storage before it returns. Returns how many were written (the rest were there already).
Result<size_t> WriteStampReceipts(const std::vector<StampFile>& files,
                                  const std::vector<core::Hash32>& digests,
                                  const core::StampTree& tree, std::string_view proof_receipt,
                                  std::string_view out_dir);

}  // namespace norv::norvctl
