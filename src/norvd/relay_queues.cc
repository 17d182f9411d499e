// Per-peer relay queues and the workers that drain them.
#include "norvd/relay_queues.h"

#include <algorithm>
#include <utility>

namespace norv::norvd {
namespace {

bool Taken2xx(long status) { return status >= 200 && status <= 299; }

}  // namespace

RelayQueues::RelayQueues(Options options, Outcome outcome)
    : options_(options), outcome_(std::move(outcome)), client_(options.timeout) {}

RelayQueues::~RelayQueues() { Stop(); }

void RelayQueues::Stop() {
  std::vector<std::thread> workers;
  std::map<std::string, Target> dropped;
  {
    MutexLock lock(mu_);
    stopping_ = true;
    client_.Cancel();  // the requests in flight end within a second
    workers.swap(workers_);
    dropped.swap(targets_);
    ready_.clear();
  }
  wake_.notify_all();
  // Joined with mu_ released, because a worker takes it again after its request to see stopping_.
  // A later Stop finds workers_ empty and has nothing to join.
  for (auto& w : workers) w.join();
}

size_t RelayQueues::ActiveTargets() {
  MutexLock lock(mu_);
  return targets_.size();
}

void RelayQueues::StartWorkers() {
  // Threads start with the first relay queued, not in the constructor; later calls find workers_
  // filled.
  if (!workers_.empty() || stopping_) return;
  size_t n = std::max<size_t>(options_.workers, 1);
  workers_.reserve(n);
  for (size_t i = 0; i < n; ++i) workers_.emplace_back([this] { WorkLoop(); });
}

void RelayQueues::MakeReady(const std::string& target, Target& t) {
  // Keeps a target in ready_ at most once and never while a request to it is in flight. WorkLoop
  // calls this again when that request ends, so work queued meanwhile is not lost.
  if (t.busy || t.queued || (t.blocks.empty() && t.txs.empty())) return;
  t.queued = true;
  ready_.push_back(target);
  wake_.notify_one();
}

void RelayQueues::QueueBlock(const std::vector<std::string>& targets, const Payload& block) {
  MutexLock lock(mu_);
  if (stopping_) return;
  StartWorkers();
  for (const auto& target : targets) {
    Target& t = targets_[target];
    t.blocks.push_back(Item{Item::Kind::kBlock, block, nullptr});
    // A ninth waiting block pushes out the oldest. The one in flight has already left the deque
    // and is not counted.
    if (t.blocks.size() > kMaxBlocksPerTarget) t.blocks.pop_front();
    MakeReady(target, t);
  }
}

void RelayQueues::PushTxs(const std::string& target, Item item) {
  Target& t = targets_[target];
  t.tx_count += item.TxCount();
  t.txs.push_back(std::move(item));
  // The oldest go first; one item larger than the bound on its own is still sent.
  while (t.tx_count > options_.max_txs_per_target && t.txs.size() > 1) {
    // The bound counts transactions, but whole items are dropped. With a bound of 4, items of 3
    // and 1 plus a new one of 2 make 6; dropping the front batch leaves 3.
    size_t n = t.txs.front().TxCount();
    t.tx_count -= n;
    t.txs.pop_front();
    dropped_txs_.Add(n);
  }
  MakeReady(target, t);
}

void RelayQueues::QueueTxs(const std::vector<std::string>& targets,
                           const std::vector<Payload>& txs) {
  if (txs.empty()) return;
  // Built once, before the lock; the copy queued for each target shares the same payloads through
  // its pointers.
  Item item;
  if (txs.size() == 1) {
    item = Item{Item::Kind::kTx, txs.front(), nullptr};
  } else {
    item = Item{Item::Kind::kBatch, nullptr, std::make_shared<const std::vector<Payload>>(txs)};
  }
  MutexLock lock(mu_);
  if (stopping_) return;
  StartWorkers();
  for (const auto& target : targets) PushTxs(target, item);
}

RelayQueues::Sent RelayQueues::Send(const std::string& target, const Item& item) {
  // Tells no answer from a refusal, since only a missing answer makes WorkLoop clear the target's
  // transactions.
  auto judged = [](const Result<http::ClientResponse>& r, bool taken) {
    if (!r.ok()) return Sent::kNoAnswer;
    return taken ? Sent::kTaken : Sent::kRefused;
  };
  switch (item.kind) {
    case Item::Kind::kBlock: {
      auto r = client_.Post(target + "/submitBlock", *item.body, "application/json", 0);
      return judged(r, r.ok() && (r->status == 200 || r->status == 202));
    }
    case Item::Kind::kTx: {
      auto r = client_.Post(target + "/submitTx", *item.body, "application/json", 0);
      return judged(r, r.ok() && Taken2xx(r->status));
    }
    case Item::Kind::kBatch: {
      std::string array = "[";
      for (const auto& p : *item.txs) {
        if (array.size() > 1) array.push_back(',');
        array += *p;
      }
      array.push_back(']');
      auto r = client_.Post(target + "/submitTxs", array, "application/json", 0);
      if (!r.ok() || r->status != 404) return judged(r, r.ok() && r->status == 200);
      // A peer without /submitTxs: the transactions one at a time, in order, each its own turn,
      // so a block queued meanwhile goes between them.
      MutexLock lock(mu_);
      // Stop has emptied targets_ by then, and the lookup below would create the entry anew.
      if (stopping_) return Sent::kRequeued;
      Target& t = targets_[target];
      // Walked backwards because push_front reverses the order: pushing c, b, a leaves a at the
      // head, ahead of anything queued during the request.
      for (auto it = item.txs->rbegin(); it != item.txs->rend(); ++it) {
        t.txs.push_front(Item{Item::Kind::kTx, *it, nullptr});
      }
      t.tx_count += item.txs->size();
      // The batch had left tx_count when it was taken, so putting it back can pass the bound. With
      // a bound of 4, a batch of 3 returning to 2 waiting makes 5, and the batch's own first
      // transaction is dropped.
      while (t.tx_count > options_.max_txs_per_target && t.txs.size() > 1) {
        t.tx_count -= t.txs.front().TxCount();
        dropped_txs_.Add(t.txs.front().TxCount());
        t.txs.pop_front();
      }
      return Sent::kRequeued;
    }
  }
  return Sent::kRefused;
}

void RelayQueues::WorkLoop() {
  for (;;) {
    std::string target;
    Item item;
    {
      MutexLock lock(mu_);
      wake_.wait(mu_, [this]() NO_THREAD_SAFETY_ANALYSIS { return stopping_ || !ready_.empty(); });
      if (stopping_) return;
      // Takes the first ready target with a block, or else the one that has been ready longest.
      // Names in ready_ have an entry in targets_, so the lookup adds none.
      auto pick = std::find_if(ready_.begin(), ready_.end(),
                               [this](const std::string& name) NO_THREAD_SAFETY_ANALYSIS {
                                 return !targets_[name].blocks.empty();
                               });
      if (pick == ready_.end()) pick = ready_.begin();
      target = std::move(*pick);
      ready_.erase(pick);
      Target& t = targets_[target];
      t.queued = false;
      t.busy = true;
      if (!t.blocks.empty()) {
        item = std::move(t.blocks.front());
        t.blocks.pop_front();
      } else {
        // Not empty here: a target is listed only with work waiting, and trimming to the bound
        // leaves at least one item.
        item = std::move(t.txs.front());
        t.txs.pop_front();
        t.tx_count -= item.TxCount();
      }
    }
    // Runs without mu_, so relays can be queued meanwhile; busy keeps the other workers away from
    // this target.
    Sent sent = Send(target, item);
    if (sent != Sent::kRequeued) outcome_(target, sent == Sent::kTaken);
    MutexLock lock(mu_);
    if (stopping_) return;
    auto it = targets_.find(target);
    if (it == targets_.end()) continue;
    it->second.busy = false;
    // An unanswered block does not clear the transactions, and an unanswered transaction leaves
    // waiting blocks in place, to be tried next.
    if (sent == Sent::kNoAnswer && item.kind != Item::Kind::kBlock) {
      // A target that let a transaction time out (or cannot be reached) is not sent the rest it
      // has queued: each would hold a worker as long again. Its synchronisation task takes over
      // this node's pool once it answers again.
      dropped_txs_.Add(it->second.tx_count);
      it->second.txs.clear();
      it->second.tx_count = 0;
    }
    if (it->second.blocks.empty() && it->second.txs.empty()) {
      // Entries without work are removed, so ActiveTargets can simply report the size of the map.
      targets_.erase(it);
    } else {
      // Goes to the back of ready_, so a target with a long queue takes turns with the others.
      MakeReady(target, it->second);
    }
  }
}

}  // namespace norv::norvd
