// The response cache on its own: budget, generations, expiry, what is kept.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

#include "http/response_cache.h"

namespace fablor::http {
namespace {

using namespace std::chrono_literals;

struct Clock {
  ResponseCache::Clock::time_point t{std::chrono::seconds(1'000'000)};
  ResponseCache::NowFunc Func() {
    return [this] { return t; };
  }
};

CachedAnswer answer(uint64_t gen, std::string body) {
  CachedAnswer a;
  a.generation = gen;
  a.body_head = std::move(body);
  return a;
}

TEST(ResponseCache, StaysWithinItsBudgetDroppingTheLeastRecentlyUsed) {
  Clock clock;
  ResponseCache cache({.max_bytes = 64 << 10, .ttl = 5s, .now = clock.Func()});
  cache.Store("/keep", answer(cache.Generation(), std::string(1000, 'k')));
  for (int i = 0; i < 1000; ++i) {
    cache.Store("/p" + std::to_string(i), answer(cache.Generation(), std::string(1000, 'x')));
    ASSERT_LE(cache.Bytes(), 64u << 10);
    ASSERT_TRUE(cache.Lookup("/keep")) << "used again and again, so never the oldest";
  }
  EXPECT_FALSE(cache.Lookup("/p0"));
  EXPECT_TRUE(cache.Lookup("/p999"));
  EXPECT_GT(cache.Entries(), 20u);
  // An answer larger than an eighth of the budget is not kept at all.
  cache.Store("/huge", answer(cache.Generation(), std::string(9 << 10, 'h')));
  EXPECT_FALSE(cache.Lookup("/huge"));
  EXPECT_TRUE(cache.Lookup("/keep"));

  // Storing a key again replaces its answer and its bytes.
  size_t before = cache.Bytes();
  cache.Store("/keep", answer(cache.Generation(), std::string(500, 'n')));
  EXPECT_EQ(cache.Lookup("/keep")->body_head, std::string(500, 'n'));
  EXPECT_EQ(cache.Bytes(), before - 500);
}

TEST(ResponseCache, AnswersOfAnOlderGenerationAreNeverServed) {
  Clock clock;
  ResponseCache cache({.max_bytes = 1 << 20, .ttl = 5s, .now = clock.Func()});
  uint64_t before = cache.Generation();
  cache.Store("/a", answer(before, "old"));
  ASSERT_TRUE(cache.Lookup("/a"));
  cache.Invalidate();
  EXPECT_FALSE(cache.Lookup("/a"));
  EXPECT_EQ(cache.Bytes(), 0u);
  // Computed before the write, finished after it: dropped.
  cache.Store("/a", answer(before, "read before the write"));
  EXPECT_FALSE(cache.Lookup("/a"));
  cache.Store("/a", answer(cache.Generation(), "new"));
  EXPECT_EQ(cache.Lookup("/a")->body_head, "new");

  // Aged, not dropped: computed anew by the next asker, given meanwhile.
  cache.Refresh();
  EXPECT_FALSE(cache.Lookup("/a"));
  EXPECT_EQ(cache.Lookup("/a", true)->body_head, "new");
}

TEST(ResponseCache, ExpiresAfterTheTTLOrAtTheNextScheduledChange) {
  Clock clock;
  ResponseCache cache({.max_bytes = 1 << 20, .ttl = 5s, .now = clock.Func()});
  std::optional<ResponseCache::Clock::time_point> next;
  int reads = 0;
  cache.SetNextChange([&] {
    ++reads;
    return next;
  });
  cache.Store("/a", answer(cache.Generation(), "a"));
  clock.t += 4900ms;
  EXPECT_TRUE(cache.Lookup("/a"));
  clock.t += 100ms;
  EXPECT_FALSE(cache.Lookup("/a"));
  // Past its few seconds it may still stand in while computed anew, for
  // another lifetime at most.
  EXPECT_TRUE(cache.Lookup("/a", true));
  clock.t += 4999ms;
  EXPECT_TRUE(cache.Lookup("/a", true));
  clock.t += 1ms;
  EXPECT_FALSE(cache.Lookup("/a", true));

  next = clock.t + 2s;
  cache.Invalidate();  // a scheduling write: the next change is read again
  cache.Store("/b", answer(cache.Generation(), "b"));
  clock.t += 1999ms;
  EXPECT_TRUE(cache.Lookup("/b"));
  clock.t += 1ms;
  EXPECT_FALSE(cache.Lookup("/b"));
  EXPECT_FALSE(cache.Lookup("/b", true)) << "never past a scheduled publication";
  // Stored again after the scheduled time: the full TTL, and the next change
  // was looked up afresh (it has passed).
  next.reset();
  int r0 = reads;
  cache.Store("/b", answer(cache.Generation(), "b"));
  EXPECT_GT(reads, r0);
  clock.t += 4s;
  EXPECT_TRUE(cache.Lookup("/b"));
}

TEST(ResponseCache, CapturesTheHandlersPartAndSplicesTheRequestID) {
  Context c;
  c.req.method = "GET";
  c.req.target = "/api/v1/site";
  c.request_id = "first";
  c.res.headers.Set("X-Request-ID", "first");
  Headers before = c.res.headers;
  c.Data(200, "application/json; charset=utf-8",
         R"({"code":0,"message":"ok","data":{"request_id":"first"},"request_id":"first"})");
  auto a = ResponseCache::Capture(c, before);
  ASSERT_TRUE(a);
  ASSERT_EQ(a->headers.size(), 1u);
  EXPECT_EQ(a->headers[0].first, "Content-Type");

  Context d;
  d.req.method = "GET";
  d.request_id = "sec\"ond";
  d.res.headers.Set("X-Request-ID", "sec\"ond");
  ResponseCache::Answer(d, *a);
  EXPECT_EQ(d.res.body,
            R"({"code":0,"message":"ok","data":{"request_id":"first"},"request_id":"sec\"ond"})");
  EXPECT_EQ(d.res.headers.Get("X-Request-ID"), "sec\"ond");
  EXPECT_EQ(d.res.headers.Get("Content-Type"), "application/json; charset=utf-8");

