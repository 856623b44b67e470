#pragma once
// Views of post details counted in memory and written in batches: one
// UPDATE per post and flush, all in one transaction, at least once a second
// while running and once more when stopped. A crash loses at most the views
// of the last interval; the count shown may lag behind by as much.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "core/errs.h"
#include "db/db.h"
#include "repo/post_repo.h"

namespace fablor::service {

class ViewCounter {
 public:
  ViewCounter(db::Querier& db, repo::PostRepo& posts) : db_(db), posts_(posts) {}
  ~ViewCounter() { Stop(); }
  ViewCounter(const ViewCounter&) = delete;
  ViewCounter& operator=(const ViewCounter&) = delete;

  // Called after each flush that wrote something (answers showing counts
  // are then out of date).
  void OnFlushed(std::function<void()> fn) { on_flushed_ = std::move(fn); }

  // One more view of the post. Cheap: a map increment under a short lock.
  void Add(uint64_t post_id);
  // Views counted and not yet written.
  uint64_t Pending() const;
  // Writes what was counted; on failure the views are kept for the next
  // flush. The number of posts written.
  errs::Result<size_t> Flush();

  // Flushes every `every` on a thread of its own until Stop.
  void Start(std::chrono::milliseconds every = std::chrono::seconds(1));
  // Ends the thread (if any) and flushes what is left. Idempotent.
  void Stop();

 private:
  db::Querier& db_;
  repo::PostRepo& posts_;
  std::function<void()> on_flushed_;

  mutable std::mutex mu_;
  std::unordered_map<uint64_t, uint64_t> pending_;
  std::mutex flush_mu_;  // one flush at a time

  std::mutex run_mu_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace fablor::service
