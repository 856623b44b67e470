#pragma once
// The guarded outgoing HTTP client: http and https only, our own name
// resolution, inward addresses refused when connecting (so a DNS answer that
// changes between lookup and connect cannot slip through), a bounded number
// of redirects each checked again, and limits on time and size.
#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errs.h"

namespace fablor::update {

using Address = boost::asio::ip::address;

// True for addresses an outgoing request must never reach: loopback,
// private, link-local, multicast, unspecified, and IPv4 addresses written in
// any IPv6 form (mapped, compatible, NAT64, 6to4, Teredo) judged as IPv4.
[[nodiscard]] bool isBlockedIP(const Address& a);
// The same for a text; a text that is no address counts as blocked.
[[nodiscard]] bool isBlockedIP(std::string_view text);
// The scheme is exactly "http" or "https".
[[nodiscard]] bool isAllowedScheme(std::string_view url);

struct ClientOptions {
  // Which addresses are refused. Tests that talk to a loopback fake swap it.
  std::function<bool(const Address&)> blocked = [](const Address& a) { return isBlockedIP(a); };
  // Name resolution; the default asks the system resolver.
  std::function<errs::Result<std::vector<Address>>(const std::string& host)> resolve;
  std::chrono::milliseconds connect_timeout{10'000};  // TCP and TLS handshake
  std::chrono::milliseconds total_timeout{30'000};    // the whole chain, body included
  int max_redirects = 4;
  std::string user_agent = "Fablor-Updater";  // empty: no User-Agent header
};

// Receives the final answer's body in pieces; returning false stops reading
// (not an error: the caller decided it has enough).
using BodySink = std::function<bool(std::string_view chunk)>;

struct Request {
  std::string method = "GET";
  std::string url;
  std::string content_type;  // with a body only
  std::string body;
};

// Sends the request and feeds the body of the final (non-redirect) answer to
// `sink`. Returns the final status. Transport failures, refused addresses
// and redirect violations are errors.
[[nodiscard]] errs::Result<long> Send(const Request& req, const ClientOptions& opt,
                                      const BodySink& sink);

// The system resolver (getaddrinfo), addresses in its order.
[[nodiscard]] errs::Result<std::vector<Address>> systemResolve(const std::string& host);

}  // namespace fablor::update
