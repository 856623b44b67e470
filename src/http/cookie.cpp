/*
 * Encodes and decodes cookie values with query-style percent escaping. RawCookie finds the first
 * matching pair across the Cookie headers, and Cookie decodes it strictly. SetCookie escapes the
 * value with the same rules, encoding blanks as "+" and other bytes as "%XX", both of which
 * QueryUnescape turns back.
 */
#include "http/cookie.h"

#include "core/strings.h"

#include <cctype>

namespace fablor::http {

namespace {

std::string_view trimOWS(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<std::string> QueryUnescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // A "%" needs two more characters. In "a%4", i + 2 equals the size, so the whole value is
      // refused rather than kept as text.
      if (i + 2 >= s.size()) return std::nullopt;
      int h = strings::HexValue(s[i + 1]), l = strings::HexValue(s[i + 2]);
      if (h < 0 || l < 0) return std::nullopt;
      // High digit times 16 plus low digit, so "%4A" gives 4*16+10 = 74, the byte 'J'.
      out.push_back(static_cast<char>(h * 16 + l));
      i += 2;
    } else if (c == '+') {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string PercentEscape(std::string_view s, std::string_view keep, bool space_as_plus) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' ||
        keep.find(static_cast<char>(c)) != std::string_view::npos) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ' && space_as_plus) {
      out.push_back('+');
    } else {
      out.push_back('%');
      // The high and low nibbles index the table, so byte 0x2F becomes "%2F".
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string QueryEscape(std::string_view s) { return PercentEscape(s, "", true); }

std::optional<std::string> RawCookie(const Request& req, std::string_view name) {
  if (name.empty()) return std::nullopt;
  // Every Cookie header is searched in order, and each from left to right. The first pair whose
  // trimmed name matches wins, even when its value is empty.
  for (const auto& [key, header] : req.headers.All()) {
    if (!EqualFold(key, "Cookie")) continue;
    std::string_view rest = header;
    while (!rest.empty()) {
      size_t semi = rest.find(';');
      std::string_view part = trimOWS(rest.substr(0, semi));
      rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
      size_t eq = part.find('=');
      // A fragment without "=" is skipped rather than ending the search.
      if (eq == std::string_view::npos) continue;
      if (trimOWS(part.substr(0, eq)) != name) continue;
      std::string_view value = trimOWS(part.substr(eq + 1));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
      return std::string(value);
    }
  }
  return std::nullopt;
}

std::optional<std::string> Cookie(const Request& req, std::string_view name) {
  auto raw = RawCookie(req, name);
  if (!raw) return std::nullopt;
  return QueryUnescape(*raw);
}

void SetCookie(Response& res, std::string_view name, std::string_view value, int64_t max_age_s,
               std::string_view path, bool http_only, bool secure) {
  std::string v(name);
  v += "=";
  v += QueryEscape(value);
  if (!path.empty()) {
    v += "; Path=";
    v += path;
  }
  if (max_age_s < 0)
    v += "; Max-Age=0";
  else if (max_age_s > 0)
    v += "; Max-Age=" + std::to_string(max_age_s);
  if (http_only) v += "; HttpOnly";
  if (secure) v += "; Secure";
  v += "; SameSite=Lax";
  // Add rather than Set, so several cookies on one answer each keep their own header line.
  res.headers.Add("Set-Cookie", v);
}

}  // namespace fablor::http
