/*
 * Serialises boost::json values by hand so that every string, object key and log line gets the
 * same escaping. Write recurses over arrays and objects and hands strings and keys to WriteString
 * and doubles to WriteDouble. Integers go through std::to_string, and booleans and null are
 * written literally.
 */
#include "core/json.h"

#include "core/utf8.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include <boost/json.hpp>

namespace fablor::json {

namespace {
const char kHex[] = "0123456789abcdef";

}  // namespace

void WriteString(std::string& out, std::string_view s) {
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = s[i];
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '<': out += "\\u003c"; break;
        case '>': out += "\\u003e"; break;
        case '&': out += "\\u0026"; break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    uint32_t cp = 0;
    size_t n = utf8::Decode(s, i, cp);
    // An invalid sequence costs one byte and one replacement, so the scan picks up again at the
    // very next byte rather than skipping a guessed sequence length.
    if (n == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    // U+2028 and U+2029 break JavaScript string literals.
    if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) == 0xA8 ||
         static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
    } else {
      // Valid multi-byte sequences are copied unchanged rather than escaped.
      out.append(s.data() + i, n);
    }
    i += n;
  }
  out.push_back('"');
}

void WriteDouble(std::string& out, double d) {
  if (!std::isfinite(d)) {  // JSON has no such numbers
    out += "null";
    return;
  }
  char buf[64];
  double a = std::fabs(d);
  std::to_chars_result r;
  // Zero and magnitudes from 1e-6 up to just below 1e21 use fixed notation, and everything else
  // uses scientific.
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    // "1e+21" / "1e-07" -> "1e-7" like JavaScript.
    std::string s(buf, r.ptr);
    auto e = s.find('e');
    // The check needs at least two digits after the exponent sign, so "2.5e-10" is left intact and
    // only a single digit padded with a zero loses that zero.
    if (e != std::string::npos && e + 2 < s.size() && s[e + 2] == '0' && s.size() - e > 3)
      s.erase(e + 2, 1);
    out += s;
    return;
  }
  // With no precision argument, to_chars yields the shortest text that reads back as the same
  // double, so 0.1 gives "0.1".
  r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  out.append(buf, r.ptr);
}

void Write(std::string& out, const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: out += "null"; break;
    case boost::json::kind::bool_: out += v.get_bool() ? "true" : "false"; break;
    case boost::json::kind::int64: out += std::to_string(v.get_int64()); break;
    case boost::json::kind::uint64: out += std::to_string(v.get_uint64()); break;
    case boost::json::kind::double_: WriteDouble(out, v.get_double()); break;
    case boost::json::kind::string: {
      auto& s = v.get_string();
      WriteString(out, std::string_view(s.data(), s.size()));
      break;
    }
    case boost::json::kind::array: {
      out.push_back('[');
      bool first = true;
      for (auto& e : v.get_array()) {
        if (!first) out.push_back(',');
        first = false;
        Write(out, e);
      }
      out.push_back(']');
      break;
    }
    case boost::json::kind::object: {
      out.push_back('{');
      bool first = true;
      for (auto& kv : v.get_object()) {
        if (!first) out.push_back(',');
        first = false;
        // Keys are escaped exactly like string values.
        WriteString(out, std::string_view(kv.key().data(), kv.key().size()));
        out.push_back(':');
        Write(out, kv.value());
      }
      out.push_back('}');
      break;
    }
  }
}

std::string Write(const boost::json::value& v) {
  std::string out;
  Write(out, v);
  return out;
}

}  // namespace fablor::json
