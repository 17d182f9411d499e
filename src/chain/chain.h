// The chain: the coordinator of the engine's parts, behind one reader-writer lock. It owns the
// main chain (its blocks and their undo records) and the account state, and the parts, each with
// its own header and invariants: the transaction pool (tx_pool.h), the orphan pool
// (orphan_pool.h), the main chain's indexes (chain_index.h), the data directory's files
// (block_store.h) and the journal of the change under way (journal.h). This file keeps the public
// interface and the locking; the rules that need more than one part (admission, acceptance, the
// fork choice, mining) are its own.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/metrics.h"
#include "base/result.h"
#include "base/short_text.h"
#include "base/thread_annotations.h"
#include "chain/block_store.h"
#include "chain/chain_index.h"
#include "chain/config.h"
#include "chain/hash_map.h"
#include "chain/journal.h"
#include "chain/orphan_pool.h"
#include "chain/prepared_tx.h"
#include "chain/rules.h"
#include "chain/sig_cache.h"
#include "chain/state.h"
#include "chain/state_writer.h"
#include "chain/tx_pool.h"
#include "chain/work.h"
#include "core/types.h"

namespace norv::chain {

// The pool's refusals. A refusal is one of these, or ErrTxInvalid wrapped with a detail
// ("invalid tx: bad nonce, got 8 want 9"), which Is(ErrTxInvalid).
inline constexpr ErrorKind kTxInvalid{"invalid tx"};
inline constexpr ErrorKind kTxDuplicate{"duplicate tx"};
inline constexpr ErrorKind kTxMempoolFull{"mempool full"};
inline constexpr ErrorKind kTxPointerTooLong{"pointer too long"};
inline constexpr ErrorKind kTxFeeTooLow{"fee too low"};
inline constexpr ErrorKind kTxTooOld{"tx too old"};
inline constexpr ErrorKind kTxFromFuture{"tx too far in the future"};
inline constexpr ErrorKind kTxRateLimited{"too many pending txs from address"};
inline const Error ErrTxInvalid{"invalid tx", &kTxInvalid};
inline const Error ErrTxDuplicate{"duplicate tx", &kTxDuplicate};
inline const Error ErrTxMempoolFull{"mempool full", &kTxMempoolFull};
// MineOneBlock after StopMining.
inline constexpr ErrorKind kMiningStopped{"mining stopped"};
inline const Error ErrMiningStopped{"mining stopped", &kMiningStopped};
inline const Error ErrTxPointerTooLong{"pointer too long", &kTxPointerTooLong};
inline const Error ErrTxFeeTooLow{"fee too low", &kTxFeeTooLow};
inline const Error ErrTxTooOld{"tx too old", &kTxTooOld};
inline const Error ErrTxFromFuture{"tx too far in the future", &kTxFromFuture};
inline const Error ErrTxRateLimited{"too many pending txs from address", &kTxRateLimited};

// A change to the main chain whose files could not be written (and was undone in memory); the
// message is the file error's.
inline constexpr ErrorKind kStoreFailed{"store failed"};

// The second outcome of AcceptBlockFromPeer: kept in the orphan pool.
inline constexpr ErrorKind kStoredOrphan{"stored orphan"};
inline constexpr char kStoredOrphanText[] = "stored orphan (does not extend head)";

// Height 0's block hash, the one checkpoint.
inline constexpr char kGenesisCheckpoint[] =
    "62899b4b6e72c5f848dbb16e71e3eee55312031108e9ef87134d9cdfe63c12b5";
// The checkpoint for a height, or nullptr.
const char* CheckpointAt(uint64_t height);

class Chain;

// Opens the data directory: loads and checks the stored chain and rebuilds the state, or creates
// and stores the genesis block. The clock is read only by the consensus time rule, by admission
// and by mining.
Result<std::unique_ptr<Chain>> NewChain(Config cfg, Clock clock = SystemClock());

// Thread-safety: every public operation may be called from any thread. `mu` guards the blocks,
// the state and both pools; read operations take it shared, admission, acceptance and mining's
// commit exclusively (and write files while holding it). `mineMu` is taken before `mu` and held for
// a whole mining attempt; the nonce search runs without `mu`. No lock is held on return.
class Chain {
 public:
  Chain(const Chain&) = delete;
  Chain& operator=(const Chain&) = delete;

