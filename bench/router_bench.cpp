// Router costs, in process (no sockets): lookups over the real route table,
// and a small JSON route through the whole global middleware chain against
// the bare health route and against the same handler without middleware.
//   cmake -S . -B build -G Ninja -DFABLOR_BENCH=ON && ninja -C build router_bench
//   ./build/router_bench
#include <benchmark/benchmark.h>

#include "core/log.h"
#include "http/response.h"
#include "http/routes.h"
#include "support/route_table.h"

namespace {

using namespace fablor;

// One request to route: an HTTP method and a path.
struct Target {
  const char* method;
  const char* path;
};

// Lookups cover public and admin routes. They include paths with a slug or numeric id segment,
// several methods on one path, and the feed, sitemap and robots files at the root. BM_Find walks
// them in order.
const Target kTargets[] = {{"GET", "/api/v1/site"},
                           {"GET", "/api/v1/captcha/config"},
                           {"GET", "/api/v1/captcha/image"},
                           {"GET", "/api/v1/posts"},
                           {"GET", "/api/v1/posts/top"},
                           {"GET", "/api/v1/posts/hello-world"},
                           {"GET", "/api/v1/posts/hello-world/comments"},
                           {"POST", "/api/v1/posts/hello-world/comments"},
                           {"POST", "/api/v1/posts/hello-world/like"},
                           {"GET", "/api/v1/search"},
                           {"GET", "/api/v1/categories"},
                           {"GET", "/api/v1/tags"},
                           {"GET", "/api/v1/series"},
                           {"GET", "/api/v1/series/hello-world"},
                           {"GET", "/api/v1/guestbook"},
                           {"POST", "/api/v1/guestbook"},
                           {"GET", "/api/v1/friends"},
                           {"POST", "/api/v1/friends/apply"},
                           {"GET", "/api/v1/pages"},
                           {"GET", "/api/v1/nav"},
                           {"GET", "/api/v1/pages/hello-world"},
                           {"POST", "/api/v1/admin/auth/login"},
                           {"POST", "/api/v1/admin/auth/refresh"},
                           {"POST", "/api/v1/admin/auth/logout"},
                           {"GET", "/api/v1/admin/auth/me"},
                           {"PUT", "/api/v1/admin/auth/password"},
                           {"GET", "/api/v1/admin/dashboard"},
                           {"GET", "/api/v1/admin/posts"},
                           {"GET", "/api/v1/admin/posts/42"},
                           {"POST", "/api/v1/admin/posts"},
                           {"PUT", "/api/v1/admin/posts/42"},
                           {"PATCH", "/api/v1/admin/posts/42/status"},
                           {"PATCH", "/api/v1/admin/posts/42/top"},
                           {"PATCH", "/api/v1/admin/posts/42/taxonomy"},
                           {"DELETE", "/api/v1/admin/posts/42"},
                           {"GET", "/api/v1/admin/posts/check-slug"},
                           {"GET", "/api/v1/admin/categories"},
                           {"POST", "/api/v1/admin/categories"},
                           {"PUT", "/api/v1/admin/categories/42"},
                           {"DELETE", "/api/v1/admin/categories/42"},
                           {"GET", "/api/v1/admin/tags"},
                           {"POST", "/api/v1/admin/tags"},
                           {"PUT", "/api/v1/admin/tags/42"},
                           {"DELETE", "/api/v1/admin/tags/42"},
                           {"GET", "/api/v1/admin/series"},
                           {"POST", "/api/v1/admin/series"},
                           {"PUT", "/api/v1/admin/series/42"},
                           {"DELETE", "/api/v1/admin/series/42"},
                           {"GET", "/api/v1/admin/comments"},
                           {"PATCH", "/api/v1/admin/comments/status"},
                           {"POST", "/api/v1/admin/comments/42/reply"},
                           {"DELETE", "/api/v1/admin/comments/42"},
                           {"GET", "/api/v1/admin/settings"},
                           {"PUT", "/api/v1/admin/settings"},
                           {"POST", "/api/v1/admin/media/upload"},
                           {"GET", "/api/v1/admin/media"},
                           {"DELETE", "/api/v1/admin/media/42"},
                           {"GET", "/api/v1/admin/guestbook"},
                           {"PATCH", "/api/v1/admin/guestbook/42/status"},
                           {"DELETE", "/api/v1/admin/guestbook/42"},
                           {"GET", "/api/v1/admin/friends"},
                           {"POST", "/api/v1/admin/friends"},
                           {"PUT", "/api/v1/admin/friends/42"},
                           {"DELETE", "/api/v1/admin/friends/42"},
                           {"GET", "/api/v1/admin/friend-apps"},
                           {"POST", "/api/v1/admin/friend-apps/42/approve"},
                           {"POST", "/api/v1/admin/friend-apps/42/reject"},
                           {"DELETE", "/api/v1/admin/friend-apps/42"},
                           {"GET", "/api/v1/admin/pages"},
                           {"GET", "/api/v1/admin/pages/42"},
                           {"POST", "/api/v1/admin/pages"},
                           {"PUT", "/api/v1/admin/pages/42"},
                           {"PATCH", "/api/v1/admin/pages/42/nav"},
                           {"DELETE", "/api/v1/admin/pages/42"},
                           {"GET", "/api/v1/admin/system/info"},
                           {"POST", "/api/v1/admin/system/update"},
                           {"GET", "/api/v1/admin/system/check-update"},
                           {"POST", "/api/v1/admin/system/online-update"},
                           {"GET", "/rss.xml"},
                           {"GET", "/sitemap.xml"},
                           {"GET", "/robots.txt"}};

// Builds the production router: every row of the route table gets the same tiny JSON handler, so
// the benchmarks measure routing and middleware rather than handler work.
std::unique_ptr<http::Router> fullRouter() {
  auto ok = [](http::Context& c) { response::OK(c, boost::json::object{{"ok", true}}); };
  // Each of the three limits is 1 << 30 = 1,073,741,824, far above any request count a run
  // reaches.
  config::RateLimitConfig rl{1 << 30, 1 << 30, 1 << 30};
  http::Routes routes;
  for (const auto& row : testsupport::RouteTable()) routes.Add(testsupport::RouteFor(row, ok, rl));
  http::RouterOptions o;
  // Neither directory exists, and the benchmarks here request only API paths.
  o.upload_dir = "/nonexistent";
  o.web_dist_dir = "/nonexistent";
  return http::NewRouter(o, routes);
}

// Info records are formatted as in production, then dropped.
const log::Logger& sinkLogger() {
  // Static, so the pointer handed to log::SetDefault stays valid for as long as it is in use.
  static log::Logger l(log::Level::Info, [](std::string_view) {});
  return l;
}

void BM_Find(benchmark::State& state) {
  // The router is built before the timed loop, so only Find is measured.
  auto r = fullRouter();
  size_t i = 0, n = std::size(kTargets);
  for (auto _ : state) {
    // i % n cycles the targets round-robin, so successive lookups mix methods, depths and
    // parameter shapes.
    const Target& t = kTargets[i++ % n];
    auto m = r->Find(t.method, t.path);
    // Nothing else reads the match, so DoNotOptimize keeps the lookup from being discarded.
    benchmark::DoNotOptimize(m);
  }
}
BENCHMARK(BM_Find);

// Drives one GET per iteration through d.Handle on a fresh Context, so no request or response
// state carries over. With no query string, path, raw_path and target are the same text.
void serve(benchmark::State& state, http::Dispatcher& d, const char* path) {
  // Access records are formatted as in production but go to the sink, so their cost is counted
  // without file I/O.
  log::SetDefault(&sinkLogger());
  for (auto _ : state) {
    http::Context c;
    c.req.method = "GET";
    c.req.path = c.req.raw_path = c.req.target = path;
    c.req.peer_ip = "127.0.0.1";
    d.Handle(c);
    benchmark::DoNotOptimize(c.res.body.data());
  }
  // Sets a null default after the loop, undoing the SetDefault above once this benchmark ends.
  log::SetDefault(nullptr);
}

// Baseline for the full chain: the health path, served by the router built from the full route
// table.
void BM_HealthFullChain(benchmark::State& state) {
  auto r = fullRouter();
  serve(state, *r, "/api/v1/health");
}
BENCHMARK(BM_HealthFullChain);

// The full chain in front of the table's JSON handler for /api/v1/site. Set against
// BM_SmallJSONNoMiddleware, the difference is roughly what the global middleware costs per
// request.
void BM_SmallJSONFullChain(benchmark::State& state) {
  auto r = fullRouter();
  serve(state, *r, "/api/v1/site");
}
BENCHMARK(BM_SmallJSONFullChain);

void BM_SmallJSONNoMiddleware(benchmark::State& state) {
  // A bare Router with one route and no global middleware chain, serving the same JSON body as the
  // table's handler.
  http::Router r;
  r.Add("GET", "/api/v1/site", {[](http::Context& c) {
          response::OK(c, boost::json::object{{"ok", true}});
        }});
  serve(state, r, "/api/v1/site");
}
BENCHMARK(BM_SmallJSONNoMiddleware);

}  // namespace
