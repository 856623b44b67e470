/*
 * Serves HTTP/1.1 over TCP on several single-threaded io_contexts, each with its own I/O thread,
 * plus a worker pool for handlers. Connections are assigned round-robin. Each Session scans the
 * header, asks the dispatcher's BodyLimit how much body to read (into memory or a temporary file),
 * then asks Inline whether to run the handler on its I/O thread or on a worker. The answer is
 * written as a string, a header alone or a file in chunks, after which the session waits for the
 * next request or closes, draining any unread body. Sessions register in Impl::sessions under mu,
 * and their destructor notifies cv. Shutdown and Wait block on that condition variable.
 */
#include "http/server.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "core/log.h"
#include "http/framing.h"

namespace fablor::http {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// "Mon, 02 Jan 2006 15:04:05 GMT", cached per second and thread.
const std::string& httpDate() {
  // Per thread, so the I/O threads format the date without locking; it is formatted again only
  // when the second changes.
  thread_local time_t last = 0;
  thread_local std::string text;
  time_t now = ::time(nullptr);
  if (now != last) {
    last = now;
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buf[64];
    size_t n = std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    text.assign(buf, n);
  }
  return text;
}

// Errors that mean the peer went away or a timer expired. For these the connection is closed
// without sending a 400.
bool isClientGone(const beast::error_code& ec) {
  return ec == net::error::eof || ec == net::error::connection_reset ||
         ec == net::error::operation_aborted || ec == beast::error::timeout ||
         ec == bhttp::error::end_of_stream || ec == net::error::broken_pipe ||
         ec == net::error::bad_descriptor;
}

}  // namespace

struct Server::Impl {
  struct Session;
  // Declared first so they outlive every session the I/O context still holds.
  std::mutex mu;
  std::condition_variable cv;
  // Raw pointers are added in start and removed in the destructor. Shutdown upgrades them through
  // weak_from_this, because a listed session may already be in its destructor.
  std::unordered_set<Session*> sessions;

  Dispatcher& dispatcher;
  ServerOptions opt;
  // One I/O context per thread: a connection lives on one of them and is
  // never touched by two threads, so no strand or reactor lock is shared.
  std::vector<std::unique_ptr<net::io_context>> iocs;
  // Used only from accept, which runs first from Start and afterwards from completions on iocs[0],
  // where the acceptor lives.
  size_t next_ioc = 0;
  std::optional<net::thread_pool> workers;
  tcp::acceptor acceptor;
  std::vector<std::thread> threads;
  std::vector<net::executor_work_guard<net::io_context::executor_type>> guards;

  std::atomic<bool> shutting_down{false};
  // During a shutdown: whether kept-alive connections may be closed once
  // idle (false while their grace lasts).
  std::atomic<bool> close_kept_alive{true};
  // Set under mu at the end of Shutdown; Wait sleeps on cv until it is true.
  bool stopped = false;
  errs::Error serve_error;

  // A zero or negative request means one thread per hardware thread, with at least 2. When the
  // hardware count is unknown (0), the result is 2.
  static int threadCount(int wanted) {
    if (wanted > 0) return wanted;
    int n = static_cast<int>(std::thread::hardware_concurrency());
    return n < 2 ? 2 : n;
  }
  static std::vector<std::unique_ptr<net::io_context>> makeContexts(int n) {
    std::vector<std::unique_ptr<net::io_context>> v;
    // A concurrency hint of 1 matches the single thread that will run each context.
    for (int i = 0; i < n; ++i) v.push_back(std::make_unique<net::io_context>(1));
    return v;
  }

  Impl(Dispatcher& d, ServerOptions o)
      : dispatcher(d),
        opt(o),
        iocs(makeContexts(threadCount(o.io_threads))),
        acceptor(*iocs[0]) {
    // Records the thread count actually used after threadCount picked a default.
    opt.io_threads = static_cast<int>(iocs.size());
    if (opt.worker_threads < 1) opt.worker_threads = 1;
    workers.emplace(static_cast<size_t>(opt.worker_threads));
  }

