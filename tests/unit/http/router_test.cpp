// The router and the global/route middleware, driven through NewRouter with
// stand-in handlers.
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

#include "helpers.h"
#include "http/cookie.h"
#include "http/response.h"
#include "http/routes.h"
#include "jwt/jwtutil.h"
#include "support/route_table.h"

namespace fablor::http {
namespace {

using testing::Body;
using testing::Do;
using testing::Get;
using testing::LogCapture;
using testing::Req;

// A handler that answers with its name and the parameters it saw.
HandlerFunc Named(std::string name) {
  // Echoes the handler name, every route parameter, the matched route, is_admin, admin_id when
  // set, and body_error. Tests can then see what the middleware chain decided before the handler
  // ran.
  return [name](Context& c) {
    boost::json::object o;
    o["handler"] = name;
    for (auto& [k, v] : c.params) o[k] = v;
    o["route"] = c.route;
    o["is_admin"] = c.is_admin;
    if (c.admin_id) o["admin_id"] = *c.admin_id;
    o["body_error"] = c.req.body_error;
    response::OK(c, o);
  };
}

// Shared by the Manager and Forge, so hand-built tokens carry valid HS256 signatures.
const std::string kSecret = "0123456789abcdef0123456789abcdef";

class RouterTest : public ::testing::Test {
 protected:
  RouterTest() : jwt_(kSecret, 120, 168) {}

  // A router over the whole documented route table, every handler a stand-in
  // that answers with its name; Search throws.
  std::unique_ptr<Router> Make(config::Config cfg = {}) {
    Routes routes;
    for (const auto& row : testsupport::RouteTable()) {
      // Search gets a throwing handler so Recovery and the logger can be tested. Health keeps its
      // real handler, and every other route answers through Named.
      HandlerFunc h = std::string(row.path) == "/api/v1/search"
                          ? HandlerFunc([](Context&) -> void { throw std::runtime_error("search broke"); })
                          : std::string(row.handler) == "Health" ? HandlerFunc(Health)
                                                                 : Named(row.handler);
      routes.Add(testsupport::RouteFor(row, std::move(h), cfg.RateLimit));
    }
    RouterOptions o;
    o.trusted_proxies = cfg.Server.TrustedProxies;
    o.allowed_origins = cfg.Server.AllowedOrigins;
    o.jwt = &jwt_;
    // Upload and dist directories point nowhere, so the site has no built front end. The limiter
    // reads now_, which no test advances, so rate-limit buckets never refill here.
    o.upload_dir = "/nonexistent-upload-dir";
    o.web_dist_dir = "/nonexistent-dist-dir";
    o.limiter_clock = [this] { return now_; };
    return NewRouter(o, routes);
  }

  // Builds a JWT by hand by joining the base64url header and payload with a dot and signing them
  // with the test secret. This lets tests send claims the Manager would not issue, such as a
  // refresh type.
  std::string Forge(const std::string& payload) {
    std::string in =
        jwtutil::Base64URL(R"({"alg":"HS256","typ":"JWT"})") + "." + jwtutil::Base64URL(payload);
    return in + "." + jwtutil::SignHS256(in, kSecret);
  }

