/*
 * Turns a MySQL DSN into a DSN struct in four steps: split at the last unescaped slash into head
 * and database part, split the head at its last unescaped '@' into credentials and address, read
 * the address as a network with an optional parenthesised host:port or socket path, then read the
 * key=value parameters after the first '?'. Anything absent keeps the struct's default, and the
 * first malformed piece returns an "invalid DSN: ..." error.
 */
#include "db/mysql/dsn.h"

#include <charconv>

#include "core/strings.h"

namespace fablor::db::mysql {

namespace {

// Position of the last `c` not preceded by an escaping backslash, or npos.
size_t findLastUnescaped(std::string_view s, char c) {
  size_t found = std::string_view::npos;
  for (size_t i = 0; i < s.size(); ++i) {
    // A backslash skips the character after it, so an escaped `c` is never matched; a backslash at
    // the very end just ends the scan.
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == c) {
      found = i;
    }
  }
  return found;
}

size_t findFirstUnescaped(std::string_view s, char c) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\')
      ++i;
    else if (s[i] == c)
      return i;
  }
  return std::string_view::npos;
}

// Drops each backslash and keeps the character after it; a lone backslash at the end is kept.
// Example: `pa\:ss` becomes `pa:ss`.
std::string unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) ++i;
    out += s[i];
  }
  return out;
}

bool parseBool(std::string_view v, bool& out) {
  if (v == "1" || v == "true" || v == "True" || v == "TRUE") {
    out = true;
    return true;
  }
  if (v == "0" || v == "false" || v == "False" || v == "FALSE") {
    out = false;
    return true;
  }
  return false;
}

// "10s", "500ms", "1m", "1.5s".
bool parseDuration(std::string_view v, std::chrono::milliseconds& out) {
  // The number may have a fraction and must be followed by exactly one of ms, s, m or h; no unit,
  // another suffix or a negative number fails. Example: "1.5s" gives 1.5 × 1000 = 1500 ms;
  // fractions of a millisecond are truncated.
  double n = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || n < 0) return false;
  std::string_view unit(p, v.data() + v.size() - p);
  double ms;
  if (unit == "ms")
    ms = n;
  else if (unit == "s")
    ms = n * 1000;
  else if (unit == "m")
    ms = n * 60000;
  else if (unit == "h")
    ms = n * 3600000;
  else
    return false;
  out = std::chrono::milliseconds(static_cast<int64_t>(ms));
  return true;
}

errs::Error invalid(std::string_view why) {
  return errs::Error("invalid DSN: " + std::string(why));
}

}  // namespace

errs::Result<DSN> ParseDSN(std::string_view text) {
  DSN d;
  // The database name follows the last unescaped slash; escaped slashes can
  // only be part of the credentials.
  size_t slash = findLastUnescaped(text, '/');
  if (slash == std::string_view::npos) return invalid("missing the slash before the database name");
  std::string_view head = text.substr(0, slash);
  std::string_view tail = text.substr(slash + 1);

  std::string_view address = head;
  // Without an '@' the whole head is the address and user and password stay empty. Example:
  // `u:pa\:ss@tcp([::1]:3307)` gives user "u", password "pa:ss" (the first unescaped colon splits
  // them) and address `tcp([::1]:3307)`.
  if (size_t at = findLastUnescaped(head, '@'); at != std::string_view::npos) {
    std::string_view cred = head.substr(0, at);
    address = head.substr(at + 1);
    size_t colon = findFirstUnescaped(cred, ':');
    if (colon == std::string_view::npos) {
      d.user = unescape(cred);
    } else {
      d.user = unescape(cred.substr(0, colon));
      d.password = unescape(cred.substr(colon + 1));
    }
  }

  if (!address.empty()) {
    size_t open = address.find('(');
    if (open == std::string_view::npos) {
      d.net = std::string(address);
    } else {
      if (address.back() != ')') return invalid("unclosed address");
      d.net = std::string(address.substr(0, open));
      std::string_view addr = address.substr(open + 1, address.size() - open - 2);
      if (d.net == "unix") {
        d.socket = std::string(addr);
      } else if (d.net == "tcp") {
        if (!addr.empty()) {
          std::string_view host = addr;
          std::string_view port;
          // A bracketed host is IPv6: `[::1]:3307` gives host ::1 and port 3307. Otherwise the
          // last colon splits host and port; without a colon the whole text is the host.
          if (addr.front() == '[') {
            size_t close = addr.find(']');
            if (close == std::string_view::npos) return invalid("bad IPv6 address");
            host = addr.substr(1, close - 1);
            if (close + 1 < addr.size()) {
              if (addr[close + 1] != ':') return invalid("bad address");
              port = addr.substr(close + 2);
            }
          } else if (size_t colon = addr.rfind(':'); colon != std::string_view::npos) {
            host = addr.substr(0, colon);
            port = addr.substr(colon + 1);
          }
          // The installer escapes the host like the credentials (an IPv6
          // address carries colons).
          if (!host.empty()) d.host = unescape(host);
          if (!port.empty()) {
            unsigned p = 0;
            auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), p);
            // The port must be digits only, from 1 to 65535.
            if (ec != std::errc() || end != port.data() + port.size() || p == 0 || p > 65535)
              return invalid("bad port");
            d.port = p;
          }
        }
      }
    }
    if (d.net != "tcp" && d.net != "unix") return invalid("unknown network " + d.net);
  }

  std::string_view query;
  // Everything after the first '?' is parameters, so a '?' in the database name has to be
  // percent-encoded.
  if (size_t q = tail.find('?'); q != std::string_view::npos) {
    query = tail.substr(q + 1);
    tail = tail.substr(0, q);
  }
  d.dbname = strings::PercentDecode(tail, false);

  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    // Empty pairs from "&&" or a trailing '&' are skipped; a key without '=' gets an empty value,
    // which parseTime rejects.
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    std::string key = strings::PercentDecode(pair.substr(0, eq), true);
    std::string value =
        eq == std::string_view::npos ? "" : strings::PercentDecode(pair.substr(eq + 1), true);
    if (key == "charset") {
      // Several may be listed ("utf8mb4,utf8"); the first is used.
      d.charset = value.substr(0, value.find(','));
    } else if (key == "parseTime") {
      if (!parseBool(value, d.parse_time)) return invalid("bad value for parseTime");
    } else if (key == "loc") {
      d.loc = value;
    } else if (key == "timeout") {
      if (!parseDuration(value, d.timeout)) return invalid("bad value for timeout");
    }
    // Other parameters of the usual DSN form are accepted and have no effect.
  }
  return d;
}

}  // namespace fablor::db::mysql
