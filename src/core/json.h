#pragma once
// JSON output with the escaping every answer uses: "<", ">" and "&" as
// \u003c \u003e \u0026, U+2028/U+2029 escaped, invalid UTF-8 replaced by
// U+FFFD, non-ASCII otherwise written as is. Objects keep insertion order.
#include <string>
#include <string_view>

#include <boost/json/fwd.hpp>

namespace fablor::json {

// Serialises a value; no trailing newline.
std::string Write(const boost::json::value& v);
void Write(std::string& out, const boost::json::value& v);
// Appends `s` as a quoted JSON string.
void WriteString(std::string& out, std::string_view s);
// Shortest round-trip text of a double, as JavaScript would print it.
void WriteDouble(std::string& out, double d);

}  // namespace fablor::json