  const Config Cfg;  // after the defaults were filled in

  // ---- Read operations (each takes mu shared) ----
  uint64_t Height() const EXCLUDES(mu);
  size_t MempoolLen() const EXCLUDES(mu);
  uint64_t Balance(const std::string& addr) const EXCLUDES(mu);
  uint64_t Nonce(const std::string& addr) const EXCLUDES(mu);
  std::vector<core::Transaction> MempoolSnapshot() const EXCLUDES(mu);
  // The main chain's block objects, shared and read-only, each whole (the old ones read from
  // their files: for tests and tools, not for a serving node).
  std::vector<BlockPtr> BlocksSnapshot() const EXCLUDES(mu);
  // Copies whose empty transaction lists are absent (written "Txs":null).
  std::optional<core::Block> HeadSnapshot() const EXCLUDES(mu);
  Result<core::Block> BlockSnapshot(int64_t height) const EXCLUDES(mu);
  Bytes GenesisHash() const EXCLUDES(mu);
  // The head's fields that views show, without copying its transactions.
  struct HeadInfo {
    uint64_t height = 0;
    Bytes hash;
    uint32_t target_bits = 0;
  };
  std::optional<HeadInfo> HeadSummary() const EXCLUDES(mu);
  // The main-chain blocks from height `from` to `to` inclusive that exist, shared and read-only
  // (those that cannot be read from their files end the range).
  std::vector<BlockPtr> BlockRange(uint64_t from, uint64_t to) const EXCLUDES(mu);
  // What a chart shows of each main-chain block from height `from` to `to` inclusive that exists,
  // from memory.
  struct BlockSummary {
    uint64_t height;
    int64_t time;
    uint32_t target_bits;
    uint32_t txs;
  };
  std::vector<BlockSummary> BlockSummaries(uint64_t from, uint64_t to) const EXCLUDES(mu);
  // What the node's read views show, read together under one lock.
  struct Tip {
    BlockPtr genesis;
    // The newest main-chain blocks, oldest first; the head is the last.
    std::vector<BlockPtr> recent;
    size_t mempool_len = 0;
  };
  // The newest `window` (at least 1) main-chain blocks, or all when there are fewer, and the pool
  // length. When the head is `known_head` (the same block object), `recent` holds the head only.
  // The blocks more than Cfg.WholeBlocksKept below the head come as headers (no transactions).
  Tip TipSnapshot(size_t window, const BlockPtr& known_head = nullptr) const EXCLUDES(mu);

  // Sets the function called after every operation that may have changed the main chain or the
  // pool (SubmitTx when it admits, AcceptBlockFromPeer, MineOneBlock), on the thread that made the
  // change, once the operation's locks are released and before it returns; it may call the read
  // operations. For views kept beside the chain: a caller that is told of a change can be sure
  // the hook has run.
  // REQUIRES: called before the chain is shared between threads.
  void SetChangeHook(std::function<void()> hook) { change_hook_ = std::move(hook); }

  // ---- Consensus checks bound to this chain's configuration and clock ----
  // The block against its parent (nullptr for none), the prefix (genesis .. parent) and the clock.
  Status ValidateBlockBasic(const core::Block* b, const core::Block* prev,
                            const BlockSeq& prefix) const;
  // ValidateBlockBasic, then the block's transactions and payout replayed on a copy of base.
  Result<State> ValidateAndApplyBlock(const core::Block* b, const core::Block* prev,
                                      const State& base, const BlockSeq& prefix) const;

