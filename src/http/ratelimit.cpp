/*
 * Limits requests with one token bucket per key under a single mutex. Allow refills a bucket
 * lazily from the time since its last call, and the optional sweeper thread only forgets keys idle
 * longer than kIdleFor. Middleware keys buckets by client address and route and answers 429 when
 * Allow refuses.
 */
#include "http/ratelimit.h"

#include <algorithm>

#include "http/response.h"

namespace fablor::ratelimit {

// per_min 30 gives 0.5 tokens a second and capacity 30; per_min 0 gives capacity 1 and no refill,
// so each key gets one request.
Limiter::Limiter(int64_t per_min, Clock clock, bool sweeper)
    : rate_(per_min > 0 ? static_cast<double>(per_min) / 60.0 : 0.0),
      capacity_(static_cast<double>(std::max<int64_t>(per_min, 1))),
      clock_(std::move(clock)) {
  if (sweeper) sweeper_ = std::thread([this] { sweepLoop(); });
}

Limiter::~Limiter() {
  {
    std::lock_guard lock(mu_);
    // Set under mu_ so sweepLoop cannot miss the notify between checking the flag and starting its
    // wait.
    stopping_ = true;
  }
  stop_cv_.notify_all();
  if (sweeper_.joinable()) sweeper_.join();
}

std::chrono::steady_clock::time_point Limiter::now() const {
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

bool Limiter::Allow(const std::string& key) {
  auto t = now();
  std::lock_guard lock(mu_);
  auto it = entries_.find(key);
  if (it == entries_.end()) it = entries_.emplace(key, keyLimiter{limiter{capacity_, t}, t}).first;
  keyLimiter& e = it->second;
  e.lastSeen = t;
  limiter& b = e.bucket;
  // A new key starts with a full bucket; with per_min 60 and 2.5 s since last, 2.5 tokens are
  // added, capped at capacity.
  if (rate_ > 0 && t > b.last) {
    double secs = std::chrono::duration<double>(t - b.last).count();
    b.tokens = std::min(capacity_, b.tokens + secs * rate_);
  }
  // A clock reading earlier than last neither refills nor moves it back.
  if (t > b.last) b.last = t;
  if (b.tokens >= 1.0) {
    b.tokens -= 1.0;
    return true;
  }
  return false;
}

void Limiter::Sweep() {
  auto t = now();
  std::lock_guard lock(mu_);
  std::erase_if(entries_, [&](const auto& kv) { return t - kv.second.lastSeen > kIdleFor; });
}

size_t Limiter::Size() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

void Limiter::sweepLoop() {
  std::unique_lock lock(mu_);
  while (!stopping_) {
    if (stop_cv_.wait_for(lock, kSweepEvery, [this] { return stopping_; })) break;
    // Sweep locks mu_ itself.
    lock.unlock();
    Sweep();
    lock.lock();
  }
}

http::HandlerFunc Middleware(std::shared_ptr<Limiter> limiter) {
  return [limiter = std::move(limiter)](http::Context& c) {
    if (!limiter->Allow(c.client_ip + "|" + c.route)) {
      response::Abort(c, 429, errs::kTooMany, "操作过于频繁，请稍后再试");
      return;
    }
    c.Next();
  };
}

http::HandlerFunc Middleware(int64_t per_min) {
  return Middleware(std::make_shared<Limiter>(per_min));
}

}  // namespace fablor::ratelimit
