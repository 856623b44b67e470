#pragma once
#include <cstdint>
#include <utility>

#include <boost/json/fwd.hpp>

#include "http/context.h"

namespace fablor::pagination {

struct Pagination {
  int64_t page = 1;
  int64_t page_size = 12;
  int64_t total = 0;
  int64_t total_pages = 0;
};

constexpr int64_t kDefaultPageSize = 12;
constexpr int64_t kMaxPageSize = 50;

// page (>= 1, no upper bound) and page size (12 when missing or below 1, at
// most 50) from the query parameters "page" and "page_size".
std::pair<int64_t, int64_t> Parse(const http::Context& c);
std::pair<int64_t, int64_t> Parse(std::string_view page, std::string_view page_size);
Pagination Build(int64_t page, int64_t page_size, int64_t total);
boost::json::value ToJSON(const Pagination& p);

}  // namespace fablor::pagination