  // ---- Transaction pool ----
  // Admits a signed transaction, or returns the first refusal (see the ErrTx values).
  Status SubmitTx(core::Transaction tx) EXCLUDES(mu);
  // Admits each transaction as SubmitTx would, one after the other in order, and returns each
  // one's outcome: the same as SubmitTx called on each in turn with nothing in between. The
  // signatures are checked on all cores before the lock, which is then taken once.
  std::vector<Status> SubmitTxs(std::vector<core::Transaction> txs) EXCLUDES(mu);

  // ---- Mining ----
  // Mines one block on the head with the first MaxBlockTx pool entries that apply, in pool order,
  // appends and stores it, and drops its transactions from the pool, together with the entries
  // that were passed over and are older than MaxTxAgeSec. Restarts when the head moved during the
  // search. Returns the block now on the main chain.
  Result<BlockPtr> MineOneBlock(const std::string& minerAddr) EXCLUDES(mineMu, mu);
  // Ends a nonce search under way and refuses every later MineOneBlock (ErrMiningStopped): for a
  // node that stops. Any thread, no lock.
  void StopMining() { mining_stopped_.store(true); }

  // ---- Blocks from outside ----
  // Ok: the block extended the head (orphans may have connected, a reorganisation may have
  // followed). An error that Is(kStoredOrphan) with kStoredOrphanText: kept as an orphan. Any other
  // error: refused; it Is(kStoreFailed) when the block was good but its files could not be written
  // (nothing changed).
  Status AcceptBlockFromPeer(BlockPtr b) EXCLUDES(mu);
  // The error AcceptBlockFromPeer gives a block whose transaction list has `tx_count` entries,
  // more than MaxBlockTx; `header` carries the block's other fields (its Txs are not looked at).
  // Lets a caller refuse such a block without building its transactions.
  Error TooManyTxsError(const core::Block& header, size_t tx_count) const EXCLUDES(mu);

  // Waits for a write in progress (a block, the state file, a reorganisation) to finish, then
  // keeps every later operation from starting: for a process about to exit. Never undone.
  void StopWrites() ACQUIRE(mu) {
    mu.lock();
    (void)store_.FlushState();
  }
  // Waits until the state file holds the state after the last change (it is written off the
  // change's path, by one writer, a little later); the status of that write.
  Status SyncStateFile() const { return store_.FlushState(); }

  // ---- The pool across a restart ----
  // Writes the pending transactions, in pool order, to the pool file ("mempool.json" beside the
  // state file: a JSON array of transactions), atomically (temporary file, sync, rename). For a
  // node that stops; the pool keeps working.
  Status SavePoolFile() const EXCLUDES(mu);
  // What RestorePoolFile found.
  struct PoolRestore {
    size_t saved = 0;       // transactions in the file
    size_t admitted = 0;    // taken back into the pool
    std::string set_aside;  // when the file did not decode: where it was moved, and why
  };
  // Re-admits the pool file's transactions under the pool's rules on the chain as it is (those that
  // no longer apply are not admitted), then removes the file. A file that does not decode is moved
  // aside to "mempool.json.bad" (PoolRestore::set_aside). No file: nothing to do. Errors: the file
  // could not be read or moved.
  Result<PoolRestore> RestorePoolFile();
  std::string PoolFilePath() const;

  // ---- Persistence ----
  Status SaveBlockToDisk(const core::Block& b) const { return store_.Save(b); }
  Result<std::vector<BlockPtr>> LoadBlocksFromDisk() const { return store_.LoadAll(); }
  // Checks a chain from genesis and returns the state after its last block.
  Result<State> ValidateChainAndRebuildState(const std::vector<BlockPtr>& blocks) const;