  void accept();
  void add(Session* s) {
    std::lock_guard lk(mu);
    sessions.insert(s);
  }
  // The notification lets Shutdown wake as soon as the last session has gone.
  void remove(Session* s) {
    std::lock_guard lk(mu);
    sessions.erase(s);
    cv.notify_all();
  }
};

// One connection. Lives as long as an operation holds a shared_ptr to it.
struct Server::Impl::Session : std::enable_shared_from_this<Session> {
  Impl& srv;
  beast::tcp_stream stream;
  beast::flat_buffer buffer;
  // Headers are read with an empty-body parser, then the body goes to memory
  // or, when large, to a temporary file.
  std::optional<bhttp::request_parser<bhttp::empty_body>> parser;
  std::optional<bhttp::request_parser<bhttp::string_body>> str_parser;
  std::optional<bhttp::request_parser<bhttp::file_body>> file_parser;
  std::string peer_ip;
  uint16_t peer_port = 0;
  // No request read yet. Such a connection is not closed at once on
  // shutdown: its client has usually sent the request already (see Shutdown).
  std::atomic<bool> first{true};
  // True while waiting for the first byte of a request. Shutdown reads it from another thread,
  // which is why it is atomic.
  std::atomic<bool> idle{true};
  // When set, the connection closes after the current answer instead of waiting for another
  // request.
  bool close_after = false;
  bool unread_body = false;  // a body was left unread: close gently
  std::vector<char> drain_buf;
  Clock::time_point request_start;
  // One request's state. Resetting it runs the request's OnDone clean-ups, such as removing a
  // spilled body file.
  std::unique_ptr<Context> ctx;
  // Writing state.
  std::optional<bhttp::response<bhttp::string_body>> str_res;
  std::optional<bhttp::response<bhttp::empty_body>> hdr_res;
  std::optional<bhttp::response_serializer<bhttp::empty_body>> hdr_sr;
  // -1 whenever no response file is open; the destructor closes one left open.
  int file_fd = -1;
  uint64_t file_off = 0, file_left = 0;
  std::vector<char> file_buf;

  Session(Impl& s, tcp::socket sock) : srv(s), stream(std::move(sock)) {
    beast::error_code ec;
    auto ep = stream.socket().remote_endpoint(ec);
    if (!ec) {
      auto addr = ep.address();
      // A peer reached through a v4-mapped IPv6 address is recorded in plain IPv4 form. Errors
      // from the endpoint query or from no_delay leave the defaults in place.
      if (addr.is_v6() && addr.to_v6().is_v4_mapped())
        addr = net::ip::make_address_v4(net::ip::v4_mapped, addr.to_v6());
      peer_ip = addr.to_string();
      peer_port = ep.port();
    }
    stream.socket().set_option(tcp::no_delay(true), ec);
  }
  ~Session() {
    if (file_fd >= 0) ::close(file_fd);
    srv.remove(this);
  }

  void start() {
    srv.add(this);
    waitForRequest();
  }

  // Idle until the first byte of the next request arrives.
  void waitForRequest() {
    idle = true;
    // During shutdown, a kept-alive connection that has finished a request is closed instead of
    // waiting again. A connection that has not yet sent its first request keeps waiting.
    if (srv.shutting_down && !first && srv.close_kept_alive) return close();
    if (buffer.size() > 0) return readHeader();  // pipelined request already here
    // A new connection gets the header timeout for its first byte; a kept-alive one gets the idle
    // timeout.
    stream.expires_after(first ? srv.opt.read_header_timeout : srv.opt.idle_timeout);
    auto buf = buffer.prepare(4096);
    stream.async_read_some(buf, [self = shared_from_this()](beast::error_code ec, size_t n) {
      if (ec) return self->close();
      self->buffer.commit(n);
      self->readHeader();
    });
  }

  void readHeader() {
    idle = false;
    // The start time of the request bounds header and body reading together (see readBody).
    request_start = Clock::now();
    str_parser.reset();
    file_parser.reset();
    stream.expires_after(srv.opt.read_header_timeout);
    scanHeader();
  }

