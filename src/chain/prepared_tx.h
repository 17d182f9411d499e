// A transaction's signing bytes, hash and sender, built once by the parallel pass of a block's
// checks so that the sequential checks and the indexes beside it do not build them again.
#pragma once

#include <string>

#include "base/bytes.h"
#include "core/types.h"

namespace norv::chain {

// ok is false when the signing bytes could not be built (the sequential check builds them and
// reports why); sender is empty when it cannot be derived. verified: the signature verified in
// that pass (it is then remembered too); when false, the sequential check verifies it and reports
// why it fails.
struct PreparedTx {
  bool ok = false;
  bool verified = false;
  Bytes signing;
  core::Hash32 hash{};
  std::string sender;
};

}  // namespace norv::chain