  // Installed for every test, so records written while a router handles requests can be queried
  // afterwards.
  LogCapture logs_;
  jwtutil::Manager jwt_;
  std::chrono::steady_clock::time_point now_{std::chrono::hours(1)};
};

// Fixed segments win over parameters, so posts/top does not reach PostDetail. Parameters arrive
// percent-decoded. Every request carries an access token so admin routes reach their handlers.
TEST_F(RouterTest, MatchesFixedBeforeParamsAndCatchAll) {
  auto r = Make();
  struct Case {
    std::string method, path, handler, param;
  } cases[] = {
      {"GET", "/api/v1/posts", "ListPosts", ""},
      {"GET", "/api/v1/posts/top", "TopPosts", ""},
      {"GET", "/api/v1/posts/hello-world", "PostDetail", "hello-world"},
      {"GET", "/api/v1/posts/hello/comments", "Comments", "hello"},
      {"POST", "/api/v1/posts/hello/comments", "SubmitComment", "hello"},
      {"GET", "/api/v1/admin/posts/check-slug", "CheckSlug", ""},
      {"GET", "/api/v1/admin/posts/17", "GetPost", "17"},
      {"GET", "/api/v1/series/%E4%B8%AD", "SeriesDetail", "中"},
      {"GET", "/rss.xml", "RSS", ""},
  };
  std::string token = *jwt_.GenerateAccess(1);
  for (const auto& tc : cases) {
    Req q;
    q.method = tc.method;
    q.target = tc.path;
    q.headers = {{"Authorization", "Bearer " + token}};
    auto c = Do(*r, q);
    ASSERT_EQ(c->res.status, 200) << tc.path;
    auto b = Body(*c);
    EXPECT_EQ(b.at("data").at("handler"), tc.handler.c_str()) << tc.path;
    if (!tc.param.empty()) {
      auto& d = b.at("data").as_object();
      // Routes name their parameter either slug or id, and whichever is present is compared.
      std::string got = d.contains("slug") ? std::string(d.at("slug").as_string())
                                           : std::string(d.at("id").as_string());
      EXPECT_EQ(got, tc.param) << tc.path;
    }
  }
}

// Uses a bare Router. A catch-all captures the rest of the path with its leading slash and needs
// at least that slash. Registration rejects a second wildcard at the same place, a differently
// named parameter in the same position, a path without a leading slash, and middleware added after
// routes.
TEST_F(RouterTest, CatchAllAndConflictsAtRegistration) {
  Router r;
  r.Add("GET", "/files/*rest", {Named("files")});
  auto m = r.Find("GET", "/files/a/b.txt");
  ASSERT_GE(m.route, 0);
  EXPECT_EQ(m.params.at(0).second, "/a/b.txt");
  EXPECT_EQ(r.Find("GET", "/files/").params.at(0).second, "/");
  EXPECT_LT(r.Find("GET", "/files").route, 0);
  EXPECT_THROW(r.Add("GET", "/files/*other", {Named("x")}), std::logic_error);
  r.Add("GET", "/p/:id", {Named("p")});
  EXPECT_THROW(r.Add("GET", "/p/:slug/x", {Named("x")}), std::logic_error);
  EXPECT_THROW(r.Add("GET", "no-slash", {Named("x")}), std::logic_error);
  EXPECT_THROW(r.Use(Named("late")), std::logic_error);
  // A parameter never matches an empty segment; backtracking reaches the
  // parameter branch when the fixed one leads nowhere.
  r.Add("GET", "/p/fixed/a", {Named("fa")});
  r.Add("GET", "/p/:id/b", {Named("pb")});
  EXPECT_LT(r.Find("GET", "/p/").route, 0);
  auto back = r.Find("GET", "/p/fixed/b");
  ASSERT_GE(back.route, 0);
  EXPECT_EQ(back.params.at(0).second, "fixed");
}

// A known path with another method gets 404, not 405. Every API path answers with the same JSON
// body and the API content security policy.
TEST_F(RouterTest, OtherMethodIsNoRouteAndApiGetsJson404) {
  auto r = Make();
  for (auto [method, target] : {std::pair{"DELETE", "/api/v1/posts"},
                                {"GET", "/api/v1/nothing"},
                                {"POST", "/api/nothing"},
                                {"PUT", "/api/v1/site"}}) {
    Req q;
    q.method = method;
    q.target = target;
    auto c = Do(*r, q);
    EXPECT_EQ(c->res.status, 404) << method << " " << target;
    EXPECT_EQ(c->res.body, R"({"code":3000,"message":"接口不存在"})");
    EXPECT_EQ(c->res.headers.Get("Content-Security-Policy"), middleware::kAPIPolicy);
  }
}

// A trailing slash is redirected before any middleware runs. GET gets 301, while POST gets 307 so
// the method and body survive, and the query string is kept.
TEST_F(RouterTest, TrailingSlashRedirectsBeforeMiddleware) {
  auto r = Make();
  auto c = Get(*r, "/api/v1/site/");
  EXPECT_EQ(c->res.status, 301);
  EXPECT_EQ(c->res.headers.Get("Location"), "/api/v1/site");
  EXPECT_FALSE(c->res.headers.Has("X-Request-ID"));  // no middleware ran
  EXPECT_TRUE(logs_.Records("http").empty());

  Req q;
  q.method = "POST";
  q.target = "/api/v1/posts/x/comments/?a=1";
  c = Do(*r, q);
  EXPECT_EQ(c->res.status, 307);
  EXPECT_EQ(c->res.headers.Get("Location"), "/api/v1/posts/x/comments?a=1");

  // Adding the slash works too (catch-all root), and nothing else is fixed.
  c = Get(*r, "/uploads");
  EXPECT_EQ(c->res.status, 301);
  EXPECT_EQ(c->res.headers.Get("Location"), "/uploads/");
  // Neither letter case nor doubled slashes are normalized, so these stay 404.
  EXPECT_EQ(Get(*r, "/API/v1/site")->res.status, 404);
  EXPECT_EQ(Get(*r, "/api//v1/site")->res.status, 404);
  // /api without slash is not an API path and no route takes it.
  EXPECT_EQ(Get(*r, "/api")->res.body, "前端尚未构建，请运行 web 的 dev server，或构建 web/dist");
}

// The health body has exactly two keys, with status first and a time containing 'T'. Of the two
// paths checked, Inline is true only for health.
TEST_F(RouterTest, HealthIsPlainJsonAndInline) {
  auto r = Make();
  auto c = Get(*r, "/api/v1/health");
  EXPECT_EQ(c->res.status, 200);
  auto b = Body(*c).as_object();
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b.begin()->key(), "status");
  EXPECT_EQ(b.at("status"), "ok");
  EXPECT_NE(std::string(b.at("time").as_string()).find('T'), std::string::npos);
  Request q;
  q.method = "GET";
  q.path = "/api/v1/health";
  EXPECT_TRUE(r->Inline(q));
  q.path = "/api/v1/site";
  EXPECT_FALSE(r->Inline(q));
}

// Allowed origins are compared after trailing slashes are dropped, and case-sensitively. A
// preflight answers 204 with an empty body whatever the origin, but only an allowed origin gets
// the Access-Control headers.
TEST_F(RouterTest, CORS) {
  config::Config cfg;
  cfg.Server.AllowedOrigins = {"https://blog.example.com/", "http://localhost:5173"};
  auto r = Make(cfg);
  auto preflight = [&](std::string origin) {
    Req q;
    q.method = "OPTIONS";
    q.target = "/api/v1/posts";
    if (!origin.empty()) q.headers = {{"Origin", origin}};
    return Do(*r, q);
  };
  auto c = preflight("https://blog.example.com");
  EXPECT_EQ(c->res.status, 204);
  EXPECT_EQ(c->res.body, "");
  EXPECT_EQ(c->res.headers.Get("Access-Control-Allow-Origin"), "https://blog.example.com");
  EXPECT_EQ(c->res.headers.Get("Vary"), "Origin");
  EXPECT_EQ(c->res.headers.Get("Access-Control-Allow-Credentials"), "true");
  EXPECT_EQ(c->res.headers.Get("Access-Control-Allow-Methods"),
            "GET, POST, PUT, PATCH, DELETE, OPTIONS");
  EXPECT_EQ(c->res.headers.Get("Access-Control-Allow-Headers"),
            "Content-Type, Authorization, X-Request-ID");
  EXPECT_EQ(c->res.headers.Get("Access-Control-Max-Age"), "600");
  // A preflight carries no content security policy but still gets a request ID.
  EXPECT_FALSE(c->res.headers.Has("Content-Security-Policy"));
  EXPECT_TRUE(c->res.headers.Has("X-Request-ID"));

  // A trailing slash on the request's origin is dropped in the echo too.
  c = preflight("http://localhost:5173//");
  EXPECT_EQ(c->res.headers.Get("Access-Control-Allow-Origin"), "http://localhost:5173");

  for (std::string other : {"https://evil.example.com", "HTTPS://BLOG.EXAMPLE.COM", ""}) {
    c = preflight(other);
    EXPECT_EQ(c->res.status, 204);
    EXPECT_FALSE(c->res.headers.Has("Access-Control-Allow-Origin")) << other;
  }
  // A plain GET from an allowed origin gets the headers and the handler runs.
  c = Get(*r, "/api/v1/site", {{"Origin", "https://blog.example.com"}});
  EXPECT_EQ(c->res.status, 200);
  EXPECT_EQ(c->res.headers.Get("Access-Control-Allow-Origin"), "https://blog.example.com");
}

// A supplied X-Request-ID is echoed in both the header and the body. Otherwise a 36-character UUID
// is generated, with version digit 4 at index 14 and variant 8, 9, a or b at index 19.
TEST_F(RouterTest, RequestIDEchoedOrGenerated) {
  auto r = Make();
  auto c = Get(*r, "/api/v1/site", {{"X-Request-ID", "abc"}});
  EXPECT_EQ(c->res.headers.Get("X-Request-ID"), "abc");
  EXPECT_EQ(Body(*c).at("request_id"), "abc");
  c = Get(*r, "/api/v1/site");
  std::string id(c->res.headers.Get("X-Request-ID"));
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '4');
  EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
  EXPECT_EQ(Body(*c).at("request_id"), id.c_str());
  std::set<std::string> seen;
  for (int i = 0; i < 300; ++i)  // crosses the generator's refill
    seen.emplace(Get(*r, "/api/v1/site")->res.headers.Get("X-Request-ID"));
  EXPECT_EQ(seen.size(), 300u);
}