  // Collects the whole header in the buffer before Beast parses it, so that
  // lines Beast cannot hold are answered instead of dropping the connection:
  // its field store keeps at most 64 KiB per field and throws beyond that.
  void scanHeader() {
    auto data = buffer.data();
    std::string_view sv(static_cast<const char*>(data.data()), data.size());
    size_t head_len = 0;
    // ScanHead reports whether the whole header is buffered and sets head_len. Headers that are
    // too large get a 400, 414 or 431 answer. An incomplete header is read 8 KiB at a time until
    // ScanHead decides.
    switch (ScanHead(sv, srv.opt.max_header_bytes, head_len)) {
      case HeadScan::kComplete: break;
      case HeadScan::kTooLarge: return badRequest();
      case HeadScan::kUriTooLong: return answerAndClose(414, "URI Too Long");
      case HeadScan::kFieldsTooLarge: return answerAndClose(431, "Request Header Fields Too Large");
      case HeadScan::kNeedMore: {
        auto buf = buffer.prepare(8192);
        stream.async_read_some(buf, [self = shared_from_this()](beast::error_code ec, size_t n) {
          if (ec) {
            if (isClientGone(ec)) return self->close();
            return self->badRequest();
          }
          self->buffer.commit(n);
          self->scanHeader();
        });
        return;
      }
    }
    parser.emplace();
    parser->header_limit(static_cast<std::uint32_t>(srv.opt.max_header_bytes));
    // The body limit is applied only once BodyLimit has been asked after the header. eager(false)
    // makes put stop at the end of the header.
    parser->body_limit(boost::none);
    parser->eager(false);
    beast::error_code ec;
    size_t used = parser->put(net::buffer(data.data(), head_len), ec);
    if (!ec && !parser->is_header_done()) ec = bhttp::error::need_more;
    if (ec) return badRequest();
    // Only the header bytes are consumed. Body bytes already received stay in buffer for the body
    // parser.
    buffer.consume(used);
    onHeader({});
  }

  void onHeader(beast::error_code ec) {
    if (ec) {
      if (isClientGone(ec)) return close();
      return badRequest();
    }
    // From here on the connection counts as kept-alive for shutdown, even if this request is still
    // in progress.
    first = false;
    auto& h = parser->get();
    if (!ValidFraming(h)) return badRequest();
    ctx = std::make_unique<Context>();
    Request& r = ctx->req;
    r.method = std::string(h.method_string());
    r.target = std::string(h.target());
    r.version = h.version();
    SplitTarget(r.target, r.raw_path, r.raw_query);
    // The decoded path is used for routing. raw_path keeps the original encoding for redirect
    // locations.
    r.path = PercentDecode(r.raw_path, false);
    for (const auto& f : h) r.headers.Add(f.name_string(), f.value());
    r.peer_ip = peer_ip;
    r.peer_port = peer_port;
    ctx->client_ip = peer_ip;
    if (auto len = parser->content_length()) r.content_length = *len;
    if (!h.keep_alive()) close_after = true;

    // A parser that is done right after the header means the request has no body, for example when
    // there is no Content-Length and no chunked encoding.
    bool has_body = !parser->is_done();
    if (!has_body) return dispatch();
    uint64_t limit = srv.dispatcher.BodyLimit(r);
    // Nothing of the body has been read yet. A limit of 0 from the dispatcher (no route, or not
    // admitted) lets PlanBody refuse the body before any of it is read.
    BodyPlan plan = PlanBody(r.content_length, limit);
    if (plan == BodyPlan::kRefuse) {
      // Not read: the answer goes out and the connection closes.
      r.body_error = true;
      close_after = true;
      unread_body = true;
      // unread_body makes close drain whatever the client still sends, so the answer is not lost
      // to a reset.
      return dispatch();
    }
    // "100 Continue" is sent only once the body has been accepted. A refused body gets the final
    // answer without it.
    bool expect_continue = beast::iequals(h[bhttp::field::expect], "100-continue");
    if (plan == BodyPlan::kSpill) {
      // The spilled body gets a unique file name. The file_body reopens it by path, and the OnDone
      // hook removes it when ctx is reset.
      char path[] = "/tmp/fablor-body-XXXXXX";
      int fd = ::mkstemp(path);
      if (fd < 0) {
        log::Error("request body spill failed", {{"err", std::strerror(errno)}});
        r.body_error = true;
        close_after = true;
        return dispatch();
      }
      ::close(fd);
      r.body_file = path;
      ctx->OnDone([p = std::string(path)] { ::unlink(p.c_str()); });
      // Moving the parser carries over the parsed header while switching the body type it stores
      // into.
      file_parser.emplace(std::move(*parser));
      parser.reset();
      beast::error_code fec;
      file_parser->get().body().open(path, beast::file_mode::write, fec);
      if (fec) {
        r.body_error = true;
        close_after = true;
        return dispatch();
      }
      file_parser->body_limit(limit);
    } else {
      str_parser.emplace(std::move(*parser));
      parser.reset();
      str_parser->body_limit(limit);
    }
    if (expect_continue) {
      // Held by the completion handler so the bytes stay alive until the write finishes.
      auto cont = std::make_shared<std::string>("HTTP/1.1 100 Continue\r\n\r\n");
      stream.expires_after(srv.opt.write_timeout);
      net::async_write(stream, net::buffer(*cont),
                       [self = shared_from_this(), cont](beast::error_code ec, size_t) {
                         if (ec) return self->close();
                         self->readBody();
                       });
      return;
    }
    readBody();
  }

