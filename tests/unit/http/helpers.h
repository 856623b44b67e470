/*
 * Builds an http::Context from a plain request description, runs it through a Dispatcher
 * in-process and returns the finished context so tests can inspect its response. Get is the GET
 * shorthand over Do, and Body parses the response body as JSON. LogCapture installs a debug-level
 * logger as the process default for its lifetime and stores every emitted line under a mutex.
 * Tests then pick out JSON log records by their msg field.
 */
#pragma once
// Drives a router in-process: build a request, hand it over, read the answer.
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <boost/json.hpp>

#include "core/log.h"
#include "http/context.h"
#include "http/router.h"

namespace fablor::testing {

struct Req {
  std::string method = "GET";
  std::string target = "/";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string peer = "192.0.2.10";
};

inline std::unique_ptr<http::Context> Do(http::Dispatcher& d, const Req& r) {
  auto c = std::make_unique<http::Context>();
  c->req.method = r.method;
  c->req.target = r.target;
  std::string_view t = r.target;
  size_t q = t.find('?');
  c->req.raw_path = std::string(t.substr(0, q));
  // The target is split at the first '?'. Everything before it becomes the raw path, which is also
  // percent-decoded into path. The rest becomes raw_query, which is empty when there is no '?'.
  c->req.raw_query = q == std::string_view::npos ? "" : std::string(t.substr(q + 1));
  c->req.path = http::PercentDecode(c->req.raw_path, false);
  for (const auto& [k, v] : r.headers) {
    c->req.headers.Add(k, v);
    // A Content-Length header also fills content_length, as the server would. std::stoull throws
    // on a non-numeric value.
    if (http::EqualFold(k, "Content-Length")) c->req.content_length = std::stoull(v);
  }
  c->req.body = r.body;
  c->req.peer_ip = r.peer;
  d.Handle(*c);
  return c;
}

inline std::unique_ptr<http::Context> Get(http::Dispatcher& d, std::string target,
                                          std::vector<std::pair<std::string, std::string>> h = {}) {
  Req r;
  r.target = std::move(target);
  r.headers = std::move(h);
  return Do(d, r);
}

inline boost::json::value Body(const http::Context& c) { return boost::json::parse(c.res.body); }

// Captures log lines while alive.
class LogCapture {
 public:
  LogCapture()
      : logger_(log::Level::Debug, [this](std::string_view line) {
          std::lock_guard lock(mu_);
          lines_.emplace_back(line);
        }) {
    log::SetDefault(&logger_);
  }
  // Resets the default to nullptr rather than to whatever was installed before, so a nested
  // capture does not restore the outer one.
  ~LogCapture() { log::SetDefault(nullptr); }
  // Parses every captured line as a JSON object and keeps, in capture order, those whose msg is a
  // string equal to msg. A line that is not a JSON object makes boost::json throw.
  std::vector<boost::json::object> Records(std::string_view msg) {
    std::lock_guard lock(mu_);
    std::vector<boost::json::object> out;
    for (const auto& l : lines_) {
      auto v = boost::json::parse(l).as_object();
      auto* m = v.if_contains("msg");
      if (m && m->is_string() && m->as_string() == msg) out.push_back(v);
    }
    return out;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
  log::Logger logger_;
};

}  // namespace fablor::testing
