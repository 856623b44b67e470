#pragma once
// Column lists and row readers shared by the post and taxonomy stores, so that
// every query of a table reads its columns in one known order.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/timeutil.h"
#include "db/value.h"
#include "model/model.h"
#include "repo/post_fields.h"

namespace fablor::repo {

// The stores take the server clock as a function so tests can pin "now".
using NowFunc = timeutil::NowFunc;
// Now, truncated to what the databases keep.
inline timeutil::Time nowMillis(const NowFunc& now) { return db::ToMillis(now()); }

inline constexpr std::string_view kCategoryColumns =
    "id, name, slug, description, sort_order, post_count, created_at, updated_at";
inline constexpr std::string_view kTagColumns = "id, name, slug, post_count, created_at";
inline constexpr std::string_view kSeriesColumns =
    "id, name, slug, description, cover_url, post_count, created_at, updated_at";

// Every column of posts, and the same with '' for the bodies (lists).
inline const std::string kPostColumns = PostColumns();
inline const std::string kPostListColumns = PostListColumns();

inline model::Category scanCategory(const db::Values& r, size_t i = 0) {
  return {r[i].Uint(),    r[i + 1].Text(), r[i + 2].Text(),      r[i + 3].Text(),
          r[i + 4].Int(), r[i + 5].Int(),  r[i + 6].TimeValue(), r[i + 7].TimeValue()};
}

inline model::Tag scanTag(const db::Values& r, size_t i = 0) {
  return {r[i].Uint(), r[i + 1].Text(), r[i + 2].Text(), r[i + 3].Int(), r[i + 4].TimeValue()};
}

inline model::Series scanSeries(const db::Values& r, size_t i = 0) {
  return {r[i].Uint(),     r[i + 1].Text(), r[i + 2].Text(),      r[i + 3].Text(),
          r[i + 4].Text(), r[i + 5].Int(),  r[i + 6].TimeValue(), r[i + 7].TimeValue()};
}

inline model::Post scanPost(const db::Values& r) { return ScanPost(r); }

inline std::vector<model::Post> scanPosts(const db::Rows& rows) {
  std::vector<model::Post> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back(scanPost(r));
  return out;
}

// "?, ?, ?" for n values.
inline std::string placeholders(size_t n) {
  std::string s;
  s.reserve(n * 3);
  for (size_t i = 0; i < n; ++i) s += i ? ", ?" : "?";
  return s;
}

}  // namespace fablor::repo
