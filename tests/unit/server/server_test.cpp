// The HTTP server in-process: body handling, keep-alive, HEAD, file bodies,
// and that a slow handler does not hold up other connections.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "http/server.h"
#include "process/proc.h"

using namespace fablor;
using namespace proctest;

namespace {

// Lets each test set its handler and body limit after the server has started.
class TestDispatcher : public http::Dispatcher {
 public:
  // Set before the first request is sent; every request runs this function.
  std::function<void(http::Context&)> fn;
  // The per-request body limit in bytes.
  uint64_t limit = 1024;
  void Handle(http::Context& c) override { fn(c); }
  // Only /fast is marked inline, so the slow-handler test reaches both kinds of route.
  bool Inline(const http::Request& r) const override { return r.path == "/fast"; }
  uint64_t BodyLimit(const http::Request&) const override { return limit; }
};

// Members are destroyed in reverse order, so the server s goes before the dispatcher d it refers
// to.
struct Running {
  TestDispatcher d;
  std::unique_ptr<http::Server> s;
  int port = 0;
  Running() {
    // Two I/O threads and four workers; the slow-handler test counts on the number of workers.
    s = std::make_unique<http::Server>(d, http::ServerOptions{.io_threads = 2, .worker_threads = 4});
    // Port "0" lets the system choose a free port, and Port() reads back the one it chose.
    // ListenLoopback returns an error, so false means it is listening.
    EXPECT_FALSE(s->ListenLoopback("0"));
    port = s->Port();
    s->Start();
  }
  // Gives connections up to two seconds to finish.
  ~Running() { s->Shutdown(std::chrono::seconds(2)); }
};

// Sums up what the handler received as one line the tests can compare: the decoded path, the q
// parameter, the body-error flag, and where the body is held with its size.
std::string describe(const http::Context& c) {
  std::string body_src = c.req.body_file.empty() ? "mem" : "file";
  // A spilled body is measured on disk, so the test sees its full size.
  std::string size = c.req.body_file.empty() ? std::to_string(c.req.body.size())
                                             : std::to_string(fs::file_size(c.req.body_file));
  return c.req.method + " " + c.req.path + " q=" + c.req.Query("q") + " err=" +
         (c.req.body_error ? "1" : "0") + " " + body_src + "=" + size;
}

}  // namespace

// With the default 1024-byte limit: a body over it sets body_error, the handler still answers 200,
// and the connection is closed because unread bytes would remain.
TEST(Server, BodiesWithinAndBeyondTheLimit) {
  Running r;
  r.d.fn = [](http::Context& c) { c.Data(200, "text/plain", describe(c)); };
  struct Case {
    const char* name;
    std::string raw;
    std::string want_body;
    bool closes;
  };
  // The small case checks that %20 in the path and the percent-encoded UTF-8 query are decoded.
  // The chunk size 800 is hex, so 2048 bytes.
  std::vector<Case> cases = {
      {"small", "POST /a%20b?q=%E4%B8%AD HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc",
       "POST /a b q=中 err=0 mem=3", false},
      {"declared over limit is not read",
       "POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 5000\r\n\r\n", "POST /x q= err=1 mem=0",
       true},
      {"chunked within", "POST /x HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       "POST /x q= err=0 mem=3", false},
      {"chunked over limit is cut off",
       "POST /x HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n800\r\n" +
           std::string(2048, 'a') + "\r\n0\r\n\r\n",
       "POST /x q= err=1 mem=0", true},
  };
  // A new connection for each case, so a closed one cannot affect the next.
  for (auto& tc : cases) {
    int c = dial(r.port);
    sendAll(c, tc.raw);
    // Read one answer; a kept-alive connection stays open, so read by length.
    std::string got;
    char buf[8192];
    // Reads until the headers are complete and the body has reached Content-Length. A missing
    // length counts as 0, and EOF or an error also ends the loop.
    while (got.find("\r\n\r\n") == std::string::npos || parseReply(got).body.size() <
           std::stoul(parseReply(got).headers["content-length"].empty() ? "0" : parseReply(got).headers["content-length"])) {
      ssize_t n = recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, n);
    }
    auto rep = parseReply(got);
    EXPECT_EQ(rep.status, 200) << tc.name;
    EXPECT_EQ(rep.body, tc.want_body) << tc.name;
    // Only the over-limit cases close the connection.
    EXPECT_EQ(rep.headers["connection"] == "close", tc.closes) << tc.name;
    close(c);
  }
}

