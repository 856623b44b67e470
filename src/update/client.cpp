/*
 * Sends one HTTP or HTTPS request through libcurl while keeping it away from blocked addresses.
 * Send resolves each URL itself and refuses the request if any answer is blocked. It then pins
 * curl to the first answer and checks again in the open-socket callback for every connection curl
 * opens. Redirects are followed by hand, with a fresh curl handle per hop and one overall
 * deadline. A Transfer carries what the callbacks learn back to the loop, and body chunks reach
 * the sink only for a non-redirect answer.
 */
#include "update/client.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netdb.h>
#include <sys/socket.h>

#include <array>
#include <boost/url/parse.hpp>
#include <cstring>
#include <memory>
#include <mutex>

namespace fablor::update {

namespace {

bool blockedV4(uint32_t a) {
  auto in = [a](uint32_t net, int bits) {
    uint32_t mask = bits == 0 ? 0 : ~uint32_t{0} << (32 - bits);
    return (a & mask) == net;
  };
  return a == 0 ||                      // unspecified
         in(0x7f000000, 8) ||           // loopback
         in(0x0a000000, 8) ||           // private
         in(0xac100000, 12) ||          // private
         in(0xc0a80000, 16) ||          // private
         in(0xa9fe0000, 16) ||          // link-local
         in(0xe0000000, 4);             // multicast (link-local multicast included)
}

uint32_t v4At(const std::array<unsigned char, 16>& b, size_t i) {
  return (uint32_t{b[i]} << 24) | (uint32_t{b[i + 1]} << 16) | (uint32_t{b[i + 2]} << 8) |
         uint32_t{b[i + 3]};
}

bool blockedV6(const std::array<unsigned char, 16>& b) {
  bool zero10 = true;
  for (size_t i = 0; i < 10; ++i) zero10 = zero10 && b[i] == 0;
  // ::ffff:a.b.c.d (mapped) and ::a.b.c.d (compatible; also :: and ::1).
  if (zero10 && b[10] == 0xff && b[11] == 0xff) return blockedV4(v4At(b, 12));
  if (zero10 && b[10] == 0 && b[11] == 0) {
    uint32_t v4 = v4At(b, 12);
    return v4 <= 1 || blockedV4(v4);
  }
  // 64:ff9b::/96, NAT64 with the well-known prefix.
  static const unsigned char kNat64[12] = {0, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0};
  if (std::memcmp(b.data(), kNat64, 12) == 0) return blockedV4(v4At(b, 12));
  // 2002::/16, 6to4: the IPv4 address follows the prefix.
  if (b[0] == 0x20 && b[1] == 0x02) return blockedV4(v4At(b, 2));
  // 2001:0::/32, Teredo: server address, then the client's inverted.
  if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0 && b[3] == 0)
    return blockedV4(v4At(b, 4)) || blockedV4(~v4At(b, 12));
  // The 0xfe mask matches both fc and fd as the first byte.
  if ((b[0] & 0xfe) == 0xfc) return true;                  // fc00::/7 unique local
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return true;  // fe80::/10 link-local
  if (b[0] == 0xff) return true;                           // ff00::/8 multicast
  return false;
}

// curl_global_init must run once before any handle is used; call_once guarantees that across
// threads.
std::once_flag curl_once;

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// What the callbacks share with one transfer.
struct Transfer {
  CURL* curl = nullptr;
  const ClientOptions* opt = nullptr;
  // Both point at Send's arguments and are valid only while curl_easy_perform runs.
  const BodySink* sink = nullptr;
  std::string refused;     // address refused at connect time
  bool redirect = false;   // the answer is a redirect: its body is dropped
  // Lets onBody read the status once, on the first chunk, instead of on every chunk.
  bool status_known = false;
  bool stopped = false;    // the sink asked to stop
};

bool isRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  // By the time any body chunk arrives the status line has been received, so the code is available
  // here.
  if (!t->status_known) {
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    t->redirect = isRedirect(status);
    t->status_known = true;
  }
  // Reporting the whole length as consumed makes curl read and discard a redirect's body without
  // an error.
  if (t->redirect) return len;
  if (!(*t->sink)(std::string_view(data, len))) {
    t->stopped = true;
    // This aborts the transfer with CURLE_WRITE_ERROR; stopped lets Send tell that apart from a
    // real write failure.
    return CURL_WRITEFUNC_ERROR;
  }
  return len;
}

