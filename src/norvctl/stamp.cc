/*
 * Commits many files with one transaction: it lists the files, hashes them, builds a tree over the
 * digests, sends its root in a signed proof transaction, waits for a block and writes one receipt
 * per file. The list's order ties the steps together: files[i], digests[i] and leaf i of the tree
 * must be the same file throughout. Problems with names, key, fee and receipt paths are looked for
 * before sending, since a sent transaction cannot be recalled. With -tx nothing is sent; the root
 * computed again must equal the one already committed. The node's proof is checked before any
 * receipt is written.
 */
#include "norvctl/stamp.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>

#include "base/cores.h"
#include "base/file.h"
#include "base/hex.h"
#include "base/strings.h"
#include "core/json_form.h"
#include "crypto/sha256.h"
#include "norvctl/commands.h"
#include "norvctl/receipt.h"

namespace norv::norvctl {
namespace {

// The text of an errno as the file helpers word it: "op PATH: no such file or directory".
Error SysError(std::string_view op, std::string_view path, int err) {
  // The error number is a parameter because calls made after the failure, such as closedir in
  // WalkDir, may change errno.
  std::string why = std::strerror(err);
  if (!why.empty()) why[0] = AsciiLower(why[0]);
  return Error(fmt::format("{} {}: {}", op, path, why));
}

// Used both to name receipts and to leave them out of a directory walk. The two must agree, or a
// second run over a directory would stamp the receipts of the first and get another root.
constexpr std::string_view kReceiptSuffix = ".receipt";

// Adds a slash only where one is needed: "a" and "a/" with "b" both give "a/b". An empty dir gives
// "b" alone, not "/b", which would point at the root.
std::string Joined(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

// Here dir is the path to open and prefix the stamped name so far, either empty or ending in a
// slash. From dir "../release" and prefix "release/", the file docs/a.txt gets the path
// "../release/docs/a.txt" and the name "release/docs/a.txt". On an error out keeps what was added
// so far; WalkStampFiles then drops it.
Status WalkDir(const std::string& dir, const std::string& prefix, StampWalk* out) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return SysError("list", dir, errno);
  std::vector<std::string> names;
  // A null from readdir means either the end or an error, and only errno tells them apart. It is
  // cleared before each call, since the loop's body may have set it.
  errno = 0;
  while (const dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  const int err = errno;
  ::closedir(d);
  if (err != 0) return SysError("list", dir, err);
  // The order of readdir depends on the file system; without the sort a later run with -tx could
  // get other leaf positions and so another root. All names are read and the directory closed
  // before going down, so a deep tree does not hold a descriptor open per level.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::string path = Joined(dir, name);
    struct stat st;
    // With lstat a link is seen as a link. Following it could lead out of the tree or round in a
    // circle.
    if (::lstat(path.c_str(), &st) != 0) return SysError("stat", path, errno);
    if (S_ISLNK(st.st_mode)) {
      ++out->skipped_links;
    } else if (S_ISDIR(st.st_mode)) {
      NORV_RETURN_IF_ERROR(WalkDir(path, prefix + name + "/", out));
    } else if (!S_ISREG(st.st_mode)) {
      ++out->skipped_special;
    } else if (std::string_view(name).ends_with(kReceiptSuffix)) {
      ++out->skipped_receipts;
    } else {
      out->files.push_back({std::move(path), prefix + name});
    }
  }
  return Ok();
}

// The name a directory is stamped under: its own last part, found from its absolute form so that
// "." and ".." name the directory they stand for; empty for the root.
std::string DirName(const std::string& path) {
  // In /data/release, "." gives "release" and ".." gives "data". If the path cannot be resolved,
  // its absolute form is tidied as text instead.
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::weakly_canonical(path, ec);
  if (ec) abs = std::filesystem::absolute(path, ec).lexically_normal();
  std::string name = abs.filename().string();
  if (name.empty()) name = abs.parent_path().filename().string();  // a trailing "/"
  return name;
}

// A receipt's path in one form, so that "a/x", "./a/x" and "a//x" are one receipt.
std::string PathKey(const std::string& path) {
  // Works on the path's text alone, so it also serves for receipts that do not exist yet.
  std::error_code ec;
  auto abs = std::filesystem::absolute(path, ec);
  return (ec ? std::filesystem::path(path) : abs).lexically_normal().string();
}

// O_EXCL makes the open fail if anything has the name, even a dangling link, so a file that
// appeared after the caller's check is not overwritten. On success dev tells which file system the
// receipt is on, for the flush in WriteStampReceipts.
Status WriteNew(const std::string& path, std::string_view data, dev_t* dev) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return SysError("open", path, errno);
  Status s = Ok();
  // One write may take only part of the data: if 4096 of 10000 bytes are taken, the next turn
  // offers the other 5904. An interrupted call is repeated with the same data.
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      s = SysError("write", path, errno);
      break;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  struct stat st;
  if (s.ok() && ::fstat(fd, &st) == 0) *dev = st.st_dev;
  // The descriptor is closed after a failed write too, but the earlier error is the one kept. A
  // failed close counts, since some file systems report a write error only then.
  if (::close(fd) != 0 && s.ok()) s = SysError("close", path, errno);
  return s;
}

}  // namespace

