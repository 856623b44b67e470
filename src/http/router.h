#pragma once
// Method + path routing with per-route middleware. Patterns use ":name" for one
// segment and "*name" for the rest of the path; a fixed segment wins over a
// parameter, a parameter over a catch-all. A path registered only for other
// methods counts as no route (there are no 405 answers). A path that matches
// only with its trailing slash added or removed is redirected (301 for GET,
// 307 otherwise) before any middleware runs; nothing else is corrected.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/client_ip.h"
#include "http/context.h"

namespace fablor::http {

class ResponseCache;

// The body limit of the "/api/v1" group.
inline constexpr uint64_t kAPIBodyLimit = 2ull << 20;
// Memory kept for multipart forms; larger parts go to temporary files.
inline constexpr uint64_t kMultipartMemory = 8ull << 20;

// How the server treats a route before its handlers run.
struct RouteOptions {
  // Quick and never blocking: answered on the I/O thread.
  bool inline_ok = false;
  // Most body bytes read for the route.
  uint64_t body_limit = kAPIBodyLimit;
  // When set and false for a request (no valid access token, say), its body
  // is not read at all: the chain is expected to refuse it.
  std::function<bool(const Request&)> admit;
  // Answers kept here are served on the I/O thread.
  ResponseCache* cache = nullptr;
};

class Router : public Dispatcher {
 public:
  Router();
  ~Router() override;
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // Middleware run for every request, matched or not, in the order added.
  void Use(HandlerFunc mw);
  // Registers `chain` (route middleware then the handler) for method+pattern.
  // `inline_ok` marks a handler quick enough for the I/O thread. Throws
  // std::logic_error for a pattern that conflicts with one already there.
  void Add(std::string_view method, std::string_view pattern, std::vector<HandlerFunc> chain,
           RouteOptions options = {});
  // The handler for requests that match no route (after the global middleware,
  // so call it after every Use).
  void NoRoute(HandlerFunc handler, bool inline_ok = false);
  void SetTrustedProxies(TrustedProxies proxies) { proxies_ = std::move(proxies); }

  // The route for method+path, or -1; fills params.
  struct Match {
    int route = -1;
    std::vector<std::pair<std::string, std::string>> params;
  };
  Match Find(std::string_view method, std::string_view path) const;
  // Registered "METHOD pattern" lines in registration order.
  std::vector<std::string> Routes() const;
  void SetBodyLimit(std::string_view method, std::string_view pattern, uint64_t limit);

  void Handle(Context& c) override;
  bool Inline(const Request& req) const override;
  // The matched route's limit; 0 (read nothing) for a path that matches no
  // route or a request the route does not admit.
  uint64_t BodyLimit(const Request& req) const override;

 private:
  struct Node;
  struct Route {
    std::string method;
    std::string pattern;
    std::vector<HandlerFunc> chain;
    RouteOptions options;
  };
  // Where a trailing-slash redirect should go, or "" when none applies.
  std::string slashRedirect(const Request& req) const;

  std::vector<HandlerFunc> global_;
  std::vector<Route> routes_;
  std::map<std::string, std::unique_ptr<Node>, std::less<>> trees_;
  std::vector<HandlerFunc> no_route_chain_;  // global middleware + handler
  bool no_route_inline_ = false;
  TrustedProxies proxies_;
};

}  // namespace fablor::http
