// Chain engine benchmarks: validating a full block, reloading a stored chain (set against
// libsodium's all-core verification rate on the same signatures), filling the pool, and taking a
// new head from a peer while orphans wait, on a large account state.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/file.h"
#include "chain/chain.h"
#include "chain/params.h"
#include "crypto/ed25519.h"
#include "testing/chain/chain_fixture.h"

namespace norv {
namespace {

namespace fs = std::filesystem;
using testing::ManualClock;
using testing::NewKey;
using testing::SignTransfer;
using testing::TempDir;
using testing::TestKey;

constexpr int kSenders = 20;                             // senders of a full block
constexpr int kPerSender = chain::MaxPendingPerAddress;  // consecutive nonces per sender
constexpr int kBlockTxs = kSenders * kPerSender;         // 500: MaxBlockTx of NodeConfig
constexpr uint64_t kFee = chain::MinTxFee;
constexpr uint64_t kAmount = 1;

constexpr int kReloadBlocks = 200;  // full blocks in the reload data directory
// Genesis, the miner's first block, the funding block, then the full blocks.
constexpr uint64_t kReloadHeight = 2 + kReloadBlocks;
constexpr char kCompleteMarker[] = "bench-complete";

constexpr int kPoolSenders = chain::MaxMempoolTx / kPerSender;  // 200 senders fill the pool

double SecondsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// A chain in a data directory whose blocks are stamped one block interval (60 s) apart, so the
// difficulty stays at NodeConfig's 18 bits however fast this machine mines. Transactions are
// stamped with the clock, which stands at the head's time.
class ChainBuilder {
 public:
  explicit ChainBuilder(std::string dir) : dir_(std::move(dir)) {}

  // The time of the block at height h.
  static int64_t SlotTime(uint64_t h) { return chain::kGenesisTime + 60 * static_cast<int64_t>(h); }

  Status Open() {
    ch_.reset();
    auto ch = chain::NewChain(testing::NodeConfig(dir_), clock_.AsClock());
    if (!ch.ok()) return ch.error();
    ch_ = std::move(ch).value();
    clock_.SetUnix(SlotTime(ch_->Height()));
    return Ok();
  }
  void Close() { ch_.reset(); }

  chain::Chain& ch() { return *ch_; }
  const TestKey& miner() const { return miner_; }
  ManualClock& clock() { return clock_; }
  int64_t Now() const { return clock_.Unix(); }

  // Mines the next block at its slot time; with want_txs >= 0, fails unless it holds that many.
  Status Mine(int want_txs = -1) {
    clock_.SetUnix(SlotTime(ch_->Height() + 1));
    auto b = ch_->MineOneBlock(miner_.addr);
    if (!b.ok()) return b.error();
    if (want_txs >= 0 && (*b)->Txs.size() != static_cast<size_t>(want_txs)) {
      return Error("mined block holds " + std::to_string((*b)->Txs.size()) +
                   " transactions, want " + std::to_string(want_txs));
    }
    return Ok();
  }

  // Pays amount to each key from the miner's account, 25 keys per mined block.
  // REQUIRES: the miner's balance covers it.
  Status Fund(const std::vector<TestKey>& keys, uint64_t amount) {
    for (size_t i = 0; i < keys.size(); i += kPerSender) {
      uint64_t nonce = ch_->Nonce(miner_.addr);
      const size_t end = std::min(keys.size(), i + kPerSender);
      for (size_t j = i; j < end; ++j) {
        NORV_RETURN_IF_ERROR(ch_->SubmitTx(
            SignTransfer(miner_, keys[j].addr, amount, kFee, ++nonce, Now()).value()));
      }
      NORV_RETURN_IF_ERROR(Mine(static_cast<int>(end - i)));
    }
    return Ok();
  }