// API answers get a deny-all policy and site pages a policy for the front end. The other four
// security headers are identical for both.
TEST_F(RouterTest, SecurityHeadersApiVersusSite) {
  auto r = Make();
  auto api = Get(*r, "/api/v1/site");
  EXPECT_EQ(api->res.headers.Get("Content-Security-Policy"),
            "default-src 'none'; frame-ancestors 'none'");
  auto site = Get(*r, "/");
  EXPECT_EQ(site->res.headers.Get("Content-Security-Policy"),
            "default-src 'self'; script-src 'self' https://static.geetest.com "
            "https://gcaptcha4.geetest.com https://static.cloudflareinsights.com; style-src "
            "'self' 'unsafe-inline'; img-src 'self' data: blob: https:; font-src 'self' data:; "
            "connect-src 'self' https://gcaptcha4.geetest.com "
            "https://static.cloudflareinsights.com; frame-src 'self' https://static.geetest.com; "
            "frame-ancestors 'self'; object-src 'none'; base-uri 'self'");
  for (auto* c : {api.get(), site.get()}) {
    EXPECT_EQ(c->res.headers.Get("X-Frame-Options"), "SAMEORIGIN");
    EXPECT_EQ(c->res.headers.Get("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(c->res.headers.Get("Referrer-Policy"), "strict-origin-when-cross-origin");
    EXPECT_EQ(c->res.headers.Get("Permissions-Policy"),
              "camera=(), microphone=(), geolocation=(), payment=()");
  }
}

// The settings limit works out to 2 MiB. A declared 3 MiB is refused, a streamed 2 MiB plus one
// byte fails, and exactly 2 MiB passes. Upload and update routes allow more.
TEST_F(RouterTest, BodyLimit) {
  auto r = Make();
  std::string token = *jwt_.GenerateAccess(1);
  // Settings takes PUT and the others POST. The token gets admin routes past authentication.
  // declared sets Content-Length independently of the bytes actually sent.
  auto send = [&](std::string target, std::optional<uint64_t> declared, size_t actual) {
    Req q;
    q.method = target.find("settings") != std::string::npos ? "PUT" : "POST";
    q.target = target;
    q.headers = {{"Authorization", "Bearer " + token}};
    if (declared) q.headers.emplace_back("Content-Length", std::to_string(*declared));
    q.body.assign(actual, 'x');
    return Do(*r, q);
  };
  // Declared above the limit: 413 before authentication or the handler.
  auto c = send("/api/v1/admin/settings", 3u << 20, 0);
  EXPECT_EQ(c->res.status, 413);
  EXPECT_EQ(Body(*c).at("code"), 1001);
  EXPECT_EQ(Body(*c).at("message"), "请求体过大");
  // Streamed past the limit without a declared length: the handler sees an
  // unreadable body.
  c = send("/api/v1/admin/settings", std::nullopt, (2u << 20) + 1);
  EXPECT_EQ(c->res.status, 200);
  EXPECT_EQ(Body(*c).at("data").at("body_error"), true);
  c = send("/api/v1/admin/settings", 2u << 20, 2u << 20);
  EXPECT_EQ(Body(*c).at("data").at("body_error"), false);
  // Upload routes take their own limit instead.
  c = send("/api/v1/admin/media/upload", 5u << 20, 5u << 20);
  EXPECT_EQ(c->res.status, 200);
  EXPECT_EQ(Body(*c).at("data").at("body_error"), false);
  // System update accepts a declared 50 MiB even with no body sent.
  c = send("/api/v1/admin/system/update", 50u << 20, 0);
  EXPECT_EQ(c->res.status, 200);

  // The server reads a body only for a matched route, and for an admin route
  // only with a valid access token.
  Request q;
  q.method = "POST";
  q.path = "/api/v1/admin/media/upload";
  EXPECT_EQ(r->BodyLimit(q), 0u);
  q.headers.Set("Authorization", "Bearer " + token);
  // With a valid token, the media upload route allows 1 GiB.
  EXPECT_EQ(r->BodyLimit(q), 1ull << 30);
  q.method = "PUT";
  q.path = "/api/v1/admin/settings";
  EXPECT_EQ(r->BodyLimit(q), kAPIBodyLimit);
  q.method = "POST";
  q.path = "/api/v1/upload-me";
  EXPECT_EQ(r->BodyLimit(q), 0u);
  q.path = "/api/v1/posts/x/comments";
  q.headers.Clear();
  // Comment posting needs no token, so it gets the API limit with no headers at all.
  EXPECT_EQ(r->BodyLimit(q), kAPIBodyLimit);
}

// The Authorization header counts only with the exact "Bearer " prefix; otherwise the access_token
// cookie is tried. A missing or undecodable credential and a token that fails verification both
// get code 2000, with two different messages.
TEST_F(RouterTest, AuthTokensFromHeaderOrCookie) {
  auto r = Make();
  std::string good = *jwt_.GenerateAccess(7);
  std::string cookie_token = *jwt_.GenerateAccess(8);
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    std::string message;  // or the admin id seen
  } cases[] = {
      {"bearer header", {{"Authorization", "Bearer " + good}}, 200, "7"},
      {"cookie", {{"Cookie", "a=b; access_token=" + cookie_token}}, 200, "8"},
      {"lower-case bearer falls back to the cookie",
       {{"Authorization", "bearer " + good}, {"Cookie", "access_token=" + cookie_token}},
       200,
       "8"},
      {"lower-case bearer alone", {{"Authorization", "bearer " + good}}, 401, "登录凭证无效"},
      {"nothing", {}, 401, "登录凭证无效"},
      {"empty bearer", {{"Authorization", "Bearer "}}, 401, "登录凭证无效"},
      {"garbage", {{"Authorization", "Bearer abc.def.ghi"}}, 401, "登录已过期，请重新登录"},
      {"refresh-typed",
       {{"Authorization", "Bearer " + Forge(R"({"sub":7,"typ":"refresh","iss":"fablor",)"
                                            R"("aud":["fablor-admin"],"exp":99999999999})")}},
       401,
       "登录已过期，请重新登录"},
      {"bad cookie escape", {{"Cookie", "access_token=%zz"}}, 401, "登录凭证无效"},
  };
  for (const auto& tc : cases) {
    auto c = Get(*r, "/api/v1/admin/auth/me", tc.headers);
    EXPECT_EQ(c->res.status, tc.status) << tc.name;
    auto b = Body(*c);
    if (tc.status == 200) {
      EXPECT_EQ(b.at("data").at("admin_id").to_number<uint64_t>(), std::stoull(tc.message))
          << tc.name;
      EXPECT_EQ(b.at("data").at("is_admin"), false) << tc.name;  // Auth does not set it
    } else {
      EXPECT_EQ(b.at("code"), 2000) << tc.name;
      EXPECT_EQ(b.at("message"), tc.message.c_str()) << tc.name;
    }
  }
  // Expired: the clock moves past the lifetime.
  jwt_.SetClock([] { return std::chrono::system_clock::now() + std::chrono::hours(3); });
  auto c = Get(*r, "/api/v1/admin/auth/me", {{"Authorization", "Bearer " + good}});
  EXPECT_EQ(Body(*c).at("message"), "登录已过期，请重新登录");
}

// On the comment route, a valid token sets is_admin and admin_id. A bad token just leaves the
// request anonymous with status 200.
TEST_F(RouterTest, OptionalAuthMarksAdminButNeverRefuses) {
  auto r = Make();
  auto post = [&](std::string auth) {
    Req q;
    q.method = "POST";
    q.target = "/api/v1/posts/p/comments";
    q.headers = {{"Authorization", auth}};
    q.peer = "198.51.100." + std::to_string(auth.size());  // own bucket
    return Do(*r, q);
  };
  auto c = post("Bearer " + *jwt_.GenerateAccess(3));
  EXPECT_EQ(Body(*c).at("data").at("is_admin"), true);
  EXPECT_EQ(Body(*c).at("data").at("admin_id"), 3);
  c = post("Bearer not-a-token");
  EXPECT_EQ(c->res.status, 200);
  EXPECT_EQ(Body(*c).at("data").at("is_admin"), false);
  EXPECT_FALSE(Body(*c).at("data").as_object().contains("admin_id"));
}

// Uses a bare Router with Recovery ahead of RequestID. Both a std::exception and a thrown int
// become a 500 JSON body carrying the request ID, and each writes one "panic recovered" record.
TEST_F(RouterTest, RecoveryTurnsExceptionsInto500) {
  Router r;
  r.Use(middleware::Recovery());
  r.Use(middleware::RequestID());
  r.Add("GET", "/boom", {[](Context&) { throw std::runtime_error("kaput"); }});
  r.Add("GET", "/int", {[](Context&) { throw 42; }});
  for (auto path : {"/boom", "/int"}) {
    auto c = Get(r, path, {{"X-Request-ID", "rid"}});
    EXPECT_EQ(c->res.status, 500);
    EXPECT_EQ(c->res.body, R"({"code":5000,"message":"服务器内部错误","request_id":"rid"})");
  }
  auto recs = logs_.Records("panic recovered");
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].at("level"), "ERROR");
  EXPECT_EQ(recs[0].at("err"), "kaput");
  EXPECT_EQ(recs[0].at("path"), "/boom");
  EXPECT_EQ(recs[0].at("request_id"), "rid");
}