  void readBody() {
    // The body gets what is left of read_timeout after the header, never less than 1 ms. With a 10
    // s timeout and a header that took 3 s, 7 s remain for the body.
    auto deadline = request_start + srv.opt.read_timeout;
    auto left = deadline - Clock::now();
    if (left < std::chrono::milliseconds(1)) left = std::chrono::milliseconds(1);
    stream.expires_after(std::chrono::duration_cast<std::chrono::milliseconds>(left));
    auto done = [self = shared_from_this()](beast::error_code ec, size_t) { self->onBody(ec); };
    if (file_parser) bhttp::async_read(stream, buffer, *file_parser, std::move(done));
    else bhttp::async_read(stream, buffer, *str_parser, std::move(done));
  }

  void onBody(beast::error_code ec) {
    // A body cut off at the limit is not an error for the connection: the handler runs with
    // body_error set, and the connection closes, draining what remains.
    if (ec == bhttp::error::body_limit) {
      // Cut off at the limit: the handler sees an unreadable body.
      ctx->req.body_error = true;
      close_after = true;
      unread_body = true;
      return dispatch();
    }
    if (ec) {
      if (isClientGone(ec)) return close();
      return badRequest();
    }
    if (str_parser) {
      ctx->req.body = std::move(str_parser->get().body());
    } else {
      // The file is closed so the handler can open it through body_file.
      file_parser->get().body().close();
    }
    dispatch();
  }

  void dispatch() {
    // During shutdown every answer carries Connection: close.
    if (srv.shutting_down) close_after = true;
    if (srv.dispatcher.Inline(ctx->req)) {
      handle();
      return write();
    }
    // The handler runs on a worker. The write is posted back to the session's own executor, so the
    // stream is touched only by its I/O thread.
    net::post(*srv.workers, [self = shared_from_this()] {
      self->handle();
      net::post(self->stream.get_executor(), [self] { self->write(); });
    });
  }

  void handle() {
    try {
      srv.dispatcher.Handle(*ctx);
    } catch (const std::exception& e) {
      // The router has its own recovery; this only guards a dispatcher without one.
      log::Error("panic recovered", {{"err", e.what()}, {"path", ctx->req.path}});
      // Anything the failed handler had put into the response is dropped before the empty 500 is
      // set.
      ctx->res = Response{};
      ctx->Data(500, "text/plain; charset=utf-8", "");
    } catch (...) {
      log::Error("panic recovered", {{"err", "unknown exception"}, {"path", ctx->req.path}});
      ctx->res = Response{};
      ctx->Data(500, "text/plain; charset=utf-8", "");
    }
  }

