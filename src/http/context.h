#pragma once
// The request/response shapes every handler and middleware sees. Kept free of
// Beast and Asio so that handler code compiles fast; the server converts.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/strings.h"

namespace fablor::http {

struct CachedAnswer;

// Ordered header list with case-insensitive names.
class Headers {
 public:
  using Entry = std::pair<std::string, std::string>;
  // First value of the header, or "" when absent.
  std::string_view Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  // Replaces every value of the header.
  void Set(std::string_view name, std::string_view value);
  void Add(std::string_view name, std::string_view value);
  void Del(std::string_view name);
  const std::vector<Entry>& All() const { return entries_; }
  void Clear() { entries_.clear(); }

 private:
  std::vector<Entry> entries_;
};

bool EqualFold(std::string_view a, std::string_view b);

struct Request {
  std::string method;     // "GET", "POST", ... as sent
  std::string target;     // the raw request target, "/a%20b?x=1"
  std::string path;       // the URL path, percent-decoded
  std::string raw_path;   // the URL path as sent
  std::string raw_query;  // after "?", not decoded
  unsigned version = 11;  // 10 or 11
  Headers headers;
  std::string body;
  // When not empty the body did not fit in memory and is in this temporary
  // file instead (removed when the request ends); `body` is then empty.
  std::string body_file;
  // Declared Content-Length, when the request had one.
  std::optional<uint64_t> content_length;
  // True when the body could not be read in full (over the limit, cut off, bad
  // chunking); `body` then holds nothing useful and handlers answer as for any
  // unreadable body.
  bool body_error = false;
  std::string peer_ip;  // the TCP peer's address, without port
  uint16_t peer_port = 0;
  // A stored answer the router found while choosing the thread; served as is.
  mutable std::shared_ptr<const CachedAnswer> cached;

  // First value of a query parameter ("+" is a space, %XX decoded), or "".
  std::string Query(std::string_view key) const;
  // Whether the query string names the key at all.
  bool HasQuery(std::string_view key) const;
  // Every key/value pair of the query string, decoded, in order.
  std::vector<std::pair<std::string, std::string>> QueryPairs() const;
};

struct Response {
  int status = 200;
  Headers headers;
  std::string body;
  // When set, the body is this slice of a file on disk instead of `body`.
  struct FileSlice {
    std::string path;
    uint64_t offset = 0;
    uint64_t length = 0;
  };
  std::optional<FileSlice> file;
  bool written = false;        // a status/body has been chosen
  bool close = false;          // close the connection after this answer
  bool head_only = false;      // HEAD: send headers with the body's length, no body
};

class Context;
using HandlerFunc = std::function<void(Context&)>;

class Context {
 public:
  Request req;
  Response res;

  // Path parameters of the matched route, ":name" and "*name" without the sigil.
  std::vector<std::pair<std::string, std::string>> params;
  std::string_view Param(std::string_view name) const;
  // The matched route pattern ("/api/v1/posts/:slug"), empty when none matched.
  std::string route;

  // Values set by middleware.
  std::string request_id;
  std::optional<uint64_t> admin_id;
  bool is_admin = false;
  // The client address after trusted-proxy resolution; the peer's address
  // unless the router resolved it.
  std::string client_ip;
  // Set by a cacheable handler: what every later answer from the cache must
  // still do (count a view, say).
  std::function<void()> on_cache_hit;

  // Handler chain: middleware and the final handler share one signature.
  void SetChain(std::vector<HandlerFunc> chain) {
    chain_ = std::move(chain);
    index_ = 0;
  }
  // Runs the rest of the chain.
  void Next();
  // Stops the chain: no later handler runs.
  void Abort() { aborted_ = true; }
  bool IsAborted() const { return aborted_; }

  // Writers.
  void Data(int status, std::string_view content_type, std::string body);
  void Status(int status);  // no body
  void Redirect(int status, std::string_view location);

  // Called when the request has been answered (temporary files etc.).
  void OnDone(std::function<void()> fn) { on_done_.push_back(std::move(fn)); }
  void RunDone();
  ~Context() { RunDone(); }

 private:
  std::vector<HandlerFunc> chain_;
  size_t index_ = 0;
  bool aborted_ = false;
  std::vector<std::function<void()>> on_done_;
};

using strings::PercentDecode;

// Something the server hands each request to.
class Dispatcher {
 public:
  virtual ~Dispatcher() = default;
  // Answers the request by filling `c.res`.
  virtual void Handle(Context& c) = 0;
  // True when answering is quick and never blocks (no database, no disk, no
  // outgoing call): the server then answers on the I/O thread instead of the
  // worker pool.
  virtual bool Inline(const Request&) const { return false; }
  // Most body bytes the server reads for this request (headers known). A
  // declared length above it, or 0, leaves the body unread and the connection
  // closes after the answer.
  virtual uint64_t BodyLimit(const Request&) const { return 2ull << 20; }
};

}  // namespace fablor::http