// Each request writes exactly one http record, including a 404 and a handler that throws. The keys
// come in a fixed order, and path excludes the query string.
TEST_F(RouterTest, LoggerWritesOneHttpRecord) {
  auto r = Make();
  Get(*r, "/api/v1/site?x=1", {{"X-Request-ID", "log-1"}});
  Get(*r, "/api/v1/missing");
  auto failed = Get(*r, "/api/v1/search");
  EXPECT_EQ(failed->res.status, 500);
  EXPECT_EQ(Body(*failed).at("code"), 5000);
  auto recs = logs_.Records("http");
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(recs[2].at("status"), 500);
  EXPECT_EQ(logs_.Records("panic recovered").size(), 1u);
  std::vector<std::string> keys;
  for (auto& kv : recs[0]) keys.emplace_back(kv.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"time", "level", "msg", "method", "path", "status",
                                            "latency_ms", "ip", "request_id"}));
  EXPECT_EQ(recs[0].at("path"), "/api/v1/site");
  EXPECT_EQ(recs[0].at("status"), 200);
  EXPECT_EQ(recs[0].at("ip"), "192.0.2.10");
  EXPECT_EQ(recs[0].at("request_id"), "log-1");
  EXPECT_EQ(recs[1].at("status"), 404);
}

// Forwarded headers count only when the direct peer is a trusted proxy. An untrusted peer is
// logged as itself.
TEST_F(RouterTest, ClientAddressThroughTrustedProxies) {
  config::Config cfg;
  cfg.Server.TrustedProxies = {"10.0.0.1"};
  auto r = Make(cfg);
  auto ip = [&](std::string peer, std::vector<std::pair<std::string, std::string>> h) {
    Req q;
    q.target = "/api/v1/site";
    q.peer = peer;
    q.headers = std::move(h);
    Do(*r, q);
    return std::string(logs_.Records("http").back().at("ip").as_string());
  };
  EXPECT_EQ(ip("10.0.0.1", {{"X-Forwarded-For", "203.0.113.7, 10.0.0.1"}}), "203.0.113.7");
  EXPECT_EQ(ip("10.0.0.2", {{"X-Forwarded-For", "203.0.113.7, 10.0.0.1"}}), "10.0.0.2");
}