  template <class Msg>
  void fillHeaders(Msg& m, Response& res) {
    m.result(static_cast<unsigned>(res.status));
    m.version(ctx->req.version);
    for (const auto& [k, v] : res.headers.All()) m.insert(k, v);
    // A Date header is added unless the handler set one.
    if (!res.headers.Has("Date")) m.set(bhttp::field::date, httpDate());
    if (res.close || srv.shutting_down) close_after = true;
    m.keep_alive(!close_after);
  }

  void write() {
    Response& res = ctx->res;
    bool head = res.head_only || ctx->req.method == "HEAD";
    // Statuses 1xx, 204 and 304 never carry a body or a Content-Length.
    bool no_body = res.status == 204 || res.status == 304 || (res.status >= 100 && res.status < 200);
    stream.expires_after(srv.opt.write_timeout);
    if (res.file && !head && !no_body) return writeFile();
    // A HEAD request for a 1000-byte file sends only a header with Content-Length 1000, the same
    // as the GET would announce.
    if (head || no_body || res.file) {
      hdr_res.emplace();
      fillHeaders(*hdr_res, res);
      if (!no_body) {
        uint64_t len = res.file ? res.file->length : res.body.size();
        hdr_res->set(bhttp::field::content_length, std::to_string(len));
      }
      hdr_sr.emplace(*hdr_res);
      bhttp::async_write_header(stream, *hdr_sr,
                                [self = shared_from_this()](beast::error_code ec, size_t) {
                                  self->afterWrite(ec);
                                });
      return;
    }
    str_res.emplace();
    fillHeaders(*str_res, res);
    str_res->body() = std::move(res.body);
    str_res->prepare_payload();
    bhttp::async_write(stream, *str_res, [self = shared_from_this()](beast::error_code ec, size_t) {
      self->afterWrite(ec);
    });
  }

  void writeFile() {
    Response& res = ctx->res;
    file_fd = ::open(res.file->path.c_str(), O_RDONLY | O_CLOEXEC);
    // When the file cannot be opened, the response becomes a plain 500. write is called again, and
    // it now takes the string path because res.file was reset.
    if (file_fd < 0) {
      log::Error("open response file failed", {{"path", res.file->path}});
      res.file.reset();
      res.status = 500;
      res.headers.Set("Content-Type", "text/plain; charset=utf-8");
      res.body = "500 Internal Server Error";
      return write();
    }
    file_off = res.file->offset;
    file_left = res.file->length;
    hdr_res.emplace();
    fillHeaders(*hdr_res, res);
    hdr_res->set(bhttp::field::content_length, std::to_string(file_left));
    hdr_sr.emplace(*hdr_res);
    bhttp::async_write_header(stream, *hdr_sr,
                              [self = shared_from_this()](beast::error_code ec, size_t) {
                                if (ec) return self->afterWrite(ec);
                                self->writeFileChunk();
                              });
  }

  void writeFileChunk() {
    if (file_left == 0) {
      ::close(file_fd);
      file_fd = -1;
      return afterWrite({});
    }
    file_buf.resize(256 * 1024);
    // The file is sent in chunks of up to 256 KiB using pread at the running offset. A 600 KiB
    // range goes out as 256, 256 and 88 KiB.
    size_t want = static_cast<size_t>(std::min<uint64_t>(file_left, file_buf.size()));
    ssize_t n = ::pread(file_fd, file_buf.data(), want, static_cast<off_t>(file_off));
    if (n <= 0) {
      // The file shrank or failed under us; the length is already promised.
      close_after = true;
      return close();
    }
    file_off += static_cast<uint64_t>(n);
    file_left -= static_cast<uint64_t>(n);
    net::async_write(stream, net::buffer(file_buf.data(), static_cast<size_t>(n)),
                     [self = shared_from_this()](beast::error_code ec, size_t) {
                       if (ec) return self->afterWrite(ec);
                       self->writeFileChunk();
                     });
  }

