/*
 * Buffers post views in memory per post id and writes them to the posts table in batches, from a
 * background thread or on demand through Flush. mu_ guards the pending map, flush_mu_ lets only
 * one flush run at a time, and run_mu_ with wake_ controls the thread. Stop ends the thread and
 * writes what remains.
 */
#include "service/view_counter.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/log.h"

namespace fablor::service {

void ViewCounter::Add(uint64_t post_id) {
  std::lock_guard lk(mu_);
  ++pending_[post_id];
}

uint64_t ViewCounter::Pending() const {
  std::lock_guard lk(mu_);
  uint64_t n = 0;
  for (const auto& [id, views] : pending_) n += views;
  return n;
}

errs::Result<size_t> ViewCounter::Flush() {
  std::lock_guard flushing(flush_mu_);
  std::vector<std::pair<uint64_t, uint64_t>> batch;
  {
    std::lock_guard lk(mu_);
    if (pending_.empty()) return size_t{0};
    // The map is emptied under mu_ and the database is written without holding it, so Add keeps
    // counting during a slow write.
    batch.assign(pending_.begin(), pending_.end());
    pending_.clear();
  }
  // The same order in every instance: two flushes on one MySQL database
  // cannot deadlock on each other's rows.
  std::sort(batch.begin(), batch.end());
  auto err = db::InTransactionRetrying(db_, [&](db::Querier& tx) -> errs::Error {
    auto posts = posts_.On(tx);
    for (const auto& [id, views] : batch)
      if (auto e = posts.AddViews(id, views)) return e;
    return {};
  });
  if (err) {
    std::lock_guard lk(mu_);
    // On failure the batch is merged back, adding to views counted meanwhile, so the next flush
    // retries them.
    for (const auto& [id, views] : batch) pending_[id] += views;
    return err;
  }
  if (on_flushed_) on_flushed_();
  return batch.size();
}

void ViewCounter::Start(std::chrono::milliseconds every) {
  std::lock_guard lk(run_mu_);
  if (thread_.joinable()) return;
  stopping_ = false;
  thread_ = std::thread([this, every] {
    std::unique_lock lk(run_mu_);
    while (!stopping_) {
      wake_.wait_for(lk, every, [this] { return stopping_; });
      if (stopping_) break;
      // run_mu_ is released during the flush so Stop can set stopping_ without waiting for it.
      lk.unlock();
      if (auto r = Flush(); !r) log::Error("view flush failed", {{"err", r.error()}});
      lk.lock();
    }
  });
}

void ViewCounter::Stop() {
  {
    std::lock_guard lk(run_mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  // A final flush after the join writes views added since the last tick; it also runs when Start
  // was never called.
  if (auto r = Flush(); !r) log::Error("view flush failed", {{"err", r.error()}});
}

}  // namespace fablor::service