 private:
  std::string dir_;
  ManualClock clock_{testing::kChainTestUnix};
  TestKey miner_ = NewKey();
  std::unique_ptr<chain::Chain> ch_;
};

std::vector<TestKey> NewKeys(int n) {
  std::vector<TestKey> keys(static_cast<size_t>(n));
  for (auto& k : keys) k = NewKey();
  return keys;
}

// kPerSender transfers from each sender with nonces first_nonce, first_nonce + 1, ..., in arrival
// order: every sender's first, then every sender's second, and so on.
std::vector<core::Transaction> SignedTransfers(const std::vector<TestKey>& senders,
                                               uint64_t first_nonce, const std::string& to,
                                               int64_t time) {
  std::vector<core::Transaction> txs;
  txs.reserve(senders.size() * kPerSender);
  for (uint64_t n = first_nonce; n < first_nonce + kPerSender; ++n) {
    for (const auto& k : senders)
      txs.push_back(SignTransfer(k, to, kAmount, kFee, n, time).value());
  }
  return txs;
}

unsigned AllCores() { return std::max(1u, std::thread::hardware_concurrency()); }

// A transaction's signing bytes, key and signature: what a bare libsodium check takes.
struct SignedMessage {
  Bytes msg;
  Bytes pub;
  Bytes sig;
};

Status AppendSignedMessages(const std::vector<core::Transaction>& txs,
                            std::vector<SignedMessage>* out) {
  for (const auto& tx : txs) {
    auto signing = tx.SigningBytes();
    if (!signing.ok()) return signing.error();
    out->push_back({std::move(signing).value(), tx.PubKey, tx.Sig});
  }
  return Ok();
}

// Seconds to check every signature with bare libsodium on n_threads threads (started and joined
// within the time), handing out chunks of 64 as the chain's own parallel check does. Adds the
// signatures that failed to *bad. This is the floor that the chain's checks are measured against.
double VerifyOn(unsigned n_threads, const std::vector<SignedMessage>& msgs, size_t* bad) {
  std::atomic<size_t> next{0};
  std::atomic<size_t> failed{0};
  auto work = [&] {
    constexpr size_t kChunk = 64;
    for (;;) {
      const size_t start = next.fetch_add(kChunk);
      if (start >= msgs.size()) return;
      const size_t end = std::min(msgs.size(), start + kChunk);
      for (size_t i = start; i < end; ++i) {
        if (!crypto::Ed25519Verify(msgs[i].pub, msgs[i].msg, msgs[i].sig)) ++failed;
      }
    }
  };
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (unsigned i = 1; i < n_threads; ++i) threads.emplace_back(work);
  work();
  for (auto& t : threads) t.join();
  const double seconds = SecondsSince(t0);
  *bad += failed.load();
  return seconds;
}

// Runs setup once per program; a setup error is reported by every benchmark that needs it.
template <typename T>
const Result<std::unique_ptr<T>>& Once(Result<std::unique_ptr<T>> (*make)()) {
  static const Result<std::unique_ptr<T>> result = make();
  return result;
}

// ---- 1. Validating a full block ----

struct BlockFixture {
  TempDir dir;
  std::unique_ptr<ChainBuilder> builder;
  std::vector<chain::BlockPtr> prefix;     // genesis .. parent
  core::Block block;                       // 500 transfers on the head
  chain::State base;                       // the state after the parent
  std::vector<SignedMessage> signed_msgs;  // the block's signatures
};

Result<std::unique_ptr<BlockFixture>> MakeBlockFixture() {
  auto f = std::make_unique<BlockFixture>();
  f->builder = std::make_unique<ChainBuilder>(f->dir.str());
  ChainBuilder& b = *f->builder;
  NORV_RETURN_IF_ERROR(b.Open());
  NORV_RETURN_IF_ERROR(b.Mine());
  const std::vector<TestKey> senders = NewKeys(kSenders);
  NORV_RETURN_IF_ERROR(b.Fund(senders, 1'000'000));
  f->prefix = b.ch().BlocksSnapshot();
  f->block = testing::BuildBlock(b.ch().Cfg, f->prefix, b.miner().addr,
                                 SignedTransfers(senders, 1, NewKey().addr, b.Now()),
                                 ChainBuilder::SlotTime(f->prefix.size()))
                 .value();
  auto base = b.ch().ValidateChainAndRebuildState(f->prefix);
  if (!base.ok()) return base.error();
  f->base = std::move(base).value();
  // The block is valid on its parent.
  auto applied = b.ch().ValidateAndApplyBlock(&f->block, f->prefix.back().get(), f->base,
                                              chain::BlockSeq(f->prefix));
  if (!applied.ok()) return applied.error().Annotate("built block");
  if (f->block.Txs.size() != kBlockTxs) return Error("built block is not full");
  NORV_RETURN_IF_ERROR(AppendSignedMessages(f->block.Txs, &f->signed_msgs));
  return f;
}

// ValidateAndApplyBlock on a 500-transaction block. fresh_sigs:1 forgets the verified signatures
// before each run (a block from a peer whose transactions this node never saw) and, untimed, checks
// the block's signatures with bare libsodium on all cores: ratio_to_verify is that time over the
// validation's. fresh_sigs:0 keeps them (a block of transactions that passed through this node's
// pool).
void BM_ValidateBlock(benchmark::State& state) {
  const auto& f = Once(&MakeBlockFixture);
  if (!f.ok()) {
    state.SkipWithError(f.error().message().c_str());
    return;
  }
  const chain::Chain& ch = (*f)->builder->ch();
  const core::Block& block = (*f)->block;
  const core::Block* parent = (*f)->prefix.back().get();
  const chain::BlockSeq prefix((*f)->prefix);
  const bool fresh = state.range(0) != 0;
  double validate_seconds = 0;
  double verify_seconds = 0;
  size_t bad = 0;
  for (auto _ : state) {
    if (fresh) {
      state.PauseTiming();
      verify_seconds += VerifyOn(AllCores(), (*f)->signed_msgs, &bad);
      ch.ForgetVerifiedSignatures();
      state.ResumeTiming();
    }
    const auto t0 = std::chrono::steady_clock::now();
    auto st = ch.ValidateAndApplyBlock(&block, parent, (*f)->base, prefix);
    validate_seconds += SecondsSince(t0);
    if (!st.ok()) {
      state.SkipWithError(st.error().message().c_str());
      break;
    }
    benchmark::DoNotOptimize(st);
  }
  if (bad != 0) state.SkipWithError("a signature failed to verify");
  state.counters["txs_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kBlockTxs, benchmark::Counter::kIsRate);
  if (fresh && validate_seconds > 0) {
    state.counters["ratio_to_verify"] = verify_seconds / validate_seconds;
  }
}
BENCHMARK(BM_ValidateBlock)->ArgName("fresh_sigs")->Arg(1)->Arg(0)->UseRealTime();

// ---- 2. Reloading a stored chain ----

// Where the reload data directory lives; kept between runs since building it takes a while.
std::string ReloadDir() {
  if (const char* env = std::getenv("NORV_BENCH_RELOAD_DIR"); env != nullptr && *env != '\0') {
    return env;
  }
  return (fs::temp_directory_path() / "norv-bench-reload-200x500").string();
}

// A clock at the head's time, which every stored block's time rule accepts.
const ManualClock& ReloadClock() {
  static const ManualClock clock(ChainBuilder::SlotTime(kReloadHeight));
  return clock;
}

// Builds the reload data directory: 20 funded senders, then 200 mined blocks of 500 transfers
// admitted through SubmitTx. The marker file is written last.
Status BuildReloadDir(const std::string& dir) {
  // Replace only what an earlier build left: the directory may come from the environment.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    if (name != "blocks" && name != "state.json" && name != "state.json.tmp" &&
        name != kCompleteMarker) {
      return Error("refusing to replace " + dir + ": it holds " + name);
    }
  }
  fs::remove_all(dir, ec);
  if (ec) return Error("remove " + dir + ": " + ec.message());
  std::fprintf(stderr, "building %d blocks of %d transactions in %s ...\n", kReloadBlocks,
               kBlockTxs, dir.c_str());
  ChainBuilder b(dir);
  NORV_RETURN_IF_ERROR(b.Open());
  NORV_RETURN_IF_ERROR(b.Mine());
  const std::vector<TestKey> senders = NewKeys(kSenders);
  NORV_RETURN_IF_ERROR(b.Fund(senders, uint64_t{kReloadBlocks} * kPerSender * (kAmount + kFee)));
  const std::string to = NewKey().addr;
  for (int i = 0; i < kReloadBlocks; ++i) {
    for (auto& tx : SignedTransfers(senders, uint64_t{1} + uint64_t(i) * kPerSender, to, b.Now())) {
      NORV_RETURN_IF_ERROR(b.ch().SubmitTx(std::move(tx)));
    }
    NORV_RETURN_IF_ERROR(b.Mine(kBlockTxs));
  }
  if (b.ch().Height() != kReloadHeight) return Error("unexpected height after building");
  b.Close();
  return WriteFile(JoinPath(dir, kCompleteMarker), "", 0644);
}

struct ReloadFixture {
  std::string dir;
  std::unique_ptr<chain::Chain> ch;  // the stored chain, opened once
  size_t blocks = 0;
  size_t txs = 0;
  std::vector<SignedMessage> signed_msgs;  // every transaction's signing bytes, key, signature
};

Result<std::unique_ptr<chain::Chain>> OpenReloadDir(const std::string& dir) {
  auto ch = chain::NewChain(testing::NodeConfig(dir), ReloadClock().AsClock());
  if (!ch.ok()) return ch.error();
  if ((*ch)->Height() != kReloadHeight) return Error("stored chain has the wrong height");
  return ch;
}

Result<std::unique_ptr<ReloadFixture>> MakeReloadFixture() {
  auto f = std::make_unique<ReloadFixture>();
  f->dir = ReloadDir();
  auto ch = PathExists(JoinPath(f->dir, kCompleteMarker))
                ? OpenReloadDir(f->dir)
                : Result<std::unique_ptr<chain::Chain>>(Error("absent"));
  if (!ch.ok()) {
    NORV_RETURN_IF_ERROR(BuildReloadDir(f->dir));
    ch = OpenReloadDir(f->dir);
    if (!ch.ok()) return ch.error().Annotate("reopen");
  }
  f->ch = std::move(ch).value();
  const auto blocks = f->ch->BlocksSnapshot();
  f->blocks = blocks.size();
  for (const auto& b : blocks) NORV_RETURN_IF_ERROR(AppendSignedMessages(b->Txs, &f->signed_msgs));
  f->txs = f->signed_msgs.size();
  return f;
}

// NewChain on the stored chain: read and decode every block file, check every block and
// signature, rebuild the state. After each reload (untimed) the same signatures are checked with
// bare libsodium on all cores; ratio_to_verify is the reload's transaction rate over that rate,
// so 1.0 means reloading costs no more than the signature checks alone.
void BM_ReloadChain(benchmark::State& state) {
  const auto& fr = Once(&MakeReloadFixture);
  if (!fr.ok()) {
    state.SkipWithError(fr.error().message().c_str());
    return;
  }
  const ReloadFixture& f = **fr;
  double reload_seconds = 0;
  double verify_seconds = 0;
  size_t bad = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto ch = chain::NewChain(testing::NodeConfig(f.dir), ReloadClock().AsClock());
    const double seconds = SecondsSince(t0);
    if (!ch.ok() || (*ch)->Height() != kReloadHeight) {
      state.SkipWithError(ch.ok() ? "reloaded chain has the wrong height"
                                  : ch.error().message().c_str());
      break;
    }
    state.SetIterationTime(seconds);
    reload_seconds += seconds;
    verify_seconds += VerifyOn(AllCores(), f.signed_msgs, &bad);
  }
  if (bad != 0) state.SkipWithError("a stored signature failed to verify");
  if (reload_seconds <= 0 || verify_seconds <= 0) return;
  const double iters = static_cast<double>(state.iterations());
  state.counters["blocks_per_s"] = iters * static_cast<double>(f.blocks) / reload_seconds;
  state.counters["txs_per_s"] = iters * static_cast<double>(f.txs) / reload_seconds;
  state.counters["verify_per_s"] = iters * static_cast<double>(f.txs) / verify_seconds;
  state.counters["ratio_to_verify"] = verify_seconds / reload_seconds;
  state.counters["threads"] = AllCores();
}
BENCHMARK(BM_ReloadChain)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// The two parts of a reload on their own: reading and decoding the block files ...
void BM_LoadBlocksFromDisk(benchmark::State& state) {
  const auto& fr = Once(&MakeReloadFixture);
  if (!fr.ok()) {
    state.SkipWithError(fr.error().message().c_str());
    return;
  }
  const ReloadFixture& f = **fr;
  for (auto _ : state) {
    auto blocks = f.ch->LoadBlocksFromDisk();
    if (!blocks.ok() || blocks->size() != f.blocks) {
      state.SkipWithError("load failed");
      break;
    }
    benchmark::DoNotOptimize(blocks);
  }
  const double iters = static_cast<double>(state.iterations());
  state.counters["blocks_per_s"] =
      benchmark::Counter(iters * static_cast<double>(f.blocks), benchmark::Counter::kIsRate);
  state.counters["txs_per_s"] =
      benchmark::Counter(iters * static_cast<double>(f.txs), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LoadBlocksFromDisk)->UseRealTime()->Unit(benchmark::kMillisecond);

// ... and checking the decoded chain with no signature remembered.
void BM_ValidateChainAndRebuildState(benchmark::State& state) {
  const auto& fr = Once(&MakeReloadFixture);
  if (!fr.ok()) {
    state.SkipWithError(fr.error().message().c_str());
    return;
  }
  const ReloadFixture& f = **fr;
  const auto blocks = f.ch->BlocksSnapshot();
  for (auto _ : state) {
    state.PauseTiming();
    f.ch->ForgetVerifiedSignatures();
    state.ResumeTiming();
    auto st = f.ch->ValidateChainAndRebuildState(blocks);
    if (!st.ok()) {
      state.SkipWithError(st.error().message().c_str());
      break;
    }
    benchmark::DoNotOptimize(st);
  }
  state.counters["txs_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(f.txs),
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ValidateChainAndRebuildState)->UseRealTime()->Unit(benchmark::kMillisecond);

// ---- 3. Admission into the pool ----

struct AdmissionFixture {
  TempDir prepared;  // a chain with 200 funded senders, closed
  int64_t now = 0;
  std::vector<core::Transaction> txs;  // 200 senders x 25, in arrival order
  std::vector<SignedMessage> signed_msgs;
};

Result<std::unique_ptr<AdmissionFixture>> MakeAdmissionFixture() {
  auto f = std::make_unique<AdmissionFixture>();
  ChainBuilder b(f->prepared.str());
  NORV_RETURN_IF_ERROR(b.Open());
  NORV_RETURN_IF_ERROR(b.Mine());
  const std::vector<TestKey> senders = NewKeys(kPoolSenders);
  NORV_RETURN_IF_ERROR(b.Fund(senders, 100'000));
  f->now = b.Now();
  f->txs = SignedTransfers(senders, 1, NewKey().addr, f->now);
  NORV_RETURN_IF_ERROR(AppendSignedMessages(f->txs, &f->signed_msgs));
  b.Close();
  return f;
}

// SubmitTx of 5000 signed transfers into an empty pool, filling it. Each run opens a fresh copy
// of the prepared data directory (untimed), so no signature is remembered from an earlier run.
// SubmitTx checks each signature on the calling thread, so ratio_to_verify_1core sets the run
// against bare libsodium checking the same signatures on one thread (untimed, between runs).
void BM_SubmitTxFillPool(benchmark::State& state) {
  const auto& fr = Once(&MakeAdmissionFixture);
  if (!fr.ok()) {
    state.SkipWithError(fr.error().message().c_str());
    return;
  }
  const AdmissionFixture& f = **fr;
  const ManualClock clock(f.now);
  std::unique_ptr<chain::Chain> ch;
  std::unique_ptr<TempDir> dir;
  std::vector<core::Transaction> txs;
  size_t refused = 0;
  std::string first_refusal;
  double submit_seconds = 0;
  double verify_seconds = 0;
  size_t bad = 0;
  for (auto _ : state) {
    state.PauseTiming();
    verify_seconds += VerifyOn(1, f.signed_msgs, &bad);
    ch.reset();
    dir = std::make_unique<TempDir>();
    std::error_code ec;
    fs::copy(f.prepared.path(), dir->path(), fs::copy_options::recursive, ec);
    auto opened = ec ? Result<std::unique_ptr<chain::Chain>>(Error("copy: " + ec.message()))
                     : chain::NewChain(testing::NodeConfig(dir->str()), clock.AsClock());
    if (!opened.ok()) {
      state.SkipWithError(opened.error().message().c_str());
      break;
    }
    ch = std::move(opened).value();
    txs = f.txs;
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    for (auto& tx : txs) {
      Status s = ch->SubmitTx(std::move(tx));
      if (!s.ok() && refused++ == 0) first_refusal = s.error().message();
    }
    submit_seconds += SecondsSince(t0);
  }
  if (refused != 0) {
    state.SkipWithError(("refused: " + first_refusal).c_str());
  } else if (ch && ch->MempoolLen() != f.txs.size()) {
    state.SkipWithError("pool not full");
  } else if (bad != 0) {
    state.SkipWithError("a signature failed to verify");
  }
  state.counters["txs_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(f.txs.size()),
      benchmark::Counter::kIsRate);
  if (submit_seconds > 0) state.counters["ratio_to_verify_1core"] = verify_seconds / submit_seconds;
}
BENCHMARK(BM_SubmitTxFillPool)->UseRealTime()->Unit(benchmark::kMillisecond);

// ---- 4. A new head while orphans wait ----

constexpr int kWideBlocks = 240;  // blocks of 500 transfers, each to a new account
constexpr uint64_t kWideHeight = 2 + kWideBlocks;
constexpr int kNewHeads = 20;  // per run: 20 minutes of chain time, well within an orphan's hour

// Where the wide data directory (120,000 accounts) lives; kept between runs.
std::string WideDir() {
  if (const char* env = std::getenv("NORV_BENCH_WIDE_DIR"); env != nullptr && *env != '\0') {
    return env;
  }
  return (fs::temp_directory_path() / "norv-bench-wide-240x500").string();
}

// Where the chains under test live: memory when the machine has it, so that the block and state
// file writes of each new head cost the same in every run.
fs::path ScratchRoot() {
  std::error_code ec;
  return fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
}

// Builds the wide data directory: 20 funded senders, then 240 mined blocks whose 500 transfers
// each pay a new address. The marker file is written last.
Status BuildWideDir(const std::string& dir) {
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (ec) return Error("remove " + dir + ": " + ec.message());
  std::fprintf(stderr, "building %d blocks of %d transfers to new accounts in %s ...\n",
               kWideBlocks, kBlockTxs, dir.c_str());
  ChainBuilder b(dir);
  NORV_RETURN_IF_ERROR(b.Open());
  NORV_RETURN_IF_ERROR(b.Mine());
  const std::vector<TestKey> senders = NewKeys(kSenders);
  NORV_RETURN_IF_ERROR(b.Fund(senders, uint64_t{kWideBlocks} * kPerSender * (kAmount + kFee)));
  std::mt19937_64 rng(7);
  for (int i = 0; i < kWideBlocks; ++i) {
    const uint64_t first = uint64_t{1} + uint64_t(i) * kPerSender;
    for (uint64_t n = first; n < first + kPerSender; ++n) {
      for (const auto& k : senders) {
        const std::string to = fmt::format("{:08x}{:016x}{:016x}", rng() >> 32, rng(), rng());
        NORV_RETURN_IF_ERROR(
            b.ch().SubmitTx(SignTransfer(k, to, kAmount, kFee, n, b.Now()).value()));
      }
    }
    NORV_RETURN_IF_ERROR(b.Mine(kBlockTxs));
  }
  if (b.ch().Height() != kWideHeight) return Error("unexpected height after building");
  b.Close();
  return WriteFile(JoinPath(dir, kCompleteMarker), "", 0644);
}

struct NewHeadFixture {
  explicit NewHeadFixture(const fs::path& root) : dir(root) {}
  TempDir dir;
  ManualClock clock{ChainBuilder::SlotTime(kWideHeight)};
  std::unique_ptr<chain::Chain> ch;
  TestKey miner = NewKey();
};

// A copy of the wide chain with `orphans` blocks waiting in the orphan pool: siblings of the
// main-chain blocks at the top 200 heights, each with a real proof of work at the height's target,
// so every one of them starts a branch from the main chain. None can outweigh it.
Result<std::unique_ptr<NewHeadFixture>> MakeNewHeadFixture(int orphans) {
  const std::string wide = WideDir();
  if (!PathExists(JoinPath(wide, kCompleteMarker))) NORV_RETURN_IF_ERROR(BuildWideDir(wide));
  auto f = std::make_unique<NewHeadFixture>(ScratchRoot());
  std::error_code ec;
  fs::copy(wide, f->dir.path(), fs::copy_options::recursive, ec);
  if (ec) return Error("copy " + wide + ": " + ec.message());
  auto ch = chain::NewChain(testing::NodeConfig(f->dir.str()), f->clock.AsClock());
  if (!ch.ok()) return ch.error();
  f->ch = std::move(ch).value();
  if (f->ch->Height() != kWideHeight) return Error("stored chain has the wrong height");
  const auto blocks = f->ch->BlocksSnapshot();
  for (int i = 0; i < orphans; ++i) {
    const uint64_t h = kWideHeight - static_cast<uint64_t>(i % 200);
    const std::vector<chain::BlockPtr> prefix(blocks.begin(),
                                              blocks.begin() + static_cast<ptrdiff_t>(h));
    auto b = testing::BuildBlock(f->ch->Cfg, prefix, NewKey().addr, {},
                                 ChainBuilder::SlotTime(h) + 1 + i / 200);
    if (!b.ok()) return b.error();
    Status s = f->ch->AcceptBlockFromPeer(std::make_shared<const core::Block>(std::move(b).value()));
    if (s.ok() || !s.error().Is(chain::kStoredOrphan)) {
      return Error("sibling at height " + std::to_string(h) + " was not stored as an orphan");
    }
  }
  if (f->ch->OrphanPoolLen() != static_cast<size_t>(orphans)) return Error("orphans not all held");
  return f;
}

// AcceptBlockFromPeer of an empty block that extends the head of a chain of 120,000 accounts,
// with `orphans` blocks waiting (built and solved untimed). The difference between the two runs
// is what waiting orphans cost each new head.
void BM_NewHeadWithOrphans(benchmark::State& state) {
  static std::map<int64_t, Result<std::unique_ptr<NewHeadFixture>>> fixtures;
  const int64_t orphans = state.range(0);
  if (!fixtures.contains(orphans)) {
    fixtures.emplace(orphans, MakeNewHeadFixture(static_cast<int>(orphans)));
  }
  const auto& fr = fixtures.at(orphans);
  if (!fr.ok()) {
    state.SkipWithError(fr.error().message().c_str());
    return;
  }
  NewHeadFixture& f = **fr;
  for (auto _ : state) {
    state.PauseTiming();
    const uint64_t h = f.ch->Height() + 1;
    f.clock.SetUnix(ChainBuilder::SlotTime(h));
    auto b = testing::BuildBlock(f.ch->Cfg, f.ch->BlocksSnapshot(), f.miner.addr, {},
                                 ChainBuilder::SlotTime(h));
    if (!b.ok()) {
      state.SkipWithError(b.error().message().c_str());
      break;
    }
    auto block = std::make_shared<const core::Block>(std::move(b).value());
    state.ResumeTiming();
    Status s = f.ch->AcceptBlockFromPeer(std::move(block));
    if (!s.ok()) {
      state.SkipWithError(s.error().message().c_str());
      break;
    }
  }
  state.counters["orphans_held"] = static_cast<double>(f.ch->OrphanPoolLen());
}
BENCHMARK(BM_NewHeadWithOrphans)
    ->ArgName("orphans")
    ->Arg(0)
    ->Arg(256)
    ->Iterations(kNewHeads)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace norv

BENCHMARK_MAIN();
