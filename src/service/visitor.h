#pragma once
// What the site keeps about anonymous visitors: one-way digests of their
// address and of their identity for likes, and the links they leave behind.
#include <string>
#include <string_view>

namespace fablor::service {

// SHA-256 of the address text as resolved by the router, 64 lower-case hex.
std::string ipHash(std::string_view ip);

// The key one like counts under: the browser's visitor id when it sent one,
// else its address with its user agent. 64 lower-case hex.
std::string VisitorKey(std::string_view ip, std::string_view user_agent,
                       std::string_view visitor_id);

// The trimmed text when it is an http or https address with a host, else "".
// The surviving value is the trimmed text itself, not a normalised form.
std::string sanitizeWebsite(std::string_view text);

// An image address safe to put in a page: an http(s) address with a host or a
// path on this site ("/uploads/..."); anything else becomes "".
std::string sanitizeImage(std::string_view text);

// At most `n` code points of UTF-8 text, cut at a character boundary.
std::string truncateChars(std::string_view s, size_t n);

}  // namespace fablor::service