// Every connection curl opens passes here, after every redirect and retry,
// with the address it is about to connect to.
curl_socket_t onOpenSocket(void* user, curlsocktype, struct curl_sockaddr* sa) {
  auto* t = static_cast<Transfer*>(user);
  Address a;
  if (sa->family == AF_INET) {
    auto* in = reinterpret_cast<const sockaddr_in*>(&sa->addr);
    // s_addr is in network byte order, and address_v4 takes a host-order integer.
    a = boost::asio::ip::address_v4(ntohl(in->sin_addr.s_addr));
  } else if (sa->family == AF_INET6) {
    auto* in6 = reinterpret_cast<const sockaddr_in6*>(&sa->addr);
    boost::asio::ip::address_v6::bytes_type bytes;
    std::memcpy(bytes.data(), &in6->sin6_addr, 16);
    a = boost::asio::ip::address_v6(bytes);
  } else {
    // A non-empty refused string makes Send report a refusal, even though no address text exists
    // for this family.
    t->refused = "?";
    return CURL_SOCKET_BAD;
  }
  if (t->opt->blocked(a)) {
    t->refused = a.to_string();
    return CURL_SOCKET_BAD;
  }
  // SOCK_CLOEXEC keeps the socket from passing into programs started by exec.
  return ::socket(sa->family, sa->socktype | SOCK_CLOEXEC, sa->protocol);
}

struct Target {
  std::string scheme, host, port;
  bool literal = false;
};

errs::Result<Target> parseTarget(const std::string& url) {
  auto r = boost::urls::parse_uri(url);
  if (!r) return errs::Error("parse \"" + url + "\": " + r.error().message());
  Target t;
  t.scheme = std::string(r->scheme());
  // Only IPv4 and IPv6 literals are marked, so Send parses them with make_address instead of
  // resolving them.
  t.host = std::string(r->host_address());
  t.literal = r->host_type() == boost::urls::host_type::ipv4 ||
              r->host_type() == boost::urls::host_type::ipv6;
  if (r->has_port() && !r->port().empty())
    t.port = std::string(r->port());
  else
    t.port = t.scheme == "https" ? "443" : "80";
  if (t.host.empty()) return errs::Error("parse \"" + url + "\": missing host");
  return t;
}

}  // namespace

bool isBlockedIP(const Address& a) {
  if (a.is_v4()) return blockedV4(a.to_v4().to_uint());
  return blockedV6(a.to_v6().to_bytes());
}

bool isBlockedIP(std::string_view text) {
  boost::system::error_code ec;
  auto a = boost::asio::ip::make_address(std::string(text), ec);
  // Text that does not parse as an address counts as blocked.
  return ec || isBlockedIP(a);
}

bool isAllowedScheme(std::string_view url) {
  auto r = boost::urls::parse_uri(url);
  if (!r) return false;
  return r->scheme() == "http" || r->scheme() == "https";
}

errs::Result<std::vector<Address>> systemResolve(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // SOCK_STREAM limits getaddrinfo to one entry per address and socket type; the duplicate check
  // below removes any repeats that remain.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &res);
  if (rc != 0) return errs::Error("lookup " + host + ": " + gai_strerror(rc));
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> hold(res, freeaddrinfo);
  std::vector<Address> out;
  for (auto* p = res; p; p = p->ai_next) {
    Address a;
    if (p->ai_family == AF_INET) {
      a = boost::asio::ip::address_v4(
          ntohl(reinterpret_cast<const sockaddr_in*>(p->ai_addr)->sin_addr.s_addr));
    } else if (p->ai_family == AF_INET6) {
      boost::asio::ip::address_v6::bytes_type bytes;
      std::memcpy(bytes.data(), &reinterpret_cast<const sockaddr_in6*>(p->ai_addr)->sin6_addr, 16);
      a = boost::asio::ip::address_v6(bytes);
    } else {
      continue;
    }
    bool dup = false;
    // The linear search keeps the first occurrence, so the resolver's order is preserved and the
    // front is its first choice.
    for (const auto& x : out) dup = dup || x == a;
    if (!dup) out.push_back(a);
  }
  return out;
}