  void afterWrite(beast::error_code ec) {
    // Resetting ctx runs the request's clean-ups before the next request can start on this
    // connection.
    ctx.reset();  // runs the request's clean-up
    str_res.reset();
    hdr_sr.reset();
    hdr_res.reset();
    if (ec || close_after) return close();
    waitForRequest();
  }

  void badRequest() { answerAndClose(400, "Bad Request"); }

  // A plain answer from the server itself, then the connection closes; what
  // the client may still be sending is drained briefly so the answer arrives.
  void answerAndClose(int status, std::string_view reason) {
    close_after = true;
    unread_body = true;
    std::string text = std::to_string(status) + " " + std::string(reason);
    auto msg = std::make_shared<std::string>(
        "HTTP/1.1 " + text + "\r\nContent-Type: text/plain; charset=utf-8\r\n"
        "Connection: close\r\nContent-Length: " + std::to_string(text.size()) + "\r\n\r\n" +
        text);
    stream.expires_after(std::chrono::seconds(5));
    net::async_write(stream, net::buffer(*msg),
                     [self = shared_from_this(), msg](beast::error_code, size_t) { self->close(); });
  }

  void close() {
    idle = false;
    beast::error_code ec;
    // Only the sending side is shut first, so the client sees the end of the answer while a drain
    // can still read.
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    // No drain happens during shutdown; the socket closes at once.
    if (unread_body && !srv.shutting_down) return drain(0);
    stream.socket().close(ec);
  }

  // The client may still be sending a body we chose not to read. Closing at
  // once would make the kernel reset the connection, and the reset can
  // destroy our answer before the client reads it; so read and discard for a
  // short while (bounded in time and bytes) before closing.
  void drain(size_t discarded) {
    // The drain stops after 4 MiB, after the 2 s timer set on the first call, or on any read error
    // including end of stream. Each of these closes the socket.
    constexpr size_t kMaxDiscard = 4u << 20;
    if (discarded >= kMaxDiscard) {
      beast::error_code ec;
      stream.socket().close(ec);
      return;
    }
    if (discarded == 0) stream.expires_after(std::chrono::seconds(2));
    if (drain_buf.empty()) drain_buf.resize(64 * 1024);
    stream.async_read_some(net::buffer(drain_buf),
                           [self = shared_from_this(), discarded](beast::error_code ec, size_t n) {
                             if (ec) {
                               beast::error_code ignored;
                               self->stream.socket().close(ignored);
                               return;
                             }
                             self->drain(discarded + n);
                           });
  }
};

void Server::Impl::accept() {
  // Each accepted socket is created on the next context in turn, so its session runs there.
  net::io_context& target = *iocs[next_ioc++ % iocs.size()];
  acceptor.async_accept(target, [this](beast::error_code ec, tcp::socket sock) {
    if (ec) {
      // Closing the acceptor during shutdown ends the loop here.
      if (ec == net::error::operation_aborted || shutting_down) return;
      if (ec == net::error::no_descriptors || ec == net::error::no_buffer_space) {
        // Out of descriptors: back off briefly rather than spin.
        auto t = std::make_shared<net::steady_timer>(*iocs[0], std::chrono::milliseconds(50));
        // The timer lives on iocs[0] and is kept alive by the shared_ptr captured in its own
        // handler.
        t->async_wait([this, t](beast::error_code) { accept(); });
        return;
      }
      // Other accept errors retry at once while the acceptor is still open.
      if (!acceptor.is_open()) return;
      accept();
      return;
    }
    std::make_shared<Session>(*this, std::move(sock))->start();
    accept();
  });
}

Server::Server(Dispatcher& dispatcher, ServerOptions options)
    : impl_(std::make_unique<Impl>(dispatcher, options)) {}

Server::~Server() {
  // Destroying a server that was not shut down closes it with no grace period.
  if (!impl_->stopped) Shutdown(std::chrono::milliseconds(0));
}

