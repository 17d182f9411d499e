// Built-in chain parameters and limits shared by the engine's parts.
#pragma once

#include <cstdint>

namespace norv::chain {

// Monetary rules.
inline constexpr uint64_t InitialBlockSubsidy = 753968253;
inline constexpr uint64_t SubsidyHalvingInterval = 1260000;
inline constexpr uint64_t MaxSupply = 1900000000000000;
inline constexpr int64_t maxFutureDriftSec = 7200;

// Transaction pool limits.
inline constexpr int MaxMempoolTx = 5000;
inline constexpr int MaxPendingPerAddress = 25;
inline constexpr uint64_t MinTxFee = 1000;
inline constexpr int64_t MaxTxAgeSec = 7200;
inline constexpr int64_t MaxTxFutureDriftSec = 600;

// Orphan pool capacity, in blocks over all parents.
inline constexpr int MaxOrphans = 256;
// Seconds an orphan waits for its parent before it is dropped.
inline constexpr int64_t kOrphanLifetimeSec = 3600;

// Time stamp of the genesis block (2026-08-14 00:00:00 UTC).
inline constexpr int64_t kGenesisTime = 1786665600;

}  // namespace norv::chain
