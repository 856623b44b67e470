/*
 * Routes requests by method and path, with one tree of path segments per method kept in trees_.
 * Each tree node stores an index into routes_, which holds the route's pattern, its options and
 * its full handler chain. Use must come before any Add, because Add copies global_ into each chain
 * at registration; NoRoute copies global_ at the moment it is called. Find walks the tree. Handle
 * runs the matched chain, a trailing-slash redirect or the no-route chain. The server calls Inline
 * and BodyLimit with the same lookup before it reads any body.
 */
#include "http/router.h"

#include "http/response_cache.h"

#include <stdexcept>
#include <unordered_map>

namespace fablor::http {

// One node per path segment. Children are tried fixed first, then the
// parameter, then the catch-all, backtracking when a branch leads nowhere.
struct Router::Node {
  // Keyed by the literal segment. The empty key holds the route for "/" itself or for a pattern
  // that ends in '/'.
  std::unordered_map<std::string, std::unique_ptr<Node>> fixed;
  // At most one parameter child per node, so every pattern through it must use the same name.
  std::unique_ptr<Node> param;
  std::string param_name;
  // Index into routes_ of the route that ends exactly at this node, or -1 when none does.
  int route = -1;
  // Index of the route whose "*name" segment hangs off this node, or -1; it takes the whole rest
  // of the path.
  int catch_route = -1;
  std::string catch_name;
};

namespace {

// Yields the text after each '/': "/a/:id" gives "a" and ":id", "/" gives one empty segment, and
// "/a/" gives "a" and "". Throws std::logic_error unless the pattern starts with '/'.
std::vector<std::string_view> splitPattern(std::string_view pattern) {
  if (pattern.empty() || pattern.front() != '/')
    throw std::logic_error("route pattern must begin with '/': " + std::string(pattern));
  std::vector<std::string_view> segs;
  size_t pos = 0;
  while (pos < pattern.size()) {
    size_t end = pattern.find('/', pos + 1);
    if (end == std::string_view::npos) end = pattern.size();
    segs.push_back(pattern.substr(pos + 1, end - pos - 1));
    pos = end;
  }
  return segs;
}

}  // namespace

Router::Router() = default;
Router::~Router() = default;

void Router::Use(HandlerFunc mw) {
  // Full chains are built at registration, so global middleware comes first.
  if (!routes_.empty()) throw std::logic_error("Router::Use after routes were added");
  global_.push_back(std::move(mw));
}

void Router::Add(std::string_view method, std::string_view pattern, std::vector<HandlerFunc> chain,
                 RouteOptions options) {
  auto segs = splitPattern(pattern);
  auto it = trees_.find(method);
  if (it == trees_.end()) it = trees_.emplace(std::string(method), std::make_unique<Node>()).first;
  Node* node = it->second.get();
  // Nodes store this index, which equals the position the Route gets in routes_ at the end of this
  // call.
  int index = static_cast<int>(routes_.size());
  auto conflict = [&](const char* why) {
    throw std::logic_error(std::string(why) + ": " + std::string(method) + " " +
                           std::string(pattern));
  };
  for (size_t i = 0; i < segs.size(); ++i) {
    std::string_view seg = segs[i];
    if (!seg.empty() && seg.front() == '*') {
      if (i + 1 != segs.size()) conflict("catch-all must be the last segment");
      if (node->catch_route >= 0) conflict("route already registered");
      node->catch_route = index;
      node->catch_name = std::string(seg.substr(1));
      // A catch-all ends the walk. A null node keeps the check below from also setting the
      // exact-match route.
      node = nullptr;
      break;
    }
    if (!seg.empty() && seg.front() == ':') {
      std::string_view name = seg.substr(1);
      if (name.empty()) conflict("empty parameter name");
      if (!node->param) {
        node->param = std::make_unique<Node>();
        node->param_name = std::string(name);
      } else if (node->param_name != name) {
        conflict("conflicting parameter names");
      }
      node = node->param.get();
      continue;
    }
    auto& child = node->fixed[std::string(seg)];
    if (!child) child = std::make_unique<Node>();
    node = child.get();
  }
  if (node) {
    if (node->route >= 0) conflict("route already registered");
    node->route = index;
  }
  // The chain is global middleware, then the route's own handlers, copied now; a later Use would
  // not reach it.
  std::vector<HandlerFunc> full = global_;
  for (auto& h : chain) full.push_back(std::move(h));
  routes_.push_back(
      Route{std::string(method), std::string(pattern), std::move(full), std::move(options)});
}

// Takes a snapshot of global_ at this moment, so middleware added afterwards is not part of the
// no-route chain.
void Router::NoRoute(HandlerFunc handler, bool inline_ok) {
  no_route_chain_ = global_;
  no_route_chain_.push_back(std::move(handler));
  no_route_inline_ = inline_ok;
}

namespace {

using Params = std::vector<std::pair<std::string, std::string>>;

template <class Node>
int matchNode(const Node* node, std::string_view path, size_t pos, Params& params) {
  if (pos == path.size()) return node->route;
  size_t end = path.find('/', pos + 1);
  if (end == std::string_view::npos) end = path.size();
  std::string_view seg = path.substr(pos + 1, end - pos - 1);
  if (!node->fixed.empty()) {
    auto it = node->fixed.find(std::string(seg));
    if (it != node->fixed.end()) {
      int r = matchNode(it->second.get(), path, end, params);
      if (r >= 0) return r;
    }
  }
  // A parameter never matches an empty segment, so "/u/" does not match "/u/:id".
  if (node->param && !seg.empty()) {
    params.emplace_back(node->param_name, std::string(seg));
    int r = matchNode(node->param.get(), path, end, params);
    if (r >= 0) return r;
    params.pop_back();
  }
  if (node->catch_route >= 0) {
    params.emplace_back(node->catch_name, std::string(path.substr(pos)));
    return node->catch_route;
  }
  return -1;
}

}  // namespace

Router::Match Router::Find(std::string_view method, std::string_view path) const {
  Match m;
  // A path without a leading '/' or a method without a tree yields route -1 with no params.
  if (path.empty() || path.front() != '/') return m;
  auto it = trees_.find(method);
  if (it == trees_.end()) return m;
  m.route = matchNode(it->second.get(), path, 0, m.params);
  if (m.route < 0) m.params.clear();
  return m;
}

std::vector<std::string> Router::Routes() const {
  std::vector<std::string> out;
  for (const auto& r : routes_) out.push_back(r.method + " " + r.pattern);
  return out;
}

// For "/a/" it looks up "/a", and for "/a" it looks up "/a/". It returns a location only when that
// other form matches. The root "/" is never redirected.
std::string Router::slashRedirect(const Request& req) const {
  std::string_view path = req.path;
  if (req.method == "CONNECT" || path.size() < 2 || path.front() != '/') return {};
  std::string other(path);
  if (other.back() == '/')
    other.pop_back();
  else
    other.push_back('/');
  if (Find(req.method, other).route < 0) return {};
  // Built from raw_path, so percent-encoding in the request target survives in the Location.
  std::string loc = req.raw_path.empty() ? std::string(path) : req.raw_path;
  if (!loc.empty() && loc.back() == '/')
    loc.pop_back();
  else
    loc.push_back('/');
  // Never hand out a scheme-relative location ("//host").
  if (loc.size() >= 2 && loc[0] == '/' && (loc[1] == '/' || loc[1] == '\\')) return {};
  if (!req.raw_query.empty()) loc += "?" + req.raw_query;
  return loc;
}

static void defaultNoRoute(Context& c) {
  c.Data(404, "text/plain; charset=utf-8", "404 page not found");
}

void Router::Handle(Context& c) {
  c.client_ip = proxies_.ClientIP(c.req);
  Match m = Find(c.req.method, c.req.path);
  if (m.route < 0) {
    std::string loc = slashRedirect(c.req);
    if (!loc.empty()) {
      // 307 tells the client to repeat the method and body; 301 is used only for GET.
      c.Redirect(c.req.method == "GET" ? 301 : 307, loc);
      return;
    }
    c.route.clear();
    if (no_route_chain_.empty()) {
      std::vector<HandlerFunc> chain = global_;
      chain.push_back(defaultNoRoute);
      c.SetChain(std::move(chain));
    } else {
      c.SetChain(no_route_chain_);
    }
    c.Next();
    return;
  }
  const Route& r = routes_[m.route];
  c.params = std::move(m.params);
  c.route = r.pattern;
  c.SetChain(r.chain);
  c.Next();
}

bool Router::Inline(const Request& req) const {
  // OPTIONS requests are always answered on the I/O thread, before any lookup.
  if (req.method == "OPTIONS") return true;
  Match m = Find(req.method, req.path);
  if (m.route >= 0) {
    const RouteOptions& o = routes_[m.route].options;
    if (o.inline_ok) return true;
    // A stored answer costs no more than a static file: serve it right here,
    // pinned, so that dropping it meanwhile cannot send the handler (and its
    // database work) onto the I/O thread.
    if (o.cache && req.body.empty()) {
      req.cached = o.cache->Lookup(ResponseCache::Key(req));
      return req.cached != nullptr;
    }
    return false;
  }
  // A request that will only be redirected is cheap, so it is also answered inline.
  if (!slashRedirect(req).empty()) return true;
  return no_route_inline_;
}

uint64_t Router::BodyLimit(const Request& req) const {
  Match m = Find(req.method, req.path);
  if (m.route < 0) return 0;
  const RouteOptions& o = routes_[m.route].options;
  // A route's admit check runs here, before any body byte is read.
  if (o.admit && !o.admit(req)) return 0;
  return o.body_limit;
}

// Changes every route registered with this exact method and pattern; it does nothing when none
// matches.
void Router::SetBodyLimit(std::string_view method, std::string_view pattern, uint64_t limit) {
  for (auto& r : routes_)
    if (r.method == method && r.pattern == pattern) r.options.body_limit = limit;
}

}  // namespace fablor::http
