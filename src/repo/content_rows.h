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

namespace fablor::repo {

// The stores take the server clock as a function so tests can pin "now".
using NowFunc = std::function<timeutil::Time()>;
// Now, truncated to what the databases keep.
inline timeutil::Time nowMillis(const NowFunc& now) { return db::ToMillis(now()); }

inline constexpr std::string_view kCategoryColumns =
    "id, name, slug, description, sort_order, post_count, created_at, updated_at";
inline constexpr std::string_view kTagColumns = "id, name, slug, post_count, created_at";
inline constexpr std::string_view kSeriesColumns =
    "id, name, slug, description, cover_url, post_count, created_at, updated_at";

// Every column of posts, in the order scanPost reads them.
inline constexpr std::string_view kPostColumns =
    "id, slug, title, excerpt, content_md, content_html, content_text, cover_url, category_id, "
    "series_id, series_order, status, is_top, is_original, source_name, source_url, view_count, "
    "like_count, comment_count, word_count, reading_time, allow_comment, published_at, "
    "scheduled_at, created_at, updated_at, deleted_at";
// The same shape without the three bodies: lists only ever show cards, and
// skipping the bodies keeps a page from reading megabytes of text.
inline constexpr std::string_view kPostListColumns =
    "id, slug, title, excerpt, '' AS content_md, '' AS content_html, '' AS content_text, "
    "cover_url, category_id, series_id, series_order, status, is_top, is_original, source_name, "
    "source_url, view_count, like_count, comment_count, word_count, reading_time, allow_comment, "
    "published_at, scheduled_at, created_at, updated_at, deleted_at";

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

inline model::Post scanPost(const db::Values& r) {
  model::Post p;
  p.ID = r[0].Uint();
  p.Slug = r[1].Text();
  p.Title = r[2].Text();
  p.Excerpt = r[3].Text();
  p.ContentMD = r[4].Text();
  p.ContentHTML = r[5].Text();
  p.ContentText = r[6].Text();
  p.CoverURL = r[7].Text();
  p.CategoryID = r[8].OptUint();
  p.SeriesID = r[9].OptUint();
  p.SeriesOrder = r[10].OptInt();
  p.Status = r[11].Text();
  p.IsTop = r[12].Bool();
  p.IsOriginal = r[13].Bool();
  p.SourceName = r[14].Text();
  p.SourceURL = r[15].Text();
  p.ViewCount = r[16].Uint();
  p.LikeCount = r[17].Uint();
  p.CommentCount = r[18].Uint();
  p.WordCount = r[19].Int();
  p.ReadingTime = r[20].Int();
  p.AllowComment = r[21].Bool();
  p.PublishedAt = r[22].OptTime();
  p.ScheduledAt = r[23].OptTime();
  p.CreatedAt = r[24].TimeValue();
  p.UpdatedAt = r[25].TimeValue();
  p.DeletedAt = r[26].OptTime();
  return p;
}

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
