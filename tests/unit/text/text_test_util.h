#pragma once
// Helpers shared by the text tests.
#include <string>
#include <string_view>

namespace fablor::text::testing {

inline std::string repeat(std::string_view s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out.append(s);
  return out;
}

}  // namespace fablor::text::testing