// ClientIP walks X-Forwarded-For from the right, skipping trusted addresses, and takes the
// leftmost when all are trusted. A malformed entry abandons the header for X-Real-IP, then the
// peer. A malformed trusted-proxy entry ends the list, and a v4-mapped peer matches its IPv4
// entry.
TEST(ClientIP, Cases) {
  struct Case {
    const char* name;
    std::vector<std::string> trusted;
    std::string peer;
    std::string xff, xrip;
    std::string want;
  } cases[] = {
      {"no proxies trusted", {}, "10.0.0.1", "1.2.3.4", "5.6.7.8", "10.0.0.1"},
      {"rightmost untrusted wins",
       {"10.0.0.0/8"},
       "10.0.0.1",
       "1.1.1.1, 2.2.2.2, 10.0.0.5",
       "",
       "2.2.2.2"},
      {"all trusted: leftmost", {"10.0.0.0/8"}, "10.0.0.1", "10.0.0.9, 10.0.0.5", "", "10.0.0.9"},
      {"bad entry ends the header, X-Real-IP used",
       {"10.0.0.1"},
       "10.0.0.1",
       "1.1.1.1, junk, 10.0.0.1",
       "9.9.9.9",
       "9.9.9.9"},
      {"both unusable: the peer", {"10.0.0.1"}, "10.0.0.1", "junk", "also junk", "10.0.0.1"},
      {"spaces trimmed", {"10.0.0.1"}, "10.0.0.1", "  203.0.113.9  ", "", "203.0.113.9"},
      {"list stops at a bad entry",
       {"10.0.0.1", "nonsense", "192.0.2.1"},
       "192.0.2.1",
       "1.1.1.1",
       "",
       "192.0.2.1"},
      {"bad prefix stops too", {"10.0.0.0/33", "10.0.0.1"}, "10.0.0.1", "1.1.1.1", "", "10.0.0.1"},
      {"ipv6 block", {"2001:db8::/32"}, "2001:db8::1", "2001:4860::8888", "", "2001:4860::8888"},
      {"v4 mapped peer", {"10.0.0.1"}, "::ffff:10.0.0.1", "1.1.1.1", "", "1.1.1.1"},
      {"empty header", {"10.0.0.1"}, "10.0.0.1", "", "", "10.0.0.1"},
  };
  for (const auto& tc : cases) {
    TrustedProxies tp(tc.trusted);
    Request req;
    req.peer_ip = tc.peer;
    if (!tc.xff.empty()) req.headers.Add("X-Forwarded-For", tc.xff);
    if (!tc.xrip.empty()) req.headers.Add("X-Real-IP", tc.xrip);
    EXPECT_EQ(tp.ClientIP(req), tc.want) << tc.name;
  }
}