// A link or special file named outright is an error, while WalkDir only counts and skips one.
// Duplicates are not removed: a file named twice is listed twice, and CheckDistinctReceipts then
// refuses the list.
Result<StampWalk> WalkStampFiles(const std::vector<std::string>& names) {
  StampWalk walk;
  for (const std::string& name : names) {
    struct stat st;
    if (::lstat(name.c_str(), &st) != 0) return SysError("stat", name, errno);
    if (S_ISLNK(st.st_mode)) {
      return Error(fmt::format("{} is a symbolic link: name the file it points to", name));
    }
    if (S_ISDIR(st.st_mode)) {
      const std::string base = DirName(name);
      // For the root directory the base is empty, and no slash is added, so that stamped names
      // stay relative and can be joined to out_dir.
      NORV_RETURN_IF_ERROR(WalkDir(name, base.empty() ? "" : base + "/", &walk));
    } else if (S_ISREG(st.st_mode)) {
      // The receipt suffix is not looked at here, so a receipt named outright is stamped like any
      // other file.
      walk.files.push_back({name, std::filesystem::path(name).filename().string()});
    } else {
      return Error(fmt::format("{} is not a regular file or directory", name));
    }
  }
  if (walk.files.empty()) return Error("no files to stamp");
  return walk;
}

Result<std::vector<core::Hash32>> HashFiles(const std::vector<StampFile>& files, unsigned threads,
                                            std::atomic<size_t>* done) {
  // Sized once and never resized while the threads run. Each thread writes only the elements whose
  // index it drew, so the digests need no lock.
  std::vector<core::Hash32> digests(files.size());
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex error_mu;
  std::optional<Error> first_error;
  auto work = [&] {
    std::vector<char> buf(size_t{1} << 18);
    // The counter gives each index to one thread, and an index past the end ends that thread.
    // After a failure the others finish the file in hand and take no more.
    for (size_t i = next++; i < files.size() && !failed; i = next++) {
      // The inner lambda gives the macros something to return from: an open or read error becomes
      // its result rather than leaving work, which returns nothing.
      auto digest = [&]() -> Result<core::Hash32> {
        NORV_ASSIGN_OR_RETURN(InputFile file, InputFile::OpenRegular(files[i].path));
        crypto::Sha256Stream sha;
        for (;;) {
          NORV_ASSIGN_OR_RETURN(size_t n, file.Read(buf));
          if (n == 0) return sha.Final();
          sha.Update(std::string_view(buf.data(), n));
        }
      }();
      if (!digest.ok()) {
        // Several threads may fail at once; the lock keeps the first to arrive, which need not be
        // the first in list order.
        std::lock_guard lock(error_mu);
        if (!first_error) first_error = digest.error();
        failed = true;
        return;
      }
      digests[i] = *digest;
      if (done != nullptr) ++*done;
    }
  };
  // The calling thread works too, so n - 1 are started: 8 threads asked for and 3 files give n = 3
  // and two new threads. No files or threads = 0 still gives n = 1.
  const unsigned n = std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(files.size())));
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < n; ++t) pool.emplace_back(work);
  work();
  // Only after all threads are joined may first_error and digests be read without the lock.
  for (auto& t : pool) t.join();
  if (first_error) return *first_error;
  return digests;
}

std::string StampReceiptPath(const StampFile& file, std::string_view out_dir) {
  if (out_dir.empty()) return file.path + std::string(kReceiptSuffix);
  return Joined(out_dir, file.name + std::string(kReceiptSuffix));
}

