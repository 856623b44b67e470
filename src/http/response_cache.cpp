/*
 * Caches whole GET answers in an LRU list whose nodes own the keys, with a hash index of
 * string_views into those nodes, all under mu_. Middleware looks an answer up, or else boards a
 * per-key flight so concurrent misses wait for one handler run, then captures the response, stores
 * it and lands the flight. Staleness rests on the atomic generation, read before the handler and
 * checked again when storing.
 */
#include "http/response_cache.h"

#include <tuple>

#include "core/json.h"

namespace fablor::http {

namespace {

constexpr std::string_view kIDMember = ",\"request_id\":";
// Bookkeeping per entry besides its texts (list node, index slot, control block).
constexpr size_t kEntryOverhead = 256;

// Quoted the same way Envelope writes the id, so Capture can match the body's last bytes exactly.
std::string escapedID(std::string_view id) {
  std::string out;
  json::WriteString(out, id);
  return out;
}

}  // namespace

ResponseCache::ResponseCache(Options o)
    : max_bytes_(o.max_bytes), ttl_(o.ttl), flight_wait_(o.flight_wait), now_(std::move(o.now)) {}

void ResponseCache::Invalidate() {
  // The generation goes up before the clear, so a Store begun under the old one either fails its
  // recheck under mu_ or finishes first and is cleared with the rest.
  generation_.fetch_add(1, std::memory_order_acq_rel);
  LRU dropped;
  {
    std::lock_guard lk(mu_);
    index_.clear();
    dropped.swap(lru_);
    bytes_ = 0;
  }
  // The answers are freed outside the lock.
}

std::shared_ptr<const CachedAnswer> ResponseCache::Lookup(std::string_view key, bool stale_ok) {
  if (max_bytes_ == 0) return nullptr;
  auto t = now();
  uint64_t gen = Generation();
  std::lock_guard lk(mu_);
  auto it = index_.find(key);
  if (it == index_.end()) return nullptr;
  const auto& a = it->second->answer;
  // Entries of an old generation or past usable_until are erased on sight; one only past expires
  // or aged by Refresh stays for stale readers.
  if (a->generation != gen || t >= a->usable_until) {
    eraseLocked(it->second);
    return nullptr;
  }
  if (!stale_ok && (t >= a->expires || a->refresh != refresh_.load(std::memory_order_acquire)))
    return nullptr;
  lru_.splice(lru_.begin(), lru_, it->second);
  return a;
}

void ResponseCache::eraseLocked(LRU::iterator it) {
  bytes_ -= it->answer->bytes;
  index_.erase(std::string_view(it->key));
  lru_.erase(it);
}

std::pair<ResponseCache::Clock::time_point, ResponseCache::Clock::time_point>
ResponseCache::expiry(Clock::time_point t, uint64_t generation) {
  // With ttl 5 s, an answer stored at 0 s expires at 5 s and stays usable until 10 s; a next
  // change at 3 s cuts both to 3 s.
  auto until = t + ttl_;
  // Served while computed anew for at most another lifetime.
  auto usable = until + ttl_;
  if (!next_change_) return {until, usable};
  std::lock_guard lk(next_mu_);
  // The next publication is read again after any write, when it has passed,
  // and at least once per lifetime of an answer.
  if (next_generation_ != generation || t >= next_read_at_ + ttl_ || (next_ && t >= *next_)) {
    next_ = next_change_();
    next_generation_ = generation;
    next_read_at_ = t;
  }
  if (next_ && *next_ < until) until = *next_;
  if (next_ && *next_ < usable) usable = *next_;
  return {until, usable};
}

void ResponseCache::Store(std::string key, CachedAnswer a) {
  if (max_bytes_ == 0 || a.generation != Generation()) return;
  auto t = now();
  std::tie(a.expires, a.usable_until) = expiry(t, a.generation);
  // Nothing is stored when the expiry is not after now, as with ttl 0 or a next change that is not
  // in the future.
  if (t >= a.expires) return;
  a.bytes = kEntryOverhead + 2 * key.size() + a.body_head.size() + a.body_tail.size();
  for (const auto& [k, v] : a.headers) a.bytes += k.size() + v.size() + 64;
  // One answer may take an eighth of the budget at most.
  if (a.bytes > max_bytes_ / 8) return;
  auto answer = std::make_shared<const CachedAnswer>(std::move(a));
  LRU dropped;
  std::lock_guard lk(mu_);
  // Checked again under mu_ because Invalidate may have run since the first check.
  if (answer->generation != Generation()) return;
  if (auto it = index_.find(key); it != index_.end()) {
    auto old = it->second;  // the index entry dies with erase
    bytes_ -= old->answer->bytes;
    index_.erase(it);
    // Replaced and evicted nodes go to dropped, declared before the lock, so they are freed after
    // mu_ is released.
    dropped.splice(dropped.end(), lru_, old);
  }
  lru_.push_front(Entry{std::move(key), answer});
  index_.emplace(std::string_view(lru_.front().key), lru_.begin());
  bytes_ += answer->bytes;
  while (bytes_ > max_bytes_ && !lru_.empty()) {
    auto last = std::prev(lru_.end());
    bytes_ -= last->answer->bytes;
    index_.erase(std::string_view(last->key));
    dropped.splice(dropped.end(), lru_, last);
  }
}

size_t ResponseCache::Bytes() const {
  std::lock_guard lk(mu_);
  return bytes_;
}

size_t ResponseCache::Entries() const {
  std::lock_guard lk(mu_);
  return lru_.size();
}

void ResponseCache::Answer(Context& c, const CachedAnswer& a) {
  c.res.status = a.status;
  // Every name is deleted before any is added, so a header stored twice keeps both values while
  // still replacing what earlier middleware set.
  for (const auto& [k, v] : a.headers) c.res.headers.Del(k);
  for (const auto& [k, v] : a.headers) c.res.headers.Add(k, v);
  if (!a.splice_id) {
    c.res.body = a.body_head;
  } else if (c.request_id.empty()) {
    // The envelope leaves the member out without an id.
    c.res.body.reserve(a.body_head.size() + a.body_tail.size());
    // Cuts the trailing ,"request_id": from the head, so head and tail join into an envelope
    // without that member.
    c.res.body.assign(a.body_head, 0, a.body_head.size() - kIDMember.size());
    c.res.body += a.body_tail;
  } else {
    std::string id = escapedID(c.request_id);
    c.res.body.reserve(a.body_head.size() + id.size() + a.body_tail.size());
    c.res.body = a.body_head;
    c.res.body += id;
    c.res.body += a.body_tail;
  }
  c.res.written = true;
}

std::optional<CachedAnswer> ResponseCache::Capture(const Context& c, const Headers& before) {
  const Response& r = c.res;
  if (c.req.method != "GET" || r.status != 200 || r.file || r.head_only || r.close) return {};
  CachedAnswer a;
  a.status = r.status;
  const auto& old = before.All();
  for (const auto& h : r.headers.All()) {
    // Any Set-Cookie keeps the answer out; a header equal in name and value to one in before is
    // left out as set by earlier middleware.
    if (EqualFold(h.first, "Set-Cookie")) return {};
    if (std::find(old.begin(), old.end(), h) == old.end()) a.headers.push_back(h);
  }
  std::string suffix;
  if (!c.request_id.empty()) {
    suffix = std::string(kIDMember) + escapedID(c.request_id) + "}";
  }
  if (!suffix.empty() && r.body.size() >= suffix.size() &&
      std::string_view(r.body).substr(r.body.size() - suffix.size()) == suffix) {
    // For id abc the suffix is ,"request_id":"abc"}; the head keeps the body up to and including
    // ,"request_id": and the tail is }.
    size_t cut = r.body.size() - suffix.size() + kIDMember.size();
    a.body_head = r.body.substr(0, cut);
    a.body_tail = "}";
    a.splice_id = true;
  } else {
    a.body_head = r.body;
  }
  return a;
}

bool ResponseCache::answerFromCache(Context& c, std::shared_ptr<const CachedAnswer> hit) {
  if (!hit) return false;
  Answer(c, *hit);
  c.Abort();  // the handler does not run
  if (hit->on_hit) hit->on_hit();
  return true;
}

std::pair<std::shared_ptr<ResponseCache::Flight>, bool> ResponseCache::board(
    const std::string& key) {
  std::lock_guard lk(flights_mu_);
  auto [it, fresh] = flights_.try_emplace(key);
  if (fresh) it->second = std::make_shared<Flight>();
  return {it->second, fresh};
}

void ResponseCache::land(const std::string& key, const std::shared_ptr<Flight>& f) {
  {
    std::lock_guard lk(flights_mu_);
    auto it = flights_.find(key);
    // Erased only while the map still holds this flight, so a newer flight for the key is kept;
    // landed is set under f->mu so a waiter cannot miss it.
    if (it != flights_.end() && it->second == f) flights_.erase(it);
  }
  {
    std::lock_guard lk(f->mu);
    f->landed = true;
  }
  f->cv.notify_all();
}

size_t ResponseCache::InFlight() const {
  std::lock_guard lk(flights_mu_);
  return flights_.size();
}

HandlerFunc ResponseCache::Middleware() {
  return [this](Context& c) {
    if (c.req.method != "GET") return c.Next();
    std::shared_ptr<const CachedAnswer> hit = std::move(c.req.cached);
    if (!hit) hit = Lookup(Key(c.req));
    if (answerFromCache(c, std::move(hit))) return;

    std::string key(Key(c.req));
    // (Not a structured binding: clang 14 cannot capture one in a lambda.)
    auto boarded = board(key);
    const std::shared_ptr<Flight>& flight = boarded.first;
    const bool pilot = boarded.second;
    // A follower first takes a stale answer, then waits for the pilot and looks again; on a miss
    // it runs the handler itself and lands nothing.
    if (!pilot) {
      if (answerFromCache(c, Lookup(key, true))) return;
      {
        std::unique_lock lk(flight->mu);
        flight->cv.wait_for(lk, flight_wait_, [&] { return flight->landed; });
      }
      if (answerFromCache(c, Lookup(key))) return;
    }
    // Lands however the handler ends (an exception included), after the
    // answer is stored, so that those waiting find it.
    struct Landing {
      ResponseCache* cache;
      const std::string& key;
      std::shared_ptr<Flight> flight;
      ~Landing() {
        if (flight) cache->land(key, flight);
      }
    } landing{this, key, pilot ? flight : nullptr};

    // Read before the handler, so a write during it makes Store discard the answer, and a Refresh
    // during it leaves the answer stale at once.
    uint64_t gen = Generation();
    uint64_t refresh = refresh_.load(std::memory_order_acquire);
    Headers before = c.res.headers;
    c.Next();
    auto a = Capture(c, before);
    if (!a) return;
    a->generation = gen;
    a->refresh = refresh;
    a->on_hit = std::move(c.on_cache_hit);
    Store(key, std::move(*a));
  };
}

HandlerFunc ResponseCache::InvalidateAfter() {
  return [this](Context& c) {
    try {
      c.Next();
    } catch (...) {
      Invalidate();  // whatever it changed before failing
      throw;
    }
    // 2xx, 3xx and 5xx answers invalidate, and an exception invalidates before it is rethrown.
    if (c.res.status < 400 || c.res.status >= 500) Invalidate();
  };
}

}  // namespace fablor::http