  // Not kept: cookies, failures, HEAD.
  Context e;
  e.req.method = "GET";
  e.res.headers.Add("Set-Cookie", "visitor_id=x");
  e.Data(200, "text/plain", "x");
  EXPECT_FALSE(ResponseCache::Capture(e, {}));
  Context f;
  f.req.method = "GET";
  f.Data(500, "text/plain", "x");
  EXPECT_FALSE(ResponseCache::Capture(f, {}));
}

// Eight requests for one missing answer at once: the handler runs once and
// all eight answer with its body; when it keeps nothing (a failure), each
// request runs the handler itself.
TEST(ResponseCache, ConcurrentMissesOfOneKeyComputeOnce) {
  ResponseCache cache({.max_bytes = 1 << 20, .ttl = 5s});
  for (int status : {200, 500}) {
    SCOPED_TRACE(status);
    cache.Invalidate();
    std::atomic<int> runs{0};
    auto handler = [&](Context& c) {
      ++runs;
      std::this_thread::sleep_for(300ms);  // long enough for all to arrive
      c.Data(status, "application/json; charset=utf-8", R"({"code":0,"data":"made"})");
    };
    constexpr int kRequests = 8;
    std::latch start(kRequests);
    std::vector<std::string> bodies(kRequests);
    std::vector<std::thread> threads;
    for (int i = 0; i < kRequests; ++i) {
      threads.emplace_back([&, i] {
        Context c;
        c.req.method = "GET";
        c.req.target = "/api/v1/posts?page=1";
        c.SetChain({cache.Middleware(), handler});
        start.arrive_and_wait();
        c.Next();
        bodies[i] = c.res.body;
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(runs.load(), status == 200 ? 1 : kRequests);
    for (const auto& b : bodies) EXPECT_EQ(b, R"({"code":0,"data":"made"})");
    EXPECT_EQ(cache.InFlight(), 0u);
  }
}

// An answer past its few seconds is given to everyone asking while one
// request computes it anew; the new answer replaces it.
TEST(ResponseCache, AnExpiredAnswerStandsInWhileItIsComputedAgain) {
  Clock clock;
  ResponseCache cache({.max_bytes = 1 << 20, .ttl = 5s, .now = clock.Func()});
  const std::string target = "/api/v1/posts";
  cache.Store(target, answer(cache.Generation(), "old"));
  clock.t += 6s;  // before the threads start; read-only from here

  std::atomic<int> runs{0};
  std::atomic<bool> release{false};
  auto run = [&](bool slow) {
    Context c;
    c.req.method = "GET";
    c.req.target = target;
    c.SetChain({cache.Middleware(), [&, slow](Context& c) {
                  ++runs;
                  while (slow && !release) std::this_thread::sleep_for(1ms);
                  c.Data(200, "text/plain", "new");
                }});
    c.Next();
    return c.res.body;
  };
  std::string first;
  std::thread pilot([&] { first = run(true); });
  while (cache.InFlight() == 0) std::this_thread::sleep_for(1ms);
  // Computing is under way and held: these answer at once, from the old one.
  EXPECT_EQ(run(false), "old");
  EXPECT_EQ(run(false), "old");
  release = true;
  pilot.join();
  EXPECT_EQ(first, "new");
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(cache.Lookup(target)->body_head, "new");
}

}  // namespace
}  // namespace fablor::http
