#pragma once
// Reading request cookies and writing Set-Cookie headers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/context.h"

namespace fablor::http {

// The raw value of the first cookie called `name` (surrounding double quotes
// removed), or nullopt when the request has none.
std::optional<std::string> RawCookie(const Request& req, std::string_view name);
// The value URL-decoded ("%XX", "+" as a space), or nullopt when the cookie is
// missing or its encoding is broken.
std::optional<std::string> Cookie(const Request& req, std::string_view name);

// URL-encodes `value` and appends a Set-Cookie header with Path, Max-Age,
// HttpOnly, Secure and SameSite=Lax. max_age_s < 0 deletes the cookie
// (Max-Age=0), 0 leaves Max-Age out (a session cookie).
void SetCookie(Response& res, std::string_view name, std::string_view value, int64_t max_age_s,
               std::string_view path, bool http_only, bool secure);

// Strict query-style decoding: nullopt on a malformed "%" escape.
std::optional<std::string> QueryUnescape(std::string_view s);
std::string QueryEscape(std::string_view s);
// Percent-encodes every byte except ASCII letters, digits, "-_.~" and `keep`;
// a blank becomes "+" when `space_as_plus`.
std::string PercentEscape(std::string_view s, std::string_view keep, bool space_as_plus);

}  // namespace fablor::http
