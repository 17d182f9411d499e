// The block files of a data directory, read and decoded for the benchmark programs: each block
// shared, as the chain keeps them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/result.h"
#include "chain/chain.h"
#include "core/json_form.h"

namespace norv::bench {

inline Result<std::vector<chain::BlockPtr>> ReadBlockFiles(const std::string& datadir) {
  const std::string dir = chain::blocksDir(datadir);
  NORV_ASSIGN_OR_RETURN(auto entries, ListDir(dir));
  std::vector<chain::BlockPtr> blocks;
  for (const auto& e : entries) {
    if (!e.name.ends_with(".json")) continue;
    NORV_ASSIGN_OR_RETURN(auto text, ReadFile(JoinPath(dir, e.name)));
    auto b = core::DecodeBlock(text);
    if (!b.ok()) return b.error().Annotate(e.name);
    blocks.push_back(std::make_shared<const core::Block>(std::move(b).value()));
  }
  return blocks;
}

}  // namespace norv::bench
