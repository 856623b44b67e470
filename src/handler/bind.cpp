/*
 * Reads typed fields out of a JSON request body and keeps two flags: decoded_ goes false when the
 * body or a field has the wrong shape, valid_ when a validation check fails. Every reader looks
 * its key up through find, so exact then ASCII-case-insensitive matching and null-as-absent behave
 * alike for all types. Handlers call the readers first, then Required and MaxLen, and check
 * valid() last.
 */
#include "handler/bind.h"

#include "core/utf8.h"

#include <boost/json.hpp>
#include <charconv>

#include "http/context.h"

namespace fablor::handler {

// An unreadable body, text that is not JSON, or JSON that is not an object (such as an array)
// leaves obj_ empty and decoded_ false, so every later reader finds nothing.
Binder::Binder(const http::Context& c) {
  if (c.req.body_error) {
    decoded_ = false;
    return;
  }
  boost::system::error_code ec;
  auto v = boost::json::parse(c.req.body, ec);
  if (ec || !v.is_object()) {
    decoded_ = false;
    return;
  }
  obj_ = std::move(v.as_object());
}

const boost::json::value* Binder::find(std::string_view key) const {
  // An exact key holding null ends the search, so a case-folded twin like "Name" beside "name":
  // null is never consulted.
  if (auto* v = obj_.if_contains(key)) return v->is_null() ? nullptr : v;
  for (const auto& kv : obj_) {
    if (http::EqualFold(std::string_view(kv.key().data(), kv.key().size()), key))
      return kv.value().is_null() ? nullptr : &kv.value();
  }
  return nullptr;
}

std::optional<std::string> Binder::String(std::string_view key) {
  const auto* v = find(key);
  if (!v) return std::nullopt;
  if (!v->is_string()) {
    decoded_ = false;
    return std::nullopt;
  }
  return std::string(v->get_string());
}

std::optional<int64_t> Binder::Int(std::string_view key) {
  const auto* v = find(key);
  if (!v) return std::nullopt;
  if (v->is_int64()) return v->get_int64();
  // A value stored as unsigned converts only up to INT64_MAX; 9223372036854775808 fails decoding
  // instead of turning negative.
  if (v->is_uint64() && v->get_uint64() <= static_cast<uint64_t>(INT64_MAX))
    return static_cast<int64_t>(v->get_uint64());
  decoded_ = false;
  return std::nullopt;
}

std::optional<uint64_t> Binder::Uint(std::string_view key) {
  const auto* v = find(key);
  if (!v) return std::nullopt;
  if (v->is_uint64()) return v->get_uint64();
  if (v->is_int64() && v->get_int64() >= 0) return static_cast<uint64_t>(v->get_int64());
  decoded_ = false;
  return std::nullopt;
}

std::optional<bool> Binder::Bool(std::string_view key) {
  const auto* v = find(key);
  if (!v) return std::nullopt;
  if (!v->is_bool()) {
    decoded_ = false;
    return std::nullopt;
  }
  return v->get_bool();
}

std::optional<std::vector<uint64_t>> Binder::UintArray(std::string_view key) {
  const auto* v = find(key);
  if (!v) return std::nullopt;
  if (!v->is_array()) {
    decoded_ = false;
    return std::nullopt;
  }
  std::vector<uint64_t> out;
  // A null element becomes 0, but any other kind, such as -3 or "7", throws away the whole array
  // and marks a decoding failure.
  for (const auto& e : v->get_array()) {
    if (e.is_uint64()) out.push_back(e.get_uint64());
    else if (e.is_int64() && e.get_int64() >= 0) out.push_back(static_cast<uint64_t>(e.get_int64()));
    else if (e.is_null()) out.push_back(0);
    else {
      decoded_ = false;
      return std::nullopt;
    }
  }
  return out;
}

std::optional<std::vector<std::string>> Binder::StringArray(std::string_view key) {
  const auto* v = find(key);
  if (!v) return std::nullopt;
  if (!v->is_array()) {
    decoded_ = false;
    return std::nullopt;
  }
  std::vector<std::string> out;
  for (const auto& e : v->get_array()) {
    if (e.is_string()) out.emplace_back(e.get_string());
    else if (e.is_null()) out.emplace_back();
    else {
      decoded_ = false;
      return std::nullopt;
    }
  }
  return out;
}

std::optional<timeutil::Time> Binder::Time(std::string_view key) {
  const auto* v = find(key);
  if (!v) return std::nullopt;
  if (!v->is_string()) {
    decoded_ = false;
    return std::nullopt;
  }
  auto t = timeutil::ParseRFC3339(std::string_view(v->get_string().data(), v->get_string().size()));
  if (!t) {
    decoded_ = false;
    return std::nullopt;
  }
  return t;
}

void Binder::Required(const std::optional<std::string>& v) {
  // Touches only valid_, so ok() stays true; an empty string "" fails just like a missing key.
  if (!v || v->empty()) valid_ = false;
}

void Binder::MaxLen(const std::optional<std::string>& v, size_t n) {
  if (v && CodePoints(*v) > n) valid_ = false;
}

size_t CodePoints(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) {
    uint32_t cp = 0;
    size_t len = utf8::Decode(s, i, cp);
    i += len ? len : 1;  // an invalid byte counts as one character
  }
  return n;
}

uint64_t ParseUint(std::string_view s) {
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Only plain decimal digits pass; empty text, a sign, trailing text like "12a", or a value past
  // 18446744073709551615 (out of range for from_chars) all give 0.
  if (s.empty() || ec != std::errc() || p != s.data() + s.size()) return 0;
  return v;
}

// A missing or non-numeric path parameter becomes id 0, which is passed on as-is.
uint64_t idParam(const http::Context& c, std::string_view name) { return ParseUint(c.Param(name)); }

}  // namespace fablor::handler
