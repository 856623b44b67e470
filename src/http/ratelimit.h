#pragma once
// Per-client token buckets for the public write routes. One Limiter per route;
// the key is the client address, "|" and the route pattern.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "http/context.h"

namespace fablor::ratelimit {

using Clock = std::function<std::chrono::steady_clock::time_point()>;

inline constexpr std::chrono::seconds kSweepEvery{300};
inline constexpr std::chrono::seconds kIdleFor{600};

class Limiter {
 public:
  // Capacity max(per_min, 1); refills per_min/60 tokens a second, never when
  // per_min <= 0. A null clock means the steady clock. `sweeper` starts the
  // background thread that forgets idle clients every kSweepEvery.
  explicit Limiter(int64_t per_min, Clock clock = nullptr, bool sweeper = true);
  ~Limiter();
  Limiter(const Limiter&) = delete;
  Limiter& operator=(const Limiter&) = delete;

  // Takes one token for `key`; false when the bucket is empty.
  bool Allow(const std::string& key);
  // Drops entries idle for more than kIdleFor (what the sweeper does).
  void Sweep();
  size_t Size() const;

 private:
  struct limiter {
    double tokens;
    std::chrono::steady_clock::time_point last;
  };
  struct keyLimiter {
    limiter bucket;
    std::chrono::steady_clock::time_point lastSeen;
  };
  std::chrono::steady_clock::time_point now() const;
  void sweepLoop();

  double rate_;      // tokens per second
  double capacity_;  // at least 1
  Clock clock_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, keyLimiter> entries_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
  std::thread sweeper_;
};

// The route middleware: 429 / 4000 once the client's bucket is empty. The
// limiter (and its sweeper) lives as long as the returned handler.
http::HandlerFunc Middleware(int64_t per_min);
http::HandlerFunc Middleware(std::shared_ptr<Limiter> limiter);

}  // namespace fablor::ratelimit