// Opens, binds and listens on the endpoint. On an IPv6 socket, v6_only(false) accepts IPv4 clients
// as well. Errors from the two set_option calls are ignored. A failed bind or listen closes the
// acceptor again, which lets Listen retry with IPv4.
static errs::Error listenOn(tcp::acceptor& acc, const tcp::endpoint& ep) {
  beast::error_code ec;
  acc.open(ep.protocol(), ec);
  if (ec) return errs::Error("listen tcp: " + ec.message());
  acc.set_option(net::socket_base::reuse_address(true), ec);
  if (ep.protocol() == tcp::v6()) acc.set_option(net::ip::v6_only(false), ec);
  acc.bind(ep, ec);
  if (ec) {
    acc.close();
    return errs::Error("listen tcp " + ep.address().to_string() + ":" +
                       std::to_string(ep.port()) + ": bind: " + ec.message());
  }
  acc.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    acc.close();
    return errs::Error("listen tcp: " + ec.message());
  }
  return {};
}

// Accepts only decimal digits. An empty string gives port 0, so the system chooses the port and
// Port reports it. The check before each multiplication stops overflow on long input; "65536" or
// "70000" is rejected by the final check.
static errs::Result<unsigned short> parsePort(const std::string& port) {
  if (port.empty()) return static_cast<unsigned short>(0);
  unsigned long v = 0;
  for (char c : port) {
    if (c < '0' || c > '9' || v > 65535) return errs::Error("listen tcp: address :" + port + ": invalid port");
    v = v * 10 + static_cast<unsigned long>(c - '0');
  }
  if (v > 65535) return errs::Error("listen tcp: address :" + port + ": invalid port");
  return static_cast<unsigned short>(v);
}

errs::Error Server::Listen(const std::string& port) {
  auto p = parsePort(port);
  if (!p) return p.error();
  // Dual-stack on [::], else plain IPv4 where IPv6 is off.
  if (!listenOn(impl_->acceptor, tcp::endpoint(tcp::v6(), *p))) return {};
  return listenOn(impl_->acceptor, tcp::endpoint(tcp::v4(), *p));
}

errs::Error Server::ListenLoopback(const std::string& port) {
  auto p = parsePort(port);
  if (!p) return p.error();
  return listenOn(impl_->acceptor, tcp::endpoint(net::ip::make_address("127.0.0.1"), *p));
}

// Takes over an inherited listening socket after checking that it is an IPv4 or IPv6 stream socket
// that is already listening. It is marked close-on-exec before being handed to the acceptor.
errs::Error Server::Adopt(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0)
    return errs::Error("file listener: " + std::string(std::strerror(errno)));
  int type = 0;
  socklen_t tlen = sizeof type;
  if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &tlen) != 0 || type != SOCK_STREAM ||
      (ss.ss_family != AF_INET && ss.ss_family != AF_INET6))
    return errs::Error("file listener: not a TCP socket");
  int acc = 0;
  socklen_t alen = sizeof acc;
  if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &acc, &alen) != 0 || !acc)
    return errs::Error("file listener: socket is not listening");
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  beast::error_code ec;
  impl_->acceptor.assign(ss.ss_family == AF_INET ? tcp::v4() : tcp::v6(), fd, ec);
  if (ec) return errs::Error("file listener: " + ec.message());
  return {};
}

int Server::ListenerFD() const {
  return impl_->acceptor.is_open() ? impl_->acceptor.native_handle() : -1;
}

std::string Server::Addr() const {
  beast::error_code ec;
  auto ep = impl_->acceptor.local_endpoint(ec);
  if (ec) return "";
  auto a = ep.address();
  // IPv6 addresses are bracketed so the port can follow after a colon.
  if (a.is_v6()) return "[" + a.to_string() + "]:" + std::to_string(ep.port());
  return a.to_string() + ":" + std::to_string(ep.port());
}

unsigned short Server::Port() const {
  beast::error_code ec;
  auto ep = impl_->acceptor.local_endpoint(ec);
  return ec ? 0 : ep.port();
}

