#include "captcha/store.h"

namespace fablor::captcha {

MemoryStore::MemoryStore(Clock clock, size_t capacity, bool start_sweeper)
    : clock_(std::move(clock)), capacity_(capacity < 1 ? 1 : capacity) {
  if (start_sweeper) sweeper_ = std::thread([this] { sweepLoop(); });
}

MemoryStore::~MemoryStore() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (sweeper_.joinable()) sweeper_.join();
}

void MemoryStore::Put(const std::string& token, storeItem item) {
  std::lock_guard lock(mu_);
  // Full: a flood of pictures must not grow memory. Tokens are random, so
  // the first bucket's entry is an arbitrary one; honest visitors lose at
  // most a picture they can fetch again.
  if (items_.size() >= capacity_ && !items_.contains(token)) items_.erase(items_.begin());
  items_[token] = std::move(item);
}

std::optional<storeItem> MemoryStore::Take(const std::string& token) {
  std::lock_guard lock(mu_);
  auto it = items_.find(token);
  if (it == items_.end()) return std::nullopt;
  storeItem out = std::move(it->second);
  items_.erase(it);
  return out;
}

void MemoryStore::Sweep() {
  auto now = clock_();
  std::lock_guard lock(mu_);
  std::erase_if(items_, [&](const auto& kv) { return kv.second.expires < now; });
}

size_t MemoryStore::Size() const {
  std::lock_guard lock(mu_);
  return items_.size();
}

void MemoryStore::sweepLoop() {
  std::unique_lock lock(mu_);
  while (!stopping_) {
    if (cv_.wait_for(lock, kSweepEvery, [this] { return stopping_; })) return;
    lock.unlock();
    Sweep();
    lock.lock();
  }
}

}  // namespace fablor::captcha