  // A confirmed transaction and the height of its block.
  struct ConfirmedTx {
    core::Transaction tx;
    uint64_t height;
  };
  // The main-chain transaction with this hash (lower-case hex, compared exactly), if any.
  // A block file found damaged on the way (kBlockFileDamaged) is told in *damaged, when given, as
  // for every lookup below that reads old blocks; the lookup then answers without it.
  std::optional<ConfirmedTx> FindConfirmedTx(std::string_view hash_hex,
                                             Status* damaged = nullptr) const EXCLUDES(mu);
  // A main-chain transaction in place: its block (shared and never changed, so the reference
  // stays valid as long as this value) and its position there. No copy of the transaction.
  struct TxRef {
    BlockPtr block;
    size_t index;
    const core::Transaction& tx() const { return block->Txs[index]; }
    uint64_t height() const { return block->Height; }
  };
  // The main-chain transactions sent by addr or with To equal to addr (exact text), oldest first.
  // From the `offset`-th of them, at most `limit`; *total, when given, is how many there are. Only
  // the blocks of the rows asked for are read (the old ones from their files).
  std::vector<TxRef> AddressTxs(const std::string& addr, uint64_t offset = 0,
                                uint64_t limit = UINT64_MAX, size_t* total = nullptr,
                                Status* damaged = nullptr) const EXCLUDES(mu);
  // A main-chain transaction in place and the head's height, read together.
  struct LocatedTx {
    TxRef ref;
    uint64_t head_height;
  };
  // The main-chain transaction with this hash (lower-case hex, compared exactly), if any.
  std::optional<LocatedTx> LocateConfirmedTx(std::string_view hash_hex,
                                             Status* damaged = nullptr) const EXCLUDES(mu);
  // True when the pool holds a transaction with this hash (lower-case hex, compared exactly).
  bool PoolHas(std::string_view hash_hex) const EXCLUDES(mu);
  // A pool entry, copied, with its hash and sender.
  struct PendingTx {
    core::Transaction tx;
    core::Hash32 hash;
    std::string sender;
  };
  // The proof transactions that commit `digest`: on the main chain, oldest first, and in the
  // pool, in pool order; read together under one lock. Of the confirmed ones (`confirmed_count` in
  // all) only those from the `offset`-th, at most `limit`, are given, so that only their blocks
  // are read (after the lock); the pending ones all.
  struct DigestProofs {
    size_t confirmed_count = 0;
    std::vector<TxRef> confirmed;
    std::vector<PendingTx> pending;
    Status damaged = Ok();  // a block file found damaged (its rows left out)
  };
  DigestProofs ProofsOfDigest(const core::Hash32& digest, uint64_t offset = 0,
                              uint64_t limit = UINT64_MAX) const EXCLUDES(mu);
  // An address's history, newest first: its pending transactions (the pool's newest first), then
  // its main-chain transactions (sent or received, exact text) and the blocks that name it as
  // miner, newest first; in one block the reward, paid after the block's transactions, comes
  // first. Of these, from the `offset`-th, at most `limit` are given; the counts, the balance and
  // the nonce are read under the same lock as the rows, so the confirmed entries of a whole
  // history add up to that balance. Only the blocks of the page's transactions are read (after
  // the lock; a row whose block cannot be read is left out).
  struct HistoryRow {
    BlockPtr block;               // whole for a transaction; maybe its header only for a reward
    std::optional<size_t> index;  // the transaction's place in block; none for the reward
    uint64_t reward = 0;          // the reward: the block's subsidy and fees
    uint64_t fees = 0;            // the reward's part from the block's fees
    const core::Transaction& tx() const { return block->Txs[*index]; }
  };
  struct AddressHistory {
    uint64_t balance = 0;
    uint64_t nonce = 0;
    size_t pending_count = 0;
    size_t tx_count = 0;
    size_t mined_count = 0;
    std::vector<PendingTx> pending;     // the page's pending entries
    std::vector<HistoryRow> confirmed;  // the page's confirmed entries
  };
  // With mined_only, the entries are the rewards alone (pending_count and tx_count still count).
  AddressHistory History(const std::string& addr, uint64_t offset, uint64_t limit,
                         bool mined_only = false) const EXCLUDES(mu);

  // The orphan pool's length: the orphans held over all lists (for views, metrics and tests).
  size_t OrphanPoolLen() const EXCLUDES(mu);

