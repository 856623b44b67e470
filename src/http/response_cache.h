#pragma once
// Complete answers of public GET routes (status, the handler's headers, body),
// kept in memory up to a byte budget and keyed by the request target (path and
// query as sent).
//
// Staleness: every write that can change an answer bumps the generation
// after it has committed and before its own answer goes out (Invalidate). An
// answer is stored under the generation read before its handler began, and
// served only while that generation is current; so once a write has
// returned, no answer computed before it can be served. Answers also expire
// after `ttl` (other instances on the same database write behind our back)
// and at the next scheduled publication (a scheduled post becomes visible by
// the clock alone).
//
// Misses: one request per key computes the answer at a time; others asking
// for the same target meanwhile wait for it (up to `flight_wait`) and answer
// from what it stored, so a popular answer expiring under load is computed
// once, not by every worker at once. When it stored nothing (a failure, an
// answer that is never kept, a write in between), each computes its own.
// An answer only past its few seconds (no write since, no publication due)
// is given to them meanwhile, so expiry under load costs nobody a wait.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "http/context.h"

namespace fablor::http {

// One stored answer. The body is kept in two parts around the request id it
// carried (the envelope's last member), so a hit answers with its own id.
struct CachedAnswer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // set by the handler
  std::string body_head;
  std::string body_tail;  // empty when the body carries no request id
  bool splice_id = false;
  // Runs on every hit (a detail counts its view).
  std::function<void()> on_hit;
  uint64_t generation = 0;
  uint64_t refresh = 0;  // ResponseCache::Refresh count it was computed under
  std::chrono::system_clock::time_point expires;
  // Past `expires` and before this, the answer is still given to those
  // asking while another request computes it anew (the next scheduled
  // publication ends it, as it does `expires`).
  std::chrono::system_clock::time_point usable_until;
  size_t bytes = 0;
};

class ResponseCache {
 public:
  using Clock = std::chrono::system_clock;
  using NowFunc = std::function<Clock::time_point()>;
  // The earliest future moment the published set changes by itself (a
  // scheduled post's time), or nullopt when none is known.
  using NextChange = std::function<std::optional<Clock::time_point>()>;

  struct Options {
    size_t max_bytes = 16u << 20;
    std::chrono::milliseconds ttl{5000};
    NowFunc now;  // null: the system clock
    std::chrono::milliseconds flight_wait{5000};
  };

  explicit ResponseCache(Options options);
  ResponseCache(const ResponseCache&) = delete;
  ResponseCache& operator=(const ResponseCache&) = delete;

  // Set once before serving.
  void SetNextChange(NextChange fn) { next_change_ = std::move(fn); }

  uint64_t Generation() const { return generation_.load(std::memory_order_acquire); }
  // Drops every answer; answers being computed now will not be stored.
  void Invalidate();
  // Ages every answer: each is computed anew when next asked for, and meanwhile
  // still given to others asking (for what may lag a moment: view counts).
  void Refresh() { refresh_.fetch_add(1, std::memory_order_acq_rel); }

  // The current answer for the key, or null; with `stale_ok`, also one past
  // its few seconds or aged by Refresh, but before `usable_until`.
  std::shared_ptr<const CachedAnswer> Lookup(std::string_view key, bool stale_ok = false);
  // Stores an answer computed under `generation`; ignored when that
  // generation is no longer current or the answer exceeds the budget.
  void Store(std::string key, CachedAnswer answer);

  // Bytes held (keys, bodies, headers and bookkeeping).
  size_t Bytes() const;
  size_t Entries() const;
  // Keys whose answer is being computed now.
  size_t InFlight() const;

  // Fills `c.res` from the answer (headers added to those already set).
  static void Answer(Context& c, const CachedAnswer& a);
  // The answer as `c.res` stands after its handler ran, minus the headers in
  // `before` (set by earlier middleware); nullopt when it must not be stored
  // (not 200, a cookie, a file body, a HEAD request).
  static std::optional<CachedAnswer> Capture(const Context& c, const Headers& before);
  // The key of a request.
  static std::string_view Key(const Request& req) { return req.target; }

  // Route middleware: answers from the cache or runs the handler and keeps
  // its answer.
  HandlerFunc Middleware();
  // Route middleware of writes: invalidates after the handler unless the
  // request was refused (4xx), which changed nothing.
  HandlerFunc InvalidateAfter();

 private:
  struct Entry {
    std::string key;
    std::shared_ptr<const CachedAnswer> answer;
  };
  using LRU = std::list<Entry>;
  // One computation of a missing answer, which later askers wait for.
  struct Flight {
    std::mutex mu;
    std::condition_variable cv;
    bool landed = false;
  };
  // The flight computing `key`, and whether the caller is to fly it (none
  // was under way).
  std::pair<std::shared_ptr<Flight>, bool> board(const std::string& key);
  // Ends the caller's flight, waking those waiting for it.
  void land(const std::string& key, const std::shared_ptr<Flight>& f);
  // Answers `c` from the cache; false on a miss.
  bool answerFromCache(Context& c, std::shared_ptr<const CachedAnswer> hit);

  Clock::time_point now() const { return now_ ? now_() : Clock::now(); }
  // When an answer stored now expires, and until when it stays usable.
  std::pair<Clock::time_point, Clock::time_point> expiry(Clock::time_point now,
                                                         uint64_t generation);
  void eraseLocked(LRU::iterator it);

  const size_t max_bytes_;
  const std::chrono::milliseconds ttl_;
  const std::chrono::milliseconds flight_wait_;
  NowFunc now_;
  NextChange next_change_;

  std::atomic<uint64_t> generation_{1};
  std::atomic<uint64_t> refresh_{0};
  mutable std::mutex mu_;
  std::mutex next_mu_;
  LRU lru_;  // most recently used first
  std::unordered_map<std::string_view, LRU::iterator> index_;
  size_t bytes_ = 0;
  mutable std::mutex flights_mu_;
  std::unordered_map<std::string, std::shared_ptr<Flight>> flights_;
  // The next change as last read, with the generation and time it was read at.
  std::optional<Clock::time_point> next_;
  uint64_t next_generation_ = 0;
  Clock::time_point next_read_at_{};
};

}  // namespace fablor::http