errs::Result<long> Send(const Request& req, const ClientOptions& opt, const BodySink& sink) {
  std::call_once(curl_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  using Clock = std::chrono::steady_clock;
  // One deadline covers every hop; each hop's curl timeout gets only what is left of it.
  const auto deadline = Clock::now() + opt.total_timeout;
  std::string url = req.url;
  const std::string verb = req.method == "GET" ? "Get" : req.method == "POST" ? "Post" : req.method;
  // url is captured by reference, so an error names whichever URL is current, including a redirect
  // target assigned just before failing.
  auto fail = [&](const std::string& why) {
    return errs::Error(verb + " \"" + url + "\": " + why);
  };

  for (int requests = 0;; ++requests) {
    auto target = parseTarget(url);
    if (!target) return target.error();
    if (target->scheme != "http" && target->scheme != "https")
      return fail("unsupported protocol scheme \"" + target->scheme + "\"");

    // Our own resolution: every answer is checked, the first is used.
    std::vector<Address> addrs;
    if (target->literal) {
      boost::system::error_code ec;
      addrs.push_back(boost::asio::ip::make_address(target->host, ec));
      if (ec) return fail("invalid address " + target->host);
    } else {
      auto r = opt.resolve ? opt.resolve(target->host) : systemResolve(target->host);
      if (!r) return fail(r.error().Message());
      addrs = std::move(*r);
    }
    // A single blocked answer refuses the request, even if the first answer is allowed.
    for (const auto& a : addrs)
      if (opt.blocked(a)) return fail("拒绝连接到内网地址：" + a.to_string());
    // An empty answer list would leave nothing for the pin below to use.
    if (addrs.empty()) return fail("无法解析主机");

    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return fail("curl init failed");
    CURL* c = curl.get();
    Transfer t;
    t.curl = c;
    t.opt = &opt;
    t.sink = &sink;

    // Pin the name to the address we checked; the certificate is still
    // verified against the name in the URL.
    std::unique_ptr<curl_slist, SlistDeleter> resolve_list, headers;
    // A literal host needs no pin; onOpenSocket still checks the address it connects to.
    if (!target->literal) {
      // CURLOPT_RESOLVE entries are "host:port:address" with IPv6 in brackets, for example
      // "example.com:443:[2001:db8::1]".
      std::string addr = addrs.front().is_v6() ? "[" + addrs.front().to_string() + "]"
                                               : addrs.front().to_string();
      resolve_list.reset(curl_slist_append(nullptr,
                                           (target->host + ":" + target->port + ":" + addr).c_str()));
      curl_easy_setopt(c, CURLOPT_RESOLVE, resolve_list.get());
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return fail("timeout");
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // curl must not follow redirects itself, because every hop needs this loop's resolution and
    // checks.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_PROXY, "");  // never a proxy from the environment
    // Stops curl from using signals for timeouts, which would disturb other threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(opt.connect_timeout.count()));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, onOpenSocket);
    curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!opt.user_agent.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, opt.user_agent.c_str());
    if (req.method == "POST") {
      headers.reset(curl_slist_append(nullptr, ("Content-Type: " + req.content_type).c_str()));
      curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
      // POSTFIELDS keeps a pointer to the data rather than copying it; req outlives the perform
      // call.
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body.data());
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    } else {
      curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    }

    CURLcode rc = curl_easy_perform(c);
    // Checked before rc, so a refused connection is reported as such rather than as curl's generic
    // connect error.
    if (!t.refused.empty()) return fail("拒绝连接到内网地址：" + t.refused);
    // A sink that asked to stop ends the transfer with a write error, which still counts as
    // success.
    if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && t.stopped)) {
      if (rc == CURLE_OPERATION_TIMEDOUT) return fail("timeout: " + std::string(curl_easy_strerror(rc)));
      return fail(curl_easy_strerror(rc));
    }
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (!isRedirect(status)) return status;
    char* next = nullptr;
    curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &next);
    // curl reports the Location target as an absolute URL, or nothing when the header is absent.
    if (!next || !*next) return status;  // a redirect without Location is just an answer
    // Any method other than GET returns the redirect status without following it.
    if (req.method != "GET") return status;  // bodies are not sent twice
    // requests + 1 requests are done now; at most max_redirects follow-ups.
    if (requests + 1 > opt.max_redirects) {
      // With max_redirects 4, the fifth request's redirect lands here: up to five requests in
      // total, then an error naming the refused target.
      url = next;
      return fail("重定向次数过多");
    }
    std::string next_url = next;
    auto nt = boost::urls::parse_uri(next_url);
    // A target that does not parse gets an empty scheme and is refused as well.
    std::string scheme = nt ? std::string(nt->scheme()) : "";
    if (scheme != "http" && scheme != "https") {
      url = next_url;
      return fail("不允许的重定向地址：" + scheme);
    }
    // The next pass parses, resolves and checks the new URL from scratch on a new handle.
    url = std::move(next_url);
  }
}

}  // namespace fablor::update
