// The data directory's files (see block_store.h).
#include "chain/block_store.h"

#include <fmt/format.h>

#include <algorithm>
#include <thread>

#include "base/cores.h"
#include "base/file.h"
#include "base/hex.h"
#include "chain/rules.h"
#include "core/json_form.h"

namespace norv::chain {

std::string statePath(const std::string& datadir) { return JoinPath(datadir, "state.json"); }
std::string blocksDir(const std::string& datadir) { return JoinPath(datadir, "blocks"); }
std::string blockPath(const std::string& datadir, uint64_t height) {
  return JoinPath(blocksDir(datadir), fmt::format("{:020d}.json", height));
}

EarlyBlockFile::~EarlyBlockFile() {
  if (!path_.empty()) (void)RemoveFile(path_);
}

Status BlockStore::Save(const core::Block& b) const {
  NORV_RETURN_IF_ERROR(MkdirAll(blocksDir(datadir_), 0755));
  return WriteFileAtomic(blockPath(datadir_, b.Height), core::EncodeBlock(b), 0644);
}

EarlyBlockFile BlockStore::WriteEarly(const core::Block& b) const {
  if (!MkdirAll(blocksDir(datadir_), 0755).ok()) return {};
  std::string path = fmt::format("{}.{}.tmp", blockPath(datadir_, b.Height),
                                 early_seq_.fetch_add(1, std::memory_order_relaxed));
  if (!RunFault(Fault(), "write", path).ok()) return {};
  EarlyBlockFile file(&b, path);
  if (!WriteFile(path, core::EncodeBlock(b), 0644).ok()) return {};
  return file;
}

void BlockStore::SetFault(FileFault fault) {
  MutexLock lock(fault_mu_);
  fault_ = std::move(fault);
}

FileFault BlockStore::Fault() const {
  MutexLock lock(fault_mu_);
  return fault_;
}

Status BlockStore::RunFault(const FileFault& fault, std::string_view op, const std::string& path) {
  return fault ? fault(op, path) : Ok();
}

Status BlockStore::WriteChange(const Change& c) const {
  const uint64_t low = c.low;
  const uint64_t old_height = c.old_height;
  const uint64_t new_height = low + c.added.size();
  if (low == old_height && c.added.empty()) return Ok();  // the main chain did not change
  const std::string dir = blocksDir(datadir_);
  const FileFault fault = Fault();

  // 1. Everything that needs space or a descriptor comes first, while the directory still holds
  // the old chain: the new block files under temporary names (those written ahead of the change
  // are taken as they are) and the directory held open for the final sync.
  std::vector<std::string> temps;
  std::vector<EarlyBlockFile*> taken;
  auto fail = [&](Status s) {
    for (const auto& t : temps) (void)RemoveFile(t);
    return s;
  };
  NORV_RETURN_IF_ERROR(MkdirAll(dir, 0755));
  NORV_ASSIGN_OR_RETURN(auto blocks_dir, OpenDir::Open(dir));
  for (const BlockPtr& b : c.added) {
    const std::string* early = nullptr;
    for (EarlyBlockFile* e : c.early) {
      if ((early = e->For(*b)) != nullptr) {
        taken.push_back(e);
        break;
      }
    }
    Status s = Ok();
    if (early != nullptr) {
      temps.push_back(*early);
      s = RunFault(fault, "write", *early);
    } else {
      temps.push_back(blockPath(datadir_, b->Height) + ".tmp");
      s = RunFault(fault, "write", temps.back());
      if (s.ok()) s = WriteFile(temps.back(), core::EncodeBlock(*b), 0644);
    }
    if (!s.ok()) return fail(s);
  }

  // 2. The switch: removals and renames only. Old files above the fork go first, from the top,
  // then the new ones move in from the bottom, so that the directory holds one contiguous valid
  // chain at every moment. Should one of these fail (a failing disk), the old chain's files are
  // written back.
  auto step = [&](std::string_view op, const std::string& path, auto&& run) {
    Status s = RunFault(fault, op, path);
    return s.ok() ? run() : s;
  };
  Status s = Ok();
  for (uint64_t h = old_height; h > low && s.ok(); --h) {
    const std::string path = blockPath(datadir_, h);
    s = step("remove", path, [&] {
      Status r = RemoveFile(path);
      return r.ok() || r.error().Is(kNotFound) ? Ok() : r;
    });
  }
  for (uint64_t h = low + 1; h <= new_height && s.ok(); ++h) {
    const std::string path = blockPath(datadir_, h);
    const std::string& temp = temps[h - low - 1];
    s = step("rename", path, [&] { return RenameFile(temp, path); });
  }
  if (s.ok()) {
    for (EarlyBlockFile* e : taken) e->Taken();
    s = step("sync", dir, [&] { return blocks_dir.Sync(); });
  }
  if (!s.ok()) {
    (void)fail(s);
    if (Status restored = RestoreOldFiles(c); !restored.ok()) {
      // The directory may now miss blocks of the chain kept in memory: say so with the cause.
      return Error(fmt::format("{}; restoring the replaced block files: {}", s.error().message(),
                               restored.error().message()),
                   s.error().kind());
    }
    return s;
  }
  return Ok();
}

Status BlockStore::RestoreOldFiles(const Change& c) const {
  Status first = Ok();
  for (uint64_t h = std::max(c.old_height, c.low + c.added.size()); h > c.low; --h) {
    Status r = RemoveFile(blockPath(datadir_, h));
    if (!r.ok() && !r.error().Is(kNotFound) && first.ok()) first = r;
  }
  for (const auto& b : c.replaced) {
    Status saved = Save(*b);
    if (!saved.ok() && first.ok()) first = saved;
  }
  return first;
}

Status BlockStore::WriteState(const State& st) {
  std::string text = st.EncodeFile();
  Status s = WriteFileAtomic(statePath(datadir_), text, 0644);
  state_writer_.Start(std::move(text));
  return s;
}

void BlockStore::WriteStateLater(const State& st) {
  // The writer starts from this text, and a change that touches nothing writes it as it is.
  state_writer_.Start(st.EncodeFile());
  PostState({});
}

void BlockStore::PostState(StateWriter::Change change) {
  // What the writer needs goes with the change: the path and the test seam as they are now.
  state_writer_.Post(std::move(change),
                     [path = statePath(datadir_), datadir = datadir_,
                      fault = Fault()](const std::string& text) -> Status {
                       const std::string temp = path + ".tmp";
                       Status s = RunFault(fault, "write", temp);
                       if (s.ok()) s = WriteFile(temp, text, 0644);
                       if (s.ok()) s = RunFault(fault, "rename", path);
                       if (s.ok()) s = RenameFile(temp, path);
                       if (!s.ok()) {
                         (void)RemoveFile(temp);
                         return s;
                       }
                       NORV_ASSIGN_OR_RETURN(auto dir, OpenDir::Open(datadir));
                       return dir.Sync();
                     });
}

Result<std::vector<std::string>> BlockStore::BlockFiles() const {
  const std::string dir = blocksDir(datadir_);
  auto entries = ListDir(dir);
  if (!entries.ok()) {
    if (entries.error().Is(kNotFound)) return std::vector<std::string>{};
    return entries.error();
  }
  std::vector<std::string> names;
  for (const auto& e : *entries) {
    if (e.is_dir) continue;
    const std::string_view name = e.name;
    if (name.ends_with(".json")) {
      names.push_back(e.name);
    } else if (name.ends_with(".tmp")) {
      (void)RemoveFile(JoinPath(dir, e.name));  // a change a crash cut short
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

Result<std::vector<BlockPtr>> BlockStore::LoadAll() const {
  NORV_ASSIGN_OR_RETURN(auto names, BlockFiles());
  return LoadFiles(names, 0);
}

Result<std::vector<BlockPtr>> BlockStore::LoadFiles(std::span<const std::string> names,
                                                    size_t first) const {
  const std::string dir = blocksDir(datadir_);
  // The files are read and decoded on all cores, each thread taking the next file in name order.
  // The error reported is that of the first bad file in name order: a thread skips the files
  // after one already found bad, never one before it.
  const size_t n = names.size();
  std::vector<BlockPtr> blocks(n);
  std::vector<Status> errors(n);
  std::atomic<size_t> next{0};
  std::atomic<size_t> first_bad{n};
  auto load = [&](size_t i) -> Status {
    const std::string path = JoinPath(dir, names[i]);
    NORV_ASSIGN_OR_RETURN(auto text, ReadFile(path));
    auto b = core::DecodeBlock(text);
    if (!b.ok()) return b.error().Annotate(path);
    if (b->Hash.size() != 32) return Error(fmt::format("block {} missing hash", names[i]));
    blocks[i] = std::make_shared<const core::Block>(std::move(b).value());
    return Ok();
  };
  auto work = [&] {
    for (size_t i; (i = next.fetch_add(1)) < first_bad.load();) {
      errors[i] = load(i);
      if (errors[i].ok()) continue;
      size_t bad = first_bad.load();
      while (i < bad && !first_bad.compare_exchange_weak(bad, i)) {
      }
    }
  };
  {
    std::vector<std::jthread> threads;
    const size_t cores = CoreCount();
    for (size_t t = 1; t < std::min(cores, n); ++t) threads.emplace_back(work);
    work();
  }
  if (const size_t bad = first_bad.load(); bad < n) return errors[bad].error();
  for (size_t i = 0; i < blocks.size(); ++i) {
    if (blocks[i]->Height != first + i) {
      return Error(fmt::format("non-contiguous blocks on disk at index {}, got height {}",
                               first + i, blocks[i]->Height));
    }
  }
  return blocks;
}

Result<BlockPtr> BlockStore::Read(const core::Block& header) const {
  const uint64_t height = header.Height;
  {
    MutexLock lock(cache_mu_);
    for (Cached& c : cache_) {
      if (c.height == height && c.block->Hash == header.Hash) {
        c.used = ++cache_clock_;
        return c.block;
      }
    }
  }
  // Read with no lock held: two readers of one block may both read it, which costs only time.
  const std::string path = blockPath(datadir_, height);
  NORV_ASSIGN_OR_RETURN(auto text, ReadFile(path));
  auto decoded = core::DecodeBlock(text);
  if (!decoded.ok()) return decoded.error().Annotate(path);
  if (decoded->Hash != header.Hash || decoded->Height != height) {
    return Error(fmt::format("block file {} does not hold block {}", path, HexEncode(header.Hash)));
  }
  auto damaged = [&](std::string_view what) {
    return Error(fmt::format("block file {} is damaged: {}", path, what), &kBlockFileDamaged);
  };
  if (decoded->PrevHash != header.PrevHash || decoded->Miner != header.Miner ||
      decoded->TimeUTC != header.TimeUTC || decoded->TargetBits != header.TargetBits ||
      decoded->Nonce != header.Nonce || decoded->MerkleRoot != header.MerkleRoot) {
    return damaged("header differs from the chain's");
  }
  auto root = computeMerkleFromTxs(decoded->Txs);
  if (!root.ok()) return damaged(root.error().message());
  if (!std::ranges::equal(*root, header.MerkleRoot)) return damaged("merkle root mismatch");
  auto block = std::make_shared<const core::Block>(std::move(decoded).value());
  MutexLock lock(cache_mu_);
  if (cache_.size() < kCachedBlocks) {
    cache_.push_back({height, block, ++cache_clock_});
  } else {
    auto oldest = std::ranges::min_element(cache_, {}, &Cached::used);
    *oldest = {height, block, ++cache_clock_};
  }
  return block;
}

}  // namespace norv::chain