// Keeps the index of the first file for each receipt path, so that the error can name both. The
// files a/x and b/x, named one by one, clash under out_dir "out" as "out/x.receipt", but not when
// receipts go beside the files.
Status CheckDistinctReceipts(const std::vector<StampFile>& files, std::string_view out_dir) {
  std::unordered_map<std::string, size_t> seen;
  seen.reserve(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string receipt = StampReceiptPath(files[i], out_dir);
    auto [it, added] = seen.emplace(PathKey(receipt), i);
    if (!added) {
      return Error(fmt::format("{} and {} would write the same receipt {}", files[it->second].path,
                               files[i].path, receipt));
    }
  }
  return Ok();
}

std::vector<std::string> ExistingReceipts(const std::vector<StampFile>& files,
                                          std::string_view out_dir, size_t* count) {
  std::vector<std::string> found;
  *count = 0;
  for (const StampFile& f : files) {
    std::string receipt = StampReceiptPath(f, out_dir);
    struct stat st;
    if (::lstat(receipt.c_str(), &st) != 0) continue;
    // Every receipt found is counted, but only the first three paths are kept: five present give
    // three paths and a count of 5.
    if (++*count <= 3) found.push_back(std::move(receipt));
  }
  return found;
}

// Needs digests and tree made from this same list in the same order. The first pass only compares
// and the second only creates, so a run that stopped halfway can be repeated and fills in what is
// missing.
Result<size_t> WriteStampReceipts(const std::vector<StampFile>& files,
                                  const std::vector<core::Hash32>& digests,
                                  const core::StampTree& tree, std::string_view proof_receipt,
                                  std::string_view out_dir) {
  // Builds one receipt's text when it is needed rather than holding them all. The same input must
  // give the same bytes, or the comparison below would refuse receipts of an earlier run.
  auto text_of = [&](size_t i) {
    StampProof st;
    st.name = files[i].name;
    st.digest = digests[i];
    st.root = tree.Root();
    st.index = i;
    st.count = files.size();
    st.path = tree.Path(i);
    return StampReceiptText(proof_receipt, st);
  };
  // First the receipts already there (a run after an interrupted one): each must be this one.
  std::vector<bool> present(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string receipt = StampReceiptPath(files[i], out_dir);
    struct stat st;
    if (::lstat(receipt.c_str(), &st) != 0) continue;
    NORV_ASSIGN_OR_RETURN(std::string want, text_of(i));
    // A receipt that cannot be read is treated like one with other content: the run stops.
    auto have = ReadRegularFile(receipt, want.size());
    if (!have.ok() || *have != want) {
      return Error(fmt::format("{} exists and holds something else; not overwritten", receipt));
    }
    present[i] = true;
  }
  size_t written = 0;
  std::string made_dir;
  std::set<dev_t> devices;
  std::vector<std::string> sync_dirs;  // one directory per file system written to
  for (size_t i = 0; i < files.size(); ++i) {
    if (present[i]) continue;
    const std::string receipt = StampReceiptPath(files[i], out_dir);
    const std::string dir = std::filesystem::path(receipt).parent_path().string();
    // Remembering the last directory saves a MkdirAll for each further file in it, as the walk
    // lists neighbours together. Without out_dir the receipt goes beside its file, where the
    // directory already exists.
    if (!out_dir.empty() && dir != made_dir) {
      NORV_RETURN_IF_ERROR(MkdirAll(dir, 0755));
      made_dir = dir;
    }
    NORV_ASSIGN_OR_RETURN(std::string text, text_of(i));
    dev_t dev = 0;
    NORV_RETURN_IF_ERROR(WriteNew(receipt, text, &dev));
    // The set lets through the first receipt on each device, and its directory stands for that
    // file system below. A bare file name has an empty parent, so "." is opened instead.
    if (devices.insert(dev).second) sync_dirs.push_back(dir.empty() ? "." : dir);
    ++written;
  }
  // One flush per file system rather than one per receipt: thousands of fsyncs would cost far
  // more than the hashing.
  for (const std::string& dir : sync_dirs) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return SysError("open", dir, errno);
    // This flushes the whole file system that holds the directory, and so the receipts in its
    // other directories too.
    const int rc = ::syncfs(fd);
    const int err = errno;
    ::close(fd);
    if (rc != 0) return SysError("sync", dir, err);
  }
  return written;
}

