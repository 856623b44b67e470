#include "http/routes.h"

#include <boost/json.hpp>
#include <stdexcept>

#include "core/timeutil.h"
#include "http/response.h"
#include "jwt/jwtutil.h"

namespace fablor::http {

void Health(Context& c) {
  boost::json::object o;
  o["status"] = "ok";
  o["time"] = timeutil::RFC3339Nano(timeutil::Clock::now());
  response::RawJSON(c, 200, o);
}

void RegisterHealth(Routes& r) {
  r.Add({.method = "GET",
         .path = "/api/v1/health",
         .group = Group::kRoot,
         .handler = Health,
         .inline_ok = true});
}

std::vector<std::string> MiddlewareNames(const Route& r) {
  std::vector<std::string> out;
  if (r.group != Group::kRoot && r.body == BodyClass::kJSON) out.push_back("BodyLimit");
  if (r.group == Group::kAdmin) out.push_back("Auth");
  if (r.optional_auth) out.push_back("OptionalAuth");
  if (r.limit) out.push_back("limit:" + r.limit->key);
  return out;
}

namespace {

// The chain a route runs after the global middleware.
std::vector<HandlerFunc> routeChain(const Route& r, const RouterOptions& o) {
  std::vector<HandlerFunc> chain;
  // A write drops the cached answers once it has run, before its answer goes
  // out: a refusal on the way (413, 401, 429) changed nothing.
  bool write = r.method != "GET" && r.method != "HEAD" && r.method != "OPTIONS";
  if (o.cache && write) chain.push_back(o.cache->InvalidateAfter());
  if (r.group != Group::kRoot && r.body == BodyClass::kJSON)
    chain.push_back(middleware::BodyLimit(kAPIBodyLimit));
  if (r.group == Group::kAdmin) chain.push_back(middleware::Auth(o.jwt));
  if (r.optional_auth) chain.push_back(middleware::OptionalAuth(o.jwt));
  // Every limited route has a limiter of its own, even where two share a key.
  if (r.limit)
    chain.push_back(ratelimit::Middleware(
        std::make_shared<ratelimit::Limiter>(r.limit->per_min, o.limiter_clock)));
  if (o.cache && r.cacheable) chain.push_back(o.cache->Middleware());
  chain.push_back(r.handler);
  return chain;
}

RouteOptions routeOptions(const Route& r, const RouterOptions& o) {
  RouteOptions ro;
  ro.inline_ok = r.inline_ok;
  if (r.cacheable) ro.cache = o.cache;
  ro.body_limit = r.body == BodyClass::kUpload ? r.upload_limit : kAPIBodyLimit;
  if (r.group == Group::kAdmin) {
    // Without a valid access token the body is never taken in: Auth refuses.
    const jwtutil::Manager* jwt = o.jwt;
    ro.admit = [jwt](const Request& req) {
      std::string token = middleware::bearerToken(req);
      return !token.empty() && jwt && jwt->Parse(token).ok();
    };
  }
  return ro;
}

}  // namespace

std::unique_ptr<Router> NewRouter(const RouterOptions& o, const Routes& routes) {
  auto r = std::make_unique<Router>();
  r->SetTrustedProxies(TrustedProxies(o.trusted_proxies));

  r->Use(middleware::Recovery());
  r->Use(middleware::RequestID());
  r->Use(middleware::Logger());
  r->Use(middleware::CORS(o.allowed_origins));
  r->Use(middleware::SecurityHeaders(middleware::SitePolicy(o.site_origins)));

  for (const Route& route : routes.All()) {
    if (!route.handler) continue;
    // One answer for everybody: never for what a token, a client or a write
    // changes.
    if (route.cacheable && (route.method != "GET" || route.group == Group::kAdmin ||
                            route.optional_auth || route.limit))
      throw std::logic_error("cacheable route must be a public GET: " + route.path);
    r->Add(route.method, route.path, routeChain(route, o), routeOptions(route, o));
  }
  setupUploads(*r, o.upload_dir);
  setupSPA(*r, o.web_assets, o.web_dist_dir);
  return r;
}

}  // namespace fablor::http