TEST(Server, LargeBodySpillsToATemporaryFileRemovedAfterwards) {
  Running r;
  // 64 MiB, so the 9 MiB body is within the limit and only where it is stored changes.
  r.d.limit = 64 << 20;
  std::string seen;
  r.d.fn = [&](http::Context& c) {
    seen = c.req.body_file;
    c.Data(200, "text/plain", describe(c));
  };
  std::string body(9 << 20, 'z');
  // With Expect: 100-continue the server first sends an interim answer, then reads the body.
  auto rep = request(r.port, "POST", "/up", body, "Expect: 100-continue\r\n");
  const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
  // The interim answer must come first, and the final reply is parsed from the bytes after it.
  ASSERT_EQ(rep.raw.rfind(interim, 0), 0u);
  rep = parseReply(rep.raw.substr(interim.size()));
  EXPECT_EQ(rep.body, "POST /up q= err=0 file=" + std::to_string(body.size()));
  ASSERT_FALSE(seen.empty());
  // The temporary file is gone once the request has been answered.
  EXPECT_FALSE(fs::exists(seen));
}

TEST(Server, KeepAlivePipeliningAndHead) {
  Running r;
  r.d.fn = [](http::Context& c) { c.Data(200, "text/plain", "hello " + c.req.path); };
  int c = dial(r.port);
  // Three requests in one write; the last asks to close, so readAll ends at EOF.
  sendAll(c,
          "GET /one HTTP/1.1\r\nHost: x\r\n\r\n"
          "HEAD /two HTTP/1.1\r\nHost: x\r\n\r\n"
          "GET /three HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  auto all = readAll(c);
  close(c);
  // "hello /one" is 10 bytes, so the length and body sit side by side.
  EXPECT_NE(all.find("Content-Length: 10\r\n\r\nhello /one"), std::string::npos) << all;
  // HEAD: the length of the body it would have had, and no body.
  EXPECT_NE(all.find("Content-Length: 10\r\n\r\nHTTP/1.1 200"), std::string::npos) << all;
  // A GET after a HEAD in the same stream is still answered.
  EXPECT_NE(all.find("hello /three"), std::string::npos);
  // The HEAD answer carries no body.
  EXPECT_EQ(all.find("hello /two"), std::string::npos);
}

TEST(Server, FileSliceBody) {
  Running r;
  TempDir dir;
  auto path = dir.path / "f.bin";
  writeFile(path, "0123456789");
  r.d.fn = [&](http::Context& c) {
    c.res.status = 206;
    c.res.headers.Set("Content-Type", "application/octet-stream");
    // Offset 3, length 4 of "0123456789" is "3456".
    c.res.file = http::Response::FileSlice{path.string(), 3, 4};
    // Marks the response as already filled, since the handler sets it without Data.
    c.res.written = true;
  };
  auto rep = request(r.port, "GET", "/f");
  EXPECT_EQ(rep.status, 206);
  EXPECT_EQ(rep.body, "3456");
}

TEST(Server, SlowHandlerDoesNotBlockOthers) {
  Running r;
  std::atomic<bool> release{false};
  r.d.fn = [&](http::Context& c) {
    if (c.req.path == "/slow")
      while (!release) std::this_thread::sleep_for(5ms);
    c.Data(200, "text/plain", "ok");
  };
  std::vector<std::thread> slow;
  // Three slow requests tie up three of the four workers.
  for (int i = 0; i < 3; ++i)
    slow.emplace_back([&] { EXPECT_EQ(request(r.port, "GET", "/slow").status, 200); });
  // Gives the slow requests time to reach the handler before the checks.
  std::this_thread::sleep_for(100ms);
  // Both an inline and a pooled route answer while three workers are busy.
  EXPECT_EQ(request(r.port, "GET", "/fast").body, "ok");
  EXPECT_EQ(request(r.port, "GET", "/other").body, "ok");
  // Lets the slow handlers return so that their threads can be joined.
  release = true;
  for (auto& t : slow) t.join();
}

TEST(Server, HandlerExceptionAnswers500AndServerLives) {
  Running r;
  r.d.fn = [](http::Context& c) {
    if (c.req.path == "/boom") throw std::runtime_error("boom");
    c.Data(200, "text/plain", "fine");
  };
  // The throw becomes a 500 answer, and the next request on the server is still served.
  EXPECT_EQ(request(r.port, "GET", "/boom").status, 500);
  EXPECT_EQ(request(r.port, "GET", "/ok").body, "fine");
}

// Framing the way RFC 9112 asks: a body whose end the server cannot know for
// sure is refused rather than guessed (a guess that differs from a proxy's is
// request smuggling), and header lines too long to hold are answered, not
// dropped.
TEST(Server, FramingIsRefusedWhenAmbiguousOrTooLarge) {
  Running r;
  r.d.fn = [](http::Context& c) { c.Data(200, "text/plain", describe(c)); };
  // Appended after refused headers: if the server misread where the body ends, this would be taken
  // as a second request and its path would appear in the output.
  const std::string smuggled = "GET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n";
  struct Case {
    const char* name;
    std::string raw;
    int status;
  } cases[] = {
      {"gzip", "POST /x HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n" + smuggled, 400},
      {"identity", "POST /x HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: identity\r\n\r\n" + smuggled, 400},
      {"xchunked", "POST /x HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: xchunked\r\n\r\n" + smuggled, 400},
      {"chunked then gzip",
       "POST /x HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, gzip\r\n\r\n" + smuggled, 400},
      {"two codings in two fields",
       "POST /x HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       400},
      {"chunked beside a length",
       "POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       400},
      {"no Host", "GET /x HTTP/1.1\r\n\r\n", 400},
      {"two Hosts", "GET /x HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
      {"HTTP/1.0 without Host", "GET /x HTTP/1.0\r\n\r\n", 200},
      {"64 KiB field", "GET /x HTTP/1.1\r\nHost: x\r\nX-A: " + std::string(64 << 10, 'a') + "\r\n\r\n",
       431},
      {"70 KiB cookie",
       "GET /x HTTP/1.1\r\nHost: x\r\nCookie: a=" + std::string(70 << 10, 'a') + "\r\n\r\n", 431},
      {"70 KiB target", "GET /" + std::string(70 << 10, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n", 414},
      {"a lone chunked is fine",
       "POST /x HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: Chunked\r\nConnection: close\r\n\r\n0\r\n\r\n",
       200},
  };
  // A new connection for each case, read to EOF, because refused requests close it.
  for (auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    int c = dial(r.port);
    ASSERT_GE(c, 0);
    sendAll(c, tc.raw);
    std::string raw = readAll(c);
    close(c);
    auto reply = parseReply(raw);
    EXPECT_EQ(reply.status, tc.status) << raw.substr(0, 200);
    // Nothing after a refused request is taken as a request of its own.
    EXPECT_EQ(raw.find("/smuggled"), std::string::npos);
    // Every refusal closes the connection, so no bytes after it are read.
    if (tc.status >= 400) EXPECT_EQ(reply.headers["connection"], "close");
  }
  // The server serves on.
  EXPECT_EQ(request(r.port, "GET", "/x").status, 200);
}