namespace {

using namespace std::chrono_literals;

// Ends the process with "error: TEXT" (with -json {"error": TEXT}) and the status.
[[noreturn]] void StampFail(std::string_view text, int status) {
  FailWith("error: " + std::string(text), text, status);
}

// The options wherever they stand among the files: each run of names up to the next option, and
// everything after "--", is a name.
std::vector<std::string> ParseAmongNames(FlagSet& set, const std::vector<std::string>& args) {
  // Parses in rounds, as ParseOptions leaves the words from the first name on. For "a.txt -out o
  // b.txt" the first round consumes nothing and takes a.txt; the second consumes "-out o" and
  // takes b.txt.
  std::vector<std::string> names;
  std::vector<std::string> rest = args;
  for (;;) {
    ParseOptions(set, rest);
    const std::vector<std::string> left = set.Args();
    const size_t consumed = rest.size() - left.size();
    // Once "--" has been consumed, the words left are names even if they begin with a dash, so the
    // search for options must end here.
    if (consumed > 0 && rest[consumed - 1] == "--") {
      names.insert(names.end(), left.begin(), left.end());
      return names;
    }
    size_t i = 0;
    // A lone "-" counts as a name, not as the start of an option.
    while (i < left.size() && (!left[i].starts_with("-") || left[i] == "-")) {
      names.push_back(left[i++]);
    }
    if (i == left.size()) return names;
    rest.assign(left.begin() + static_cast<std::ptrdiff_t>(i), left.end());
  }
}

// A word as a shell reads it back: plain when it holds only safe characters, else single-quoted.
std::string ShellWord(std::string_view word) {
  // An empty word is not plain: it has to be written as two quotes or the shell would drop it.
  const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("_./:=@%+-,").find(c) != std::string_view::npos;
  });
  if (plain) return std::string(word);
  std::string out = "'";
  for (char c : word) {
    // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one added
    // and the quote opened again: it's becomes 'it'\''s'.
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// "2026-08-12 09:30:00 UTC".
std::string UtcText(int64_t unix_seconds) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  // A time whose year does not fit the tm fields is shown as the plain number of seconds.
  if (::gmtime_r(&t, &tm) == nullptr) return std::to_string(unix_seconds);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", &tm);
  return buf;
}

// The reply of /tx, as far as stamp -tx reads it.
struct stampTxReply {
  static constexpr char kName[] = "stampTxReply";
  uint8_t type = 0;
  std::string from;
  uint64_t nonce = 0;
  std::string proof_hash;
  // Other keys are passed over. A missing proof_hash stays empty and so cannot match the root in
  // stamp.
  Status ReadField(std::string_view key, json::Element v) {
    auto is = [key](std::string_view name) { return json::KeyEquals(key, name); };
    if (is("type")) return json::ReadUnsigned(v, "stampTxReply.type", &type);
    if (is("from")) return json::ReadString(v, "stampTxReply.from", &from);
    if (is("nonce")) return json::ReadUnsigned(v, "stampTxReply.nonce", &nonce);
    if (is("proof_hash")) return json::ReadString(v, "stampTxReply.proof_hash", &proof_hash);
    return Ok();
  }
};

const http::Client& StampClient() {
  // Built at the first call and then shared by the /tx and /proof requests.
  static const http::Client client(10s);
  return client;
}

// Lets stamp append "/tx" or "/proof" without doubling the slash. The result points into the
// argument's text, so it must not outlive it.
std::string_view TrimSlashes(std::string_view rpc) {
  while (!rpc.empty() && rpc.back() == '/') rpc.remove_suffix(1);
  return rpc;
}

// The files' digests, with a progress line on a terminal while there are many.
std::vector<core::Hash32> HashWithProgress(const std::vector<StampFile>& files) {
  const unsigned threads = CoreCount();
  std::atomic<size_t> done{0};
  ProgressLine progress;
  if (!progress.terminal() || JsonOutput()) {
    auto digests = HashFiles(files, threads, &done);
    if (!digests.ok()) StampFail("hashing: " + digests.error().message(), 1);
    return std::move(*digests);
  }
  std::optional<Result<std::vector<core::Hash32>>> result;
  // The worker alone writes result, and it is read only after the join, so it needs no lock; the
  // other thread looks only at the atomic counter.
  std::thread worker([&] { result.emplace(HashFiles(files, threads, &done)); });
  std::atomic<bool> finished{false};
  std::thread shower([&] {
    while (!finished) {
      progress.Show(fmt::format("hashing: {} of {} files", done.load(), files.size()));
      std::this_thread::sleep_for(200ms);
    }
  });
  worker.join();
  // The order matters: the shower is told to stop once the hashing is over, and joined before
  // Done, so no progress line can appear after it. Both threads are joined before StampFail may
  // end the process.
  finished = true;
  shower.join();
  progress.Done();
  if (!result->ok()) StampFail("hashing: " + result->error().message(), 1);
  return std::move(**result);
}

}  // namespace