  // The reorganisations made since the chain was opened, by depth: the main-chain blocks each
  // replaced. Any thread, no lock.
  metrics::Histogram::Snapshot ReorgDepths() const { return reorg_depths_.Read(); }
  // Pending transactions dropped since the chain was opened because the pool had no room for them
  // after a switch of branch gave it back the abandoned blocks' transactions. Any thread, no lock.
  uint64_t PoolDroppedOnSwitch() const { return pool_dropped_.Value(); }

  // Checks the signatures of a block not offered yet (on all cores for a large one, with no lock
  // held) and remembers those that verify, so that the block's acceptance finds them checked.
  void RememberSignatures(const core::Block& b) const;

  // Forgets which signatures verified, so the next checks verify again (for benchmarks).
  void ForgetVerifiedSignatures() const { sigs_.Clear(); }

  // Test seam: called by MineOneBlock after each nonce search, before the head is compared, with
  // no chain lock held (mineMu is held).
  void SetAfterSearchHookForTest(std::function<void()> hook) EXCLUDES(mineMu);
  // Test seam: consulted before every file operation of a change to the main chain with the
  // operation ("write", "remove", "rename" or "sync") and the path; an error makes it fail.
  using FileFault = chain::FileFault;
  void SetFileFaultForTest(FileFault fault) { store_.SetFault(std::move(fault)); }

 private:
  friend Result<std::unique_ptr<Chain>> NewChain(Config cfg, Clock clock);

  Chain(Config cfg, Clock clock);

  // Runs the change hook when it goes out of scope, if Mark was called. Declared before an
  // operation's locks, so that the hook runs once they are released.
  class ChangeNotice {
   public:
    explicit ChangeNotice(const Chain& ch) : ch_(ch) {}
    ~ChangeNotice() {
      if (marked_ && ch_.change_hook_) ch_.change_hook_();
    }
    ChangeNotice(const ChangeNotice&) = delete;
    ChangeNotice& operator=(const ChangeNotice&) = delete;
    void Mark() { marked_ = true; }

   private:
    const Chain& ch_;
    bool marked_ = false;
  };

  int64_t Now() const { return UnixSeconds(clock_()); }
  const core::Block& Head() const REQUIRES_SHARED(mu) { return *Blocks.back(); }
  uint32_t nextTargetBits() const REQUIRES_SHARED(mu);
  // Reads, checks and indexes the stored chain, a window of files at a time, so that no more than
  // a window's transactions and the newest Cfg.WholeBlocksKept blocks are in memory at once.
  Status RebuildStateFromBlocks(std::span<const std::string> files) REQUIRES(mu);
  // The main-chain block at height h (< Blocks.size()) whole: from memory, or from its file.
  Result<BlockPtr> BodyAt(uint64_t h) const REQUIRES_SHARED(mu);
  // What the main chain holds at height h (< Blocks.size()): the block whole, or its header, which
  // Body then reads from its file with no chain lock held, so that a slow read of old blocks never
  // holds back a change waiting for the exclusive lock. (A change that replaced the block meanwhile
  // makes the read fail: the file no longer holds the block the header names.)
  struct HeldBlock {
    BlockPtr block;
    bool whole = true;
  };
  HeldBlock HeldAt(uint64_t h) const REQUIRES_SHARED(mu);
  Result<BlockPtr> Body(const HeldBlock& held) const;
  // The rows' blocks read (each once, with no lock held) as TxRefs; a row whose block cannot be
  // read is left out.
  std::vector<TxRef> ReadRows(std::span<const std::pair<HeldBlock, size_t>> rows,
                              Status* damaged) const;
  // The main-chain transaction with this hash, found through the index under the lock and read
  // after it; *head_height (when given) is the head's height at that moment.
  struct FoundTx;
  std::optional<FoundTx> ConfirmedTxUnlocked(const core::Hash32& hash, uint64_t* head_height,
                                             Status* damaged) const EXCLUDES(mu);
  // The main-chain transaction with this hash, in its block (read from its file for an old one).
  struct FoundTx {
    BlockPtr block;
    uint32_t index;
  };
  std::optional<FoundTx> ConfirmedTxAt(const core::Hash32& hash) const REQUIRES_SHARED(mu);
  // Holds the main-chain blocks more than Cfg.WholeBlocksKept below the head as headers.
  void DropOldBodies() REQUIRES(mu);
  // Holds the main-chain blocks above height h whole again (a change is about to take them off
  // the chain: their transactions leave the indexes and may go back to the pool).
  Status KeepBodiesAbove(uint64_t h) REQUIRES(mu);
  Status initGenesis() REQUIRES(mu);

