#include "http/ratelimit.h"

#include <gtest/gtest.h>

#include "helpers.h"
#include "http/response.h"
#include "http/routes.h"
#include "support/route_table.h"

namespace fablor::http {
namespace {

using namespace std::chrono_literals;
using ratelimit::Limiter;

struct FakeClock {
  std::chrono::steady_clock::time_point t{std::chrono::hours(5)};
  ratelimit::Clock Fn() {
    return [this] { return t; };
  }
};

TEST(Limiter, BucketRefillsAtItsRate) {
  FakeClock clk;
  Limiter l(3, clk.Fn(), false);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(l.Allow("a")) << i;
  EXPECT_FALSE(l.Allow("a"));
  clk.t += 19s;
  EXPECT_FALSE(l.Allow("a"));
  clk.t += 1s;  // 3 a minute: one token every 20 s, counted in real numbers
  EXPECT_TRUE(l.Allow("a"));
  EXPECT_FALSE(l.Allow("a"));
  // Other keys have their own bucket; a long pause never exceeds capacity.
  EXPECT_TRUE(l.Allow("b"));
  clk.t += 1h;
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(l.Allow("a"));
  EXPECT_FALSE(l.Allow("a"));
}

TEST(Limiter, ZeroOrNegativeRateGivesOneRequest) {
  for (int64_t per_min : {0, -5}) {
    FakeClock clk;
    Limiter l(per_min, clk.Fn(), false);
    EXPECT_TRUE(l.Allow("a"));
    clk.t += 24h;
    EXPECT_FALSE(l.Allow("a")) << per_min;
    // Refused requests keep the entry alive; only quiet ones are swept.
    clk.t += 599s;
    l.Sweep();
    EXPECT_FALSE(l.Allow("a"));
    clk.t += 601s;
    l.Sweep();
    EXPECT_EQ(l.Size(), 0u);
    EXPECT_TRUE(l.Allow("a"));
  }
}

TEST(Limiter, SweepForgetsOnlyIdleClients) {
  FakeClock clk;
  Limiter l(3, clk.Fn(), false);
  l.Allow("old");
  clk.t += 300s;
  l.Allow("recent");
  clk.t += 301s;  // old: 601 s quiet, recent: 301 s
  l.Sweep();
  EXPECT_EQ(l.Size(), 1u);
  // The forgotten client starts again with a full bucket.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(l.Allow("old"));
}

TEST(Limiter, SweeperThreadStopsWithTheLimiter) {
  // Destruction must not wait for the 300 s period.
  auto l = std::make_unique<Limiter>(3);
  EXPECT_TRUE(l->Allow("x"));
  l.reset();
}

TEST(RateLimitRoutes, PerClientAndPerRoute) {
  log::Logger quiet(log::Level::Error, [](std::string_view) {});
  log::SetDefault(&quiet);
  FakeClock clk;
  config::RateLimitConfig rl;
  rl.CommentPerMin = 3;
  rl.LoginPerMin = 5;
  auto ok = [](Context& c) { response::OK(c); };
  Routes routes;
  for (const auto& row : testsupport::RouteTable())
    if (row.limit) routes.Add(testsupport::RouteFor(row, ok, rl));
  RouterOptions o;
  o.limiter_clock = clk.Fn();
  auto r = NewRouter(o, routes);
  auto post = [&](std::string target, std::string peer) {
    testing::Req q;
    q.method = "POST";
    q.target = std::move(target);
    q.peer = std::move(peer);
    return testing::Do(*r, q);
  };
  // All posts share the route's bucket per client.
  EXPECT_EQ(post("/api/v1/posts/a/comments", "203.0.113.7")->res.status, 200);
  EXPECT_EQ(post("/api/v1/posts/b/comments", "203.0.113.7")->res.status, 200);
  EXPECT_EQ(post("/api/v1/posts/c/comments", "203.0.113.7")->res.status, 200);
  auto c = post("/api/v1/posts/a/comments", "203.0.113.7");
  EXPECT_EQ(c->res.status, 429);
  EXPECT_EQ(testing::Body(*c).at("code"), 4000);
  EXPECT_EQ(testing::Body(*c).at("message"), "操作过于频繁，请稍后再试");
  // Same key setting, different route: its own limiter. Other clients too.
  EXPECT_EQ(post("/api/v1/guestbook", "203.0.113.7")->res.status, 200);
  EXPECT_EQ(post("/api/v1/posts/a/comments", "203.0.113.8")->res.status, 200);
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(post("/api/v1/admin/auth/login", "203.0.113.7")->res.status, 200);
  EXPECT_EQ(post("/api/v1/admin/auth/login", "203.0.113.7")->res.status, 429);
  clk.t += 20s;
  EXPECT_EQ(post("/api/v1/posts/a/comments", "203.0.113.7")->res.status, 200);
  EXPECT_EQ(post("/api/v1/posts/a/comments", "203.0.113.7")->res.status, 429);
  log::SetDefault(nullptr);
}

}  // namespace
}  // namespace fablor::http
