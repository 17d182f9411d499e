// Persistence: the data directory's paths, block files and the state file.
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "base/file.h"
#include "chain/chain.h"
#include "core/json_form.h"

namespace norv::chain {

std::string statePath(const std::string& datadir) { return JoinPath(datadir, "state.json"); }
std::string blocksDir(const std::string& datadir) { return JoinPath(datadir, "blocks"); }
std::string blockPath(const std::string& datadir, uint64_t height) {
  return JoinPath(blocksDir(datadir), fmt::format("{:020d}.json", height));
}

Status Chain::saveState() {
  std::string text = state_.EncodeFile();
  Status s = WriteFileAtomic(statePath(Cfg.Datadir), text, 0644);
  // Started either way: the next change's write brings the file up to date.
  state_writer_.Start(std::move(text));
  return s;
}

Status Chain::SaveBlockToDisk(const core::Block& b) const {
  NORV_RETURN_IF_ERROR(MkdirAll(blocksDir(Cfg.Datadir), 0755));
  return WriteFileAtomic(blockPath(Cfg.Datadir, b.Height), core::EncodeBlock(b), 0644);
}

Chain::EarlyBlockFile::~EarlyBlockFile() {
  if (!path_.empty()) (void)RemoveFile(path_);
}

Chain::EarlyBlockFile Chain::WriteBlockFileEarly(const core::Block& b) const {
  if (!MkdirAll(blocksDir(Cfg.Datadir), 0755).ok()) return {};
  std::string path = fmt::format("{}.{}.tmp", blockPath(Cfg.Datadir, b.Height),
                                 early_file_seq_.fetch_add(1, std::memory_order_relaxed));
  EarlyBlockFile file(&b, path);
  if (!WriteFile(path, core::EncodeBlock(b), 0644).ok()) return {};
  return file;
}

void Chain::SetFileFaultForTest(FileFault fault) {
  WriterLock lock(mu);
  file_fault_ = std::move(fault);
}

Status Chain::WriteChange(std::optional<StateWriter::Change>* state_change) const {
  const uint64_t low = journal_.low;
  const uint64_t old_height = journal_.height;
  const uint64_t new_height = Head().Height;
  if (low == old_height && low == new_height) return Ok();  // the main chain did not change
  const std::string dir = blocksDir(Cfg.Datadir);
  const FileFault fault = file_fault_;  // a copy: the steps below need no lock annotation

  // 1. Everything that needs space or a descriptor comes first, while the directory still holds
  // the old chain: the new block files under temporary names (those written ahead of the change
  // are taken as they are) and the directory held open for the final sync.
  std::vector<std::string> temps;
  auto fail = [&](Status s) {
    for (const auto& t : temps) (void)RemoveFile(t);
    return s;
  };
  NORV_RETURN_IF_ERROR(MkdirAll(dir, 0755));
  NORV_ASSIGN_OR_RETURN(auto blocks_dir, OpenDir::Open(dir));
  bool early_used = false;
  for (uint64_t h = low + 1; h <= new_height; ++h) {
    const std::string* early = journal_.early ? journal_.early->For(*Blocks[h]) : nullptr;
    Status s = Ok();
    if (early != nullptr) {
      temps.push_back(*early);
      early_used = true;
      s = RunFault(fault, "write", *early);
    } else {
      temps.push_back(blockPath(Cfg.Datadir, h) + ".tmp");
      s = RunFault(fault, "write", temps.back());
      if (s.ok()) s = WriteFile(temps.back(), core::EncodeBlock(*Blocks[h]), 0644);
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
    const std::string path = blockPath(Cfg.Datadir, h);
    s = step("remove", path, [&] {
      Status r = RemoveFile(path);
      return r.ok() || r.error().Is(kNotFound) ? Ok() : r;
    });
  }
  for (uint64_t h = low + 1; h <= new_height && s.ok(); ++h) {
    const std::string path = blockPath(Cfg.Datadir, h);
    const std::string& temp = temps[h - low - 1];
    s = step("rename", path, [&] { return RenameFile(temp, path); });
  }
  if (s.ok() && early_used) journal_.early->Taken();
  if (s.ok()) s = step("sync", dir, [&] { return blocks_dir.Sync(); });
  if (!s.ok()) {
    (void)fail(s);
    RestoreOldFiles();
    return s;
  }

  // 3. For the state file: the accounts the change touched (those of the blocks it took off and
  // of the ones it added) as they now stand. The state writer brings the file's text up to date
  // and writes it after the lock. Keys the file would escape cannot be merged into its text:
  // then the whole state goes (no valid block names such an account).
  std::vector<std::string_view> touched;
  for (const auto& u : journal_.replaced_undo) u.AppendAddresses(&touched);
  for (uint64_t h = low + 1; h <= new_height; ++h) undo_[h].AppendAddresses(&touched);
  StateWriter::Change change;
  if (StateFileText::PlainKeys(touched)) {
    change.touched.assign(touched.begin(), touched.end());
    change.accounts = state_.Slice(change.touched);
  } else {
    change.accounts = state_.Clone();
    change.whole = true;
  }
  *state_change = std::move(change);
  return Ok();
}

Status Chain::RunFault(const FileFault& fault, std::string_view op, const std::string& path) {
  return fault ? fault(op, path) : Ok();
}

void Chain::PostStateFile(StateWriter::Change change) {
  // What the writer needs goes with the change: the path and the test seam as they are now.
  state_writer_.Post(std::move(change),
                     [path = statePath(Cfg.Datadir), datadir = Cfg.Datadir,
                      fault = file_fault_](const std::string& text) -> Status {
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

void Chain::RestoreOldFiles() const {
  const uint64_t low = journal_.low;
  for (uint64_t h = std::max(journal_.height, Head().Height); h > low; --h) {
    (void)RemoveFile(blockPath(Cfg.Datadir, h));
  }
  for (const auto& b : journal_.replaced) (void)SaveBlockToDisk(*b);
}

Result<std::vector<BlockPtr>> Chain::LoadBlocksFromDisk() const {
  std::string dir = blocksDir(Cfg.Datadir);
  auto entries = ListDir(dir);
  if (!entries.ok()) {
    if (entries.error().Is(kNotFound)) return std::vector<BlockPtr>{};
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
    const size_t cores = std::max(1u, std::thread::hardware_concurrency());
    for (size_t t = 1; t < std::min(cores, n); ++t) threads.emplace_back(work);
    work();
  }
  if (const size_t bad = first_bad.load(); bad < n) return errors[bad].error();
  for (size_t i = 0; i < blocks.size(); ++i) {
    if (blocks[i]->Height != i) {
      return Error(fmt::format("non-contiguous blocks on disk at index {}, got height {}", i,
                               blocks[i]->Height));
    }
  }
  return blocks;
}

}  // namespace norv::chain
