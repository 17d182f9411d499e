// Persistence: the data directory's paths, block files and the state file.
#include <fmt/format.h>

#include <algorithm>

#include "base/file.h"
#include "chain/chain.h"
#include "core/json_form.h"

namespace norv::chain {

std::string statePath(const std::string& datadir) { return JoinPath(datadir, "state.json"); }
std::string blocksDir(const std::string& datadir) { return JoinPath(datadir, "blocks"); }
std::string blockPath(const std::string& datadir, uint64_t height) {
  return JoinPath(blocksDir(datadir), fmt::format("{:020d}.json", height));
}

Status Chain::saveState() const { return state_->Save(statePath(Cfg.Datadir)); }

Status Chain::SaveBlockToDisk(const core::Block& b) const {
  NORV_RETURN_IF_ERROR(MkdirAll(blocksDir(Cfg.Datadir), 0755));
  return WriteFileAtomic(blockPath(Cfg.Datadir, b.Height), core::EncodeBlock(b), 0644);
}

Status Chain::RemoveBlockFilesAbove(uint64_t height, uint64_t old_height) const {
  for (uint64_t h = old_height; h > height; --h) {
    Status s = RemoveFile(blockPath(Cfg.Datadir, h));
    if (!s.ok() && !s.error().Is(kNotFound)) return s;
  }
  return Ok();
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
    if (!e.is_dir && e.name.size() >= 5 && e.name.compare(e.name.size() - 5, 5, ".json") == 0) {
      names.push_back(e.name);
    }
  }
  std::sort(names.begin(), names.end());
  std::vector<BlockPtr> blocks;
  blocks.reserve(names.size());
  for (const auto& name : names) {
    auto text = ReadFile(JoinPath(dir, name));
    if (!text.ok()) return text.error();
    auto b = core::DecodeBlock(*text);
    if (!b.ok()) return b.error().Annotate(JoinPath(dir, name));
    if (b->Hash.size() != 32) return Error(fmt::format("block {} missing hash", name));
    blocks.push_back(std::make_shared<const core::Block>(std::move(b).value()));
  }
  for (size_t i = 0; i < blocks.size(); ++i) {
    if (blocks[i]->Height != i) {
      return Error(fmt::format("non-contiguous blocks on disk at index {}, got height {}", i,
                               blocks[i]->Height));
    }
  }
  return blocks;
}

}  // namespace norv::chain
