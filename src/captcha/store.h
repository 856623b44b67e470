#pragma once
// Where issued picture codes wait for their one answer. The service sees only
// `Store`, so a store shared by several server instances can replace the
// in-memory one without touching it.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

#include "core/timeutil.h"

namespace fablor::captcha {

using Clock = std::function<timeutil::Time()>;

struct storeItem {
  std::string code;  // as issued, upper case
  timeutil::Time expires;
};

class Store {
 public:
  virtual ~Store() = default;
  // Remembers the code under a fresh token.
  virtual void Put(const std::string& token, storeItem item) = 0;
  // Removes the entry and returns it: every token gets one try.
  virtual std::optional<storeItem> Take(const std::string& token) = 0;
};

// The process's own store: a map under one lock, bounded in entries, swept
// of expired codes every two minutes by a background thread.
class MemoryStore : public Store {
 public:
  static constexpr size_t kDefaultCapacity = 100'000;
  static constexpr std::chrono::minutes kSweepEvery{2};

  explicit MemoryStore(Clock clock = timeutil::Clock::now, size_t capacity = kDefaultCapacity,
                       bool start_sweeper = true);
  ~MemoryStore() override;
  MemoryStore(const MemoryStore&) = delete;
  MemoryStore& operator=(const MemoryStore&) = delete;

  void Put(const std::string& token, storeItem item) override;
  std::optional<storeItem> Take(const std::string& token) override;

  // Drops every entry that expired before one reading of the clock.
  void Sweep();
  size_t Size() const;

 private:
  void sweepLoop();

  Clock clock_;
  size_t capacity_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, storeItem> items_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::thread sweeper_;
};

}  // namespace fablor::captcha