// Cookies are read across several Cookie headers, with quotes stripped and values decoded with +
// as space; a bad escape gives nullopt. SetCookie form-encodes the value, writes a negative max
// age as Max-Age=0 and omits Secure when its flag is false.
TEST(Cookies, ReadAndWrite) {
  Request req;
  req.headers.Add("Cookie", R"(a=1; b="quoted"; access_token=x%2By+z)");
  req.headers.Add("Cookie", "late=2");
  EXPECT_EQ(RawCookie(req, "b"), "quoted");
  EXPECT_EQ(Cookie(req, "access_token"), "x+y z");
  EXPECT_EQ(Cookie(req, "late"), "2");
  EXPECT_EQ(Cookie(req, "missing"), std::nullopt);
  req.headers.Set("Cookie", "t=%E4%B8%AD%");
  EXPECT_EQ(Cookie(req, "t"), std::nullopt);

  Response res;
  SetCookie(res, "refresh_token", "a b/c", 3600, "/api/v1/admin/auth", true, true);
  SetCookie(res, "gone", "", -1, "/", true, false);
  auto& all = res.headers.All();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].second,
            "refresh_token=a+b%2Fc; Path=/api/v1/admin/auth; Max-Age=3600; HttpOnly; Secure; "
            "SameSite=Lax");
  EXPECT_EQ(all[1].second, "gone=; Path=/; Max-Age=0; HttpOnly; SameSite=Lax");
}

}  // namespace
}  // namespace fablor::http