  using PreparedTx = chain::PreparedTx;
  // The parallel pass of a chain check (preverify.cc).
  class ChainPass;
  // ValidateBlockBasic that also hands back each transaction's signing bytes and hash.
  // prepared: the block's transactions as the parallel pass left them (their signing bytes are
  // moved out into *signing), or empty to build everything here.
  Status ValidateBasic(const core::Block* b, const core::Block* prev, const BlockSeq& prefix,
                       std::vector<Bytes>* signing, std::vector<core::Hash32>* hashes,
                       std::span<PreparedTx> prepared = {}) const;
  // One transaction for ApplyTxsAndPayout: its hash, and its signing bytes and sender when they
  // are already known (else they are built only when needed).
  struct TxToApply {
    const core::Transaction* tx;
    const core::Hash32* hash;
    const Bytes* signing = nullptr;
    const std::string* sender = nullptr;
    bool verified = false;  // the signature is known to verify: not looked up or checked again
  };
  // The rule of a block's transactions and payout, shared by validation and mining's assembly.
  // Applies txs in order to st (each: signature, recipient or pointer rule, then the state rules;
  // fees summed), then credits miner with the subsidy of `height` plus the fees (nobody at height
  // 0). With applied == nullptr the first failure is returned (st is garbage then); otherwise a
  // transaction that fails is left out, st unchanged by it, the indexes of those applied are
  // appended to *applied, and the walk stops once max_applied have applied. Fee, payout and
  // balance overflows are errors either way. Records the touched accounts' prior values in undo
  // when given.
  Status ApplyTxsAndPayout(std::span<const TxToApply> txs, const std::string& miner,
                           uint64_t height, State& st, StateUndo* undo,
                           std::vector<size_t>* applied, size_t max_applied = SIZE_MAX) const;
  // Applies a block that passed ValidateBasic to st in place (st is garbage on error). Records the
  // touched accounts' prior values in undo when given.
  // prepared: as for ValidateBasic (their senders are used), or empty.
  Status ApplyBlockInPlace(const core::Block& b, const std::vector<Bytes>& signing,
                           const std::vector<core::Hash32>& hashes, State& st, StateUndo* undo,
                           std::span<const PreparedTx> prepared = {}) const;
  // Full check and application in place; the building block of the rebuild and of branches.
  Status ValidateAndApplyInPlace(const core::Block& b, const core::Block* prev,
                                 const BlockSeq& prefix, State& st, StateUndo* undo,
                                 std::span<PreparedTx> prepared = {}) const;
  // Verifies the signatures of a block's transactions on all cores, remembering those that
  // verify. `signing` and `hashes`, when given, are the transactions' signing bytes and hashes
  // already built by the caller (one each, in order), so they are not built again.
  void Preverify(const core::Block& b, std::span<const Bytes> signing = {},
                 std::span<const core::Hash32> hashes = {}) const;
  // Called by ValidateChain with each block that passed, in order, and its transactions' hashes
  // and senders (their signing bytes taken out).
  using BlockPassed = std::function<void(const core::Block&, std::span<const PreparedTx>)>;
  // Checks a chain from genesis; the state after it, and each block's undo record when asked.
  Result<State> ValidateChain(std::span<const BlockPtr> blocks, std::vector<StateUndo>* undo,
                              const BlockPassed& passed = nullptr) const;
  // Checks blocks[begin ..] on top of blocks[0 .. begin) (headers suffice there) and applies
  // them to st, which holds the state after blocks[begin - 1] (nothing when begin is 0); appends
  // each block's undo record to *undo when asked.
  Status ValidateRange(std::span<const BlockPtr> blocks, size_t begin, State& st,
                       std::vector<StateUndo>* undo, const BlockPassed& passed) const;
  // True when tx's signature is remembered or verifies (then remembered); else sets *error.
  // signing: the transaction's signing bytes, or nullptr to build them only when needed.
  bool VerifyCached(const core::Transaction& tx, const core::Hash32& hash, const Bytes* signing,
                    Status* error) const;