void Server::Start() {
  auto& im = *impl_;
  // Work guards keep each run() from returning while there is no work yet.
  for (auto& ioc : im.iocs) im.guards.push_back(net::make_work_guard(*ioc));
  im.accept();
  for (auto& ioc_ptr : im.iocs) {
    net::io_context* ioc = ioc_ptr.get();
    // One thread per context. An exception escaping a handler is logged and run() is called again;
    // the thread ends only when run() returns normally after the context is stopped.
    im.threads.emplace_back([ioc] {
      for (;;) {
        try {
          ioc->run();
          return;
        } catch (const std::exception& e) {
          log::Error("server error", {{"err", e.what()}});
        }
      }
    });
  }
}

bool Server::Shutdown(std::chrono::milliseconds deadline,
                      std::chrono::milliseconds keep_alive_grace) {
  auto& im = *impl_;
  if (im.stopped) return true;
  // With a positive grace, idle kept-alive connections stay open until it expires. With none, they
  // close at once.
  im.close_kept_alive = keep_alive_grace.count() <= 0;
  im.shutting_down = true;
  // Stop accepting.
  net::post(*im.iocs[0], [&im] {
    beast::error_code ec;
    im.acceptor.close(ec);
  });
  if (im.threads.empty()) {
    // Never started: nothing to wait for.
    beast::error_code ec;
    im.acceptor.close(ec);
    im.stopped = true;
    im.workers->join();
    return true;
  }
  // Close idle connections now; busy ones close after their answer. A
  // connection accepted just before accepting stopped gets a moment for its
  // first request, which is then answered: closing it unanswered would fail
  // a request that reached us (it matters for a restart, where clients must
  // not notice anything).
  constexpr auto kFirstRequestGrace = std::chrono::milliseconds(1000);
  const auto began = Clock::now();
  auto until = began + deadline;
  bool done = false;
  // Every 100 ms at most, closes the sessions that are idle and past their grace: a first request
  // gets 1 s, a kept-alive connection gets keep_alive_grace. It then waits for the session set to
  // empty or for the deadline to pass. With a 5 s deadline and no grace, idle kept-alive
  // connections close in the first pass and idle new ones after 1 s.
  for (;;) {
    // These shared_ptrs keep each chosen session alive between releasing the lock and posting its
    // close.
    std::vector<std::shared_ptr<Impl::Session>> idle;
    const auto waited = Clock::now() - began;
    const bool first_over = waited >= kFirstRequestGrace;
    const bool kept_over = waited >= keep_alive_grace;
    if (kept_over) im.close_kept_alive = true;
    auto closable = [first_over, kept_over](const Impl::Session& s) {
      return s.idle && (s.first ? first_over : kept_over);
    };
    {
      std::lock_guard lk(im.mu);
      for (auto* s : im.sessions)
        if (closable(*s))
          if (auto self = s->weak_from_this().lock()) idle.push_back(std::move(self));
    }
    for (auto& self : idle)
      net::post(self->stream.get_executor(), [self, closable] {
        // Checked again on the session's own thread, because a request may have started since the
        // session was chosen.
        if (closable(*self)) self->close();
      });
    idle.clear();  // outside the lock: this may drop the last reference
    std::unique_lock lk(im.mu);
    if (im.cv.wait_until(lk, std::min(until, Clock::now() + std::chrono::milliseconds(100)),
                         [&] { return im.sessions.empty(); })) {
      done = true;
      break;
    }
    if (Clock::now() >= until) break;
  }
  // Without the guards and with the contexts stopped, every I/O thread returns from run() and can
  // be joined.
  im.guards.clear();
  for (auto& ioc : im.iocs) ioc->stop();
  for (auto& t : im.threads) {
    if (t.joinable()) t.join();
  }
  im.threads.clear();
  if (done) {
    // When every session ended in time, the pool is joined and all posted handlers finish.
    im.workers->join();
  } else {
    // Handlers still running past the deadline are abandoned with the process.
    im.workers->stop();
  }
  {
    std::lock_guard lk(im.mu);
    im.stopped = true;
  }
  im.cv.notify_all();
  return done;
}

// Blocks until Shutdown has finished, then returns serve_error.
errs::Error Server::Wait() {
  auto& im = *impl_;
  std::unique_lock lk(im.mu);
  im.cv.wait(lk, [&] { return im.stopped; });
  return im.serve_error;
}

}  // namespace fablor::http