namespace fablor::http {
namespace {

// Hostile or broken requests get a clear answer below 500 and the router
// keeps serving.
TEST_F(RouterTest, BadInputNeverBreaksTheRouter) {
  auto r = Make();
  std::string token = *jwt_.GenerateAccess(1);
  // The cases cover bad percent escapes and NUL, huge paths and slash runs, empty and asterisk
  // targets, and oversized or malformed auth, cookie, forwarding, origin and request-ID headers.
  std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> cases = {
      {"/api/v1/posts/%zz", {}},
      {"/api/v1/posts/%", {}},
      {"/api/v1/posts/%00", {}},
      {"/" + std::string(100000, 'a'), {}},
      {"/api/v1/posts/" + std::string(50000, '/'), {}},
      {std::string(20000, '/'), {}},
      {"", {}},
      {"*", {}},
      {"/api/v1/admin/auth/me", {{"Authorization", "Bearer " + std::string(100000, '.')}}},
      {"/api/v1/admin/auth/me", {{"Cookie", ";;;=;access_token;==%"}}},
      {"/api/v1/site", {{"X-Forwarded-For", std::string(100000, ',')}}},
      {"/api/v1/site", {{"Origin", std::string(5000, '/')}}},
      {"/api/v1/site", {{"X-Request-ID", std::string(1, '\0')}}},
  };
  for (const auto& [target, headers] : cases) {
    auto c = Get(*r, target, headers);
    EXPECT_TRUE(c->res.status >= 200 && c->res.status < 500)
        << target.substr(0, 40) << " -> " << c->res.status;
  }
  // A slug with an invalid escape reaches the handler undecoded.
  EXPECT_EQ(Body(*Get(*r, "/api/v1/posts/%zz")).at("data").at("slug"), "%zz");
  // The router still serves normally after all of them.
  EXPECT_EQ(Get(*r, "/api/v1/site")->res.status, 200);
}

}  // namespace
}  // namespace fablor::http
