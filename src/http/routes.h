#pragma once
// Routes as features declare them, and the router built from them.
//
// Each handler registers its own routes next to the code that answers them:
//
//   void SettingHandler::Register(http::Routes& r) {
//     r.Add({.method = "GET", .path = "/api/v1/site", .group = http::Group::kApi,
//            .handler = [this](http::Context& c) { Site(c); }});
//   }
//
// The router knows only the groups and their middleware, never the features:
//   kRoot   outside any group: no body limit (health check, feeds)
//   kApi    "/api/v1": BodyLimit, then the route's own middleware
//   kAdmin  "/api/v1/admin" behind Auth
// A route's own middleware, in this order: OptionalAuth, then its rate
// limiter. A body is read only once the route is known (and, for kAdmin, the
// access token checked), and never beyond the route's limit.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/context.h"
#include "http/middleware/middleware.h"
#include "http/ratelimit.h"
#include "http/response_cache.h"
#include "http/router.h"
#include "http/static_files.h"

namespace fablor::jwtutil {
class Manager;
}

namespace fablor::http {

enum class Group { kRoot, kApi, kAdmin };

enum class BodyClass {
  kJSON,    // at most the API limit; a declared length above it answers 413
  kUpload,  // at most `upload_limit` bytes, checked by the handler's own rules
};

// A per-client rate limiter of its own for the route. `key` names the
// configuration value it was built from ("comment_per_min").
struct RateLimit {
  std::string key;
  int64_t per_min = 0;
};

struct Route {
  std::string method;
  std::string path;
  Group group = Group::kApi;
  HandlerFunc handler;
  std::optional<RateLimit> limit;
  bool optional_auth = false;
  BodyClass body = BodyClass::kJSON;
  uint64_t upload_limit = 0;  // kUpload only
  // Quick and never blocking: answered on the I/O thread.
  bool inline_ok = false;
  // A public GET whose answer depends on nothing but the request target and
  // the stored data (no cookie, token, client address or other header): its
  // answers are served from the response cache. Every non-GET route drops
  // the cache once it has run.
  bool cacheable = false;
};

// The table the features fill at start-up.
class Routes {
 public:
  void Add(Route r) { routes_.push_back(std::move(r)); }
  const std::vector<Route>& All() const { return routes_; }

 private:
  std::vector<Route> routes_;
};

// What the router needs besides the routes.
struct RouterOptions {
  std::vector<std::string> trusted_proxies;
  std::vector<std::string> allowed_origins;
  middleware::SiteOrigins site_origins;
  const jwtutil::Manager* jwt = nullptr;  // must outlive the router
  // The front-end tree (EmbeddedWebTree()), or null; then web_dist_dir.
  std::shared_ptr<const FileSystem> web_assets;
  std::string web_dist_dir;
  std::string upload_dir = "./uploads";
  // Clock of the rate limiters; null means the steady clock (tests move time).
  ratelimit::Clock limiter_clock;
  // The cache of public answers, or null for none; must outlive the router.
  ResponseCache* cache = nullptr;
};

// Trusted proxies, the global middleware, the routes with their groups'
// middleware, the upload routes and the front-end serving.
std::unique_ptr<Router> NewRouter(const RouterOptions& options, const Routes& routes);

// The middleware a route runs after the global chain, by name, in order
// ("BodyLimit", "Auth", "OptionalAuth", "limit:comment_per_min"). What the
// route-table checks compare.
std::vector<std::string> MiddlewareNames(const Route& r);

// GET /api/v1/health: {"status":"ok","time":...} without envelope.
void Health(Context& c);
void RegisterHealth(Routes& r);

// The embedded front-end as a tree, or null when the build carried none.
std::shared_ptr<const FileSystem> EmbeddedWebTree();

// Upload routes and the front-end (assets and the no-route handler).
void setupUploads(Router& r, const std::string& upload_dir);
void setupSPA(Router& r, std::shared_ptr<const FileSystem> web_assets,
              const std::string& web_dist_dir);

}  // namespace fablor::http