  // Pool internals (mempool.cc).
  // Admission's checks that need no lock (sizes, signing bytes, the signature); sets *hash.
  Status CheckTxSignature(const core::Transaction& tx, core::Hash32* hash) const;
  // Drops the entries whose transactions the blocks confirmed or made stale (a confirmed nonce at
  // or above theirs), keeping the order of the rest.
  void removeConfirmedTxs(std::span<const BlockPtr> blocks) REQUIRES(mu);
  // Admission's rules under the lock (SubmitTx's steps from the fee on; the signature was checked).
  // `returning`: a transaction of an abandoned block, which skips the time window.
  Status AdmitLocked(core::Transaction tx, const core::Hash32& hash, int64_t t_now, bool returning)
      REQUIRES(mu);
  // After a switch to another branch: the transactions of the abandoned blocks go back to the
  // pool, oldest block first, ahead of its entries, each admitted under the pool's rules on the
  // new state (those the new branch confirmed or spent the nonce of, or that no longer apply, are
  // dropped); the entries it held stay unless the new chain confirmed them or spent their nonce.
  void ReturnToPool(std::span<const BlockPtr> abandoned) REQUIRES(mu);
  // After a committed change from outside that began with n main-chain blocks: the pool follows
  // it (ReturnToPool after a switch, else removeConfirmedTxs of the blocks added).
  void UpdatePool(std::span<const BlockPtr> replaced, size_t n) REQUIRES(mu);

  // Acceptance (accept.cc): appends to the head the best orphan waiting on it, again and again,
  // discarding those that fail.
  Status tryConnectOrphans() REQUIRES(mu);

  // The fork choice (fork_choice.cc): switches the main chain to the heaviest valid branch the
  // orphan pool holds when it outweighs the main chain.
  Status maybeReorgFromOrphans() REQUIRES(mu);
  // Checks `branch` (heights fork_h + 1 upwards) on top of the main-chain block at fork_h and
  // applies it to the accounts it reads and changes only, so that the state is never copied whole
  // to evaluate a block or a branch. On success *undo holds each block's undo record and *after
  // those accounts' values after the branch.
  // prepared: branch[0]'s transactions as a parallel pass left them, or empty.
  Status EvaluateBranch(uint64_t fork_h, std::span<const BlockPtr> branch,
                        std::vector<StateUndo>* undo, State* after,
                        std::span<PreparedTx> prepared = {}) const REQUIRES_SHARED(mu);

  // The orphan pool (orphans.cc).
  // Keeps b as an orphan after its checks, or returns the first refusal; a block the main chain
  // holds is not kept (and not refused).
  Status storeOrphan(const BlockPtr& b) REQUIRES(mu);
  // Drops the orphans held longer than kOrphanLifetimeSec.
  void ExpireOrphans() REQUIRES(mu);

  // The main chain's changes (main_chain.cc).
  // Appends a block that was validated on top of the head, with its undo record; the state is
  // brought up to date separately (ApplyBranchState).
  // prepared: its transactions' hashes and senders, or empty to derive them here.
  void AppendBlock(BlockPtr b, StateUndo undo, std::span<const PreparedTx> prepared = {})
      REQUIRES(mu);
  // Drops the main-chain blocks above height h (and their indexes); the state is not touched.
  void TruncateTo(uint64_t h) REQUIRES(mu);

