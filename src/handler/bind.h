#pragma once
// JSON request binding shared by every handler. Unknown keys are ignored;
// a key holding the wrong JSON type, a body that is not a JSON object, an
// empty or unreadable body are decoding failures. Keys match exactly first,
// then without regard to ASCII case. A null value counts as absent.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>

#include "core/timeutil.h"
#include "http/context.h"

namespace fablor::handler {

class Binder {
 public:
  // Decodes the request body; `ok()` is false when it is not a JSON object.
  explicit Binder(const http::Context& c);
  explicit Binder(boost::json::object o) : obj_(std::move(o)) {}

  // Each reader returns nullopt when the key is missing or null, and marks a
  // decoding failure when the value has the wrong type.
  std::optional<std::string> String(std::string_view key);
  std::optional<int64_t> Int(std::string_view key);
  std::optional<uint64_t> Uint(std::string_view key);
  std::optional<bool> Bool(std::string_view key);
  std::optional<std::vector<uint64_t>> UintArray(std::string_view key);
  std::optional<std::vector<std::string>> StringArray(std::string_view key);
  // RFC 3339 text.
  std::optional<timeutil::Time> Time(std::string_view key);
  bool Has(std::string_view key) const { return find(key) != nullptr; }

  // Validation: present and not empty; at most n code points.
  void Required(const std::optional<std::string>& v);
  void MaxLen(const std::optional<std::string>& v, size_t n);

  // False after any decoding failure.
  bool ok() const { return decoded_; }
  // False after any decoding or validation failure.
  bool valid() const { return decoded_ && valid_; }
  const boost::json::object& object() const { return obj_; }

 private:
  const boost::json::value* find(std::string_view key) const;
  boost::json::object obj_;
  bool decoded_ = true;
  bool valid_ = true;
};

// Number of Unicode code points in UTF-8 text (invalid bytes count one each).
size_t CodePoints(std::string_view s);

// ":id" as a decimal unsigned 64-bit integer; anything else counts as 0.
uint64_t idParam(const http::Context& c, std::string_view name = "id");
uint64_t ParseUint(std::string_view s);

}  // namespace fablor::handler