void stamp(const std::vector<std::string>& args) {
  StampFlags flags;
  const std::vector<std::string> names = ParseAmongNames(flags.set, args);
  if (names.empty()) {
    // Status 2 is for missing names, a bad timeout or a malformed -tx; the StampFail calls further
    // down use 1.
    StampFail("name the files or directories to stamp: norvctl stamp [options] FILE|DIR...", 2);
  }
  auto timeout = ParseWaitTimeout(*flags.timeout);
  if (!timeout.ok()) StampFail(timeout.error().message(), 2);
  const std::string given_tx(TrimSpace(*flags.tx));
  if (!given_tx.empty() && !IsHex(given_tx, 64)) {
    StampFail(fmt::format("invalid -tx {}: want a transaction hash of 64 hex characters",
                          Quote(given_tx)),
              2);
  }
  const std::string rpc(TrimSlashes(*flags.rpc));
  const std::string out_dir = *flags.out;

  // A new stamp's key and fee are checked before any file is read.
  std::optional<core::KeyPair> key;
  uint64_t fee = 0;
  if (given_tx.empty()) {
    auto parsed = parseNORV(*flags.fee);
    if (!parsed.ok()) StampFail(parsed.error().Annotate("invalid -fee").message(), 1);
    fee = *parsed;
    CheckFeeCeiling(fee, *flags.maxfee);
    auto kp = LoadWalletKey(*flags.key);
    if (!kp.ok()) StampFail(kp.error().message(), 1);
    key = std::move(*kp);
  }

  auto walk = WalkStampFiles(names);
  if (!walk.ok()) StampFail(walk.error().message(), 1);
  const std::vector<StampFile>& files = walk->files;
  if (Status s = CheckDistinctReceipts(files, out_dir); !s.ok()) {
    StampFail(s.error().message(), 1);
  }
  // A new stamp refuses any receipt already present, before a fee is spent. With -tx they are
  // expected from an interrupted run, and WriteStampReceipts compares them instead.
  if (given_tx.empty()) {
    size_t count = 0;
    auto existing = ExistingReceipts(files, out_dir, &count);
    if (count > 0) {
      StampFail(fmt::format("{} exists; not overwritten{} (nothing was sent)", existing.front(),
                            count > 1 ? fmt::format(", nor {} other receipts", count - 1) : ""),
                1);
    }
  }
  if (!JsonOutput() && walk->skipped_links + walk->skipped_special + walk->skipped_receipts > 0) {
    fmt::print(stderr, "skipped: {} symbolic links, {} special files, {} receipts\n",
               walk->skipped_links, walk->skipped_special, walk->skipped_receipts);
  }

  const std::vector<core::Hash32> digests = HashWithProgress(files);
  // Leaf i is the digest of files[i], so a later run with -tx needs the same files in the same
  // order to arrive at this root.
  const core::StampTree tree(digests);
  const std::string root = HexEncode(tree.Root());

  std::string hash = given_tx, from;
  uint64_t nonce = 0;
  if (given_tx.empty()) {
    from = core::AddressFromPub(key->Pub);
    nonce = *flags.nonce;
    if (nonce == 0) nonce = NextNonceOrFail(rpc, from);
    core::Transaction tx;
    tx.TimeUTC = static_cast<int64_t>(std::time(nullptr));
    tx.Type = core::TxProofCommit;
    tx.PubKey = key->Pub;
    tx.Nonce = nonce;
    tx.Fee = fee;
    tx.ProofHash.assign(tree.Root().begin(), tree.Root().end());
    tx.ProofType = kStampProofType;
    tx.Pointer = fmt::format("stamp of {} files", files.size());
    if (Status s = tx.Sign(key->Priv); !s.ok()) StampFail(s.error().message(), 1);
    hash = HexEncode(tx.Hash().value());  // signed, so its signing bytes encode
    postJSON(rpc + "/submitTx", tx);
    if (!JsonOutput()) {
      // Printed and flushed before the wait, so the transaction hash is known even if the wait is
      // cut short.
      fmt::print("stamp sent: root {} of {} files, transaction {}\n", root, files.size(), hash);
      std::fflush(stdout);
    }
  } else {
    // With -tx no key is loaded and no fee is paid. The sender and nonce that the wait needs come
    // from the node's reply.
    auto res = StampClient().Get(fmt::format("{}/tx?id={}", rpc, hash), kMaxReplyBytes);
    if (!res.ok()) StampFail("querying node: " + res.error().message(), 1);
    if (res->status == 404)
      StampFail(fmt::format("transaction {} is unknown to the node", hash), 1);
    if (res->status != 200) StampFail(fmt::format("node returned status {}", res->status), 1);
    stampTxReply reply;
    if (Status s = DecodeRecord(res->body, &reply); !s.ok()) {
      StampFail("decoding node response: " + s.error().message(), 1);
    }
    if (reply.type != core::TxProofCommit) {
      StampFail(fmt::format("transaction {} is not a proof transaction", hash), 1);
    }
    if (!AsciiEqualFold(reply.proof_hash, root)) {
      StampFail(fmt::format("these {} files give the root {}, but transaction {} commits {}: were "
                            "files changed, added or removed since the stamp?",
                            files.size(), root, hash, InertText(reply.proof_hash)),
                1);
    }
    from = reply.from;
    nonce = reply.nonce;
  }

  // "How to write the receipts later", for a wait that ends before the block.
  std::string later = fmt::format("norvctl stamp -tx {}", hash);
  if (flags.set.IsSet("rpc")) later += " -rpc " + ShellWord(*flags.rpc);
  if (!out_dir.empty()) later += " -out " + ShellWord(out_dir);
  later += " --";
  for (const std::string& name : names) later += " " + ShellWord(name);
  // One confirmation is enough to go on: a receipt needs the block's header and the transaction's
  // path in it, which exist only once it is in a block.
  WaitForConfirmations(
      rpc, hash, from, nonce, 1, *timeout,
      fmt::format("; no receipt written. Once it is in a block, write them without a new "
                  "transaction: {}",
                  later));

  auto res = StampClient().Get(fmt::format("{}/proof?tx={}", rpc, hash), kMaxReplyBytes);
  if (!res.ok()) StampFail("querying node: " + res.error().message(), 1);
  if (res->status != 200) {
    StampFail(fmt::format("node returned status {} for the receipt: {}", res->status,
                          TrimSpace(std::string_view(res->body).substr(0, 4096))),
              1);
  }
  auto r = DecodeReceipt(res->body);
  if (!r.ok()) StampFail("decoding node response: " + r.error().message(), 1);
  // The node is not trusted: its receipt is checked as anyone holding one will check it.
  auto tx_hash = r->tx.Hash();
  if (!tx_hash.ok() || HexEncode(*tx_hash) != hash) {
    StampFail(fmt::format("node sent a receipt for another transaction than {}", hash), 1);
  }
  if (Status s = CheckReceipt(*r, std::nullopt); !s.ok()) {
    StampFail("receipt check failed: " + s.error().message(), 1);
  }
  // CheckReceipt shows that the receipt agrees with itself; this ties it to the files hashed in
  // this run.
  if (HexEncode(r->tx.ProofHash) != root) {
    StampFail(fmt::format("transaction {} does not commit root {}", hash, root), 1);
  }
  // The body passed on is the same text that was decoded and checked above, and each receipt is
  // that text with the file's own stamp part added.
  auto written = WriteStampReceipts(files, digests, tree, res->body, out_dir);
  if (!written.ok()) StampFail("writing receipts: " + written.error().message(), 1);

  if (JsonOutput()) {
    json::Writer w;
    w.BeginObject();
    w.Key("hash").String(hash).Key("root").String(root).Key("files").Uint(files.size());
    w.Key("block").Uint(r->block.Height).Key("block_hash").String(HexEncode(r->block.Hash));
    w.Key("block_time").Int(r->block.TimeUTC);
    // Receipts kept are those an earlier run had written: 10 files with 7 written now give 3 kept.
    w.Key("receipts_written").Uint(*written).Key("receipts_kept").Uint(files.size() - *written);
    w.Key("out").String(out_dir);
    PrintJSON(w.EndObject().Take());
    return;
  }
  fmt::print("confirmed in block {} ({}), {}\n", r->block.Height, HexEncode(r->block.Hash),
             UtcText(r->block.TimeUTC));
  std::string where = out_dir.empty() ? "beside the files" : "under " + out_dir;
  if (*written == files.size()) {
    fmt::print("{} receipts written {}\n", *written, where);
  } else {
    fmt::print("{} receipts written {}, {} already there\n", *written, where,
               files.size() - *written);
  }
}

}  // namespace norv::norvctl