  // A change to the main chain (a block appended, orphans connected, a switch to a branch) is
  // made in memory between BeginChange and CommitChange (journal.cc); CommitChange then writes its
  // files, and when they cannot be written puts the main chain, the state, the indexes and the
  // orphan pool back as they were at BeginChange. The transaction pool is changed only after a
  // commit.
  void BeginChange() REQUIRES(mu);
  // With s ok: writes the change's files, returning their error after rolling back. With an
  // error: rolls back and returns it.
  // `replaced`, when given: on success, the main-chain blocks the change took off, in order.
  Status CommitChange(Status s, std::vector<BlockPtr>* replaced = nullptr) REQUIRES(mu);
  void RollBackChange() REQUIRES(mu);
  // Changes the state in place to the one after a branch that EvaluateBranch accepted on top of
  // the main-chain block at fork_h: the accounts the main chain changed above fork_h are taken
  // back, then the branch's accounts set as in `after`. Only those accounts are touched; each
  // one's value before the change goes into the journal first.
  // REQUIRES: a change is open (BeginChange) and the blocks above fork_h are still on the chain.
  void ApplyBranchState(uint64_t fork_h, const std::vector<StateUndo>& undo, const State& after)
      REQUIRES(mu);
  // Records addr's value in the journal before the open change first changes it.
  void JournalAccount(std::string_view addr) REQUIRES(mu);
  // What the committed change did to the state (the accounts it touched as they now stand), for
  // the state writer.
  StateWriter::Change StateChange() const REQUIRES_SHARED(mu);

  // Height of the main-chain block with this hash, if any.
  std::optional<uint64_t> MainHeightOf(std::span<const uint8_t> hash) const REQUIRES_SHARED(mu) {
    return index_.HeightOf(hash);
  }

  const Clock clock_;
  mutable SigCache sigs_;
  std::function<void()> change_hook_;  // set before the chain is shared, then only read

  Mutex mineMu ACQUIRED_BEFORE(mu);
  std::function<void()> after_search_hook_ GUARDED_BY(mineMu);
  mutable SharedMutex mu;
  // The account state after the head, changed in place under mu (exclusive) by the accounts a
  // change touches; readers take mu shared, so none sees a change half made.
  State state_ GUARDED_BY(mu);
  // The main chain: blocks below bodies_from_ are held as headers (no transactions), the rest
  // whole.
  std::vector<BlockPtr> Blocks GUARDED_BY(mu);
  uint64_t bodies_from_ GUARDED_BY(mu) = 0;
  // undo_[i] takes block i back off the state after it; aligned with Blocks.
  std::vector<StateUndo> undo_ GUARDED_BY(mu);
  ChainIndex index_ GUARDED_BY(mu);  // aligned with Blocks
  TxPool pool_ GUARDED_BY(mu);
  OrphanPool orphans_ GUARDED_BY(mu);
  ChangeJournal journal_ GUARDED_BY(mu);
  static constexpr double kReorgDepthBuckets[] = {1, 2, 3, 5, 10, 20, 50, 100};
  metrics::Histogram reorg_depths_{kReorgDepthBuckets};
  metrics::Counter pool_dropped_;
  std::atomic<bool> mining_stopped_{false};
  // The files; its own locking (a change's writes run under mu, exclusive).
  BlockStore store_;
};

// Proof-of-work search: sets Nonce to the smallest value from 0 up whose header hash has TargetBits
// leading zero bits, searching on all cores, and sets Hash. Errors: the HeaderBytes error.
// With `stop`, the search ends early once *stop is set (the error ErrMiningStopped).
Status SolveProofOfWork(core::Block& b, const std::atomic<bool>* stop = nullptr);

// Accumulated work of blocks: the sum of 2^TargetBits over the blocks of height above 0.
Work chainWork(const BlockSeq& blocks);

}  // namespace norv::chain
