#pragma once
// The posts table described once: each column with the record member it
// holds. The column lists, the row reader and the values written on insert
// and update all come from this table, so a new column is one line here.
#include <array>
#include <string>
#include <string_view>
#include <variant>

#include "db/value.h"
#include "model/model.h"

namespace fablor::repo {

struct PostField {
  using Member = std::variant<uint64_t model::Post::*, int64_t model::Post::*, bool model::Post::*,
                              std::string model::Post::*, std::optional<uint64_t> model::Post::*,
                              std::optional<int64_t> model::Post::*,
                              timeutil::Time model::Post::*,
                              std::optional<timeutil::Time> model::Post::*>;
  std::string_view column;
  Member member;
  // Written by Create and Update from the record (the rest: id, the counters
  // and the row's own times, are kept by the store).
  bool editable;
  // A body column: lists read '' in its place.
  bool body;
};

using P = model::Post;
inline constexpr std::array<PostField, 27> kPostFields{{
    {"id", &P::ID, false, false},
    {"slug", &P::Slug, true, false},
    {"title", &P::Title, true, false},
    {"excerpt", &P::Excerpt, true, false},
    {"content_md", &P::ContentMD, true, true},
    {"content_html", &P::ContentHTML, true, true},
    {"content_text", &P::ContentText, true, true},
    {"cover_url", &P::CoverURL, true, false},
    {"category_id", &P::CategoryID, true, false},
    {"series_id", &P::SeriesID, true, false},
    {"series_order", &P::SeriesOrder, true, false},
    {"status", &P::Status, true, false},
    {"is_top", &P::IsTop, true, false},
    {"is_original", &P::IsOriginal, true, false},
    {"source_name", &P::SourceName, true, false},
    {"source_url", &P::SourceURL, true, false},
    {"view_count", &P::ViewCount, false, false},
    {"like_count", &P::LikeCount, false, false},
    {"comment_count", &P::CommentCount, false, false},
    {"word_count", &P::WordCount, true, false},
    {"reading_time", &P::ReadingTime, true, false},
    {"allow_comment", &P::AllowComment, true, false},
    {"published_at", &P::PublishedAt, true, false},
    {"scheduled_at", &P::ScheduledAt, true, false},
    {"created_at", &P::CreatedAt, false, false},
    {"updated_at", &P::UpdatedAt, false, false},
    {"deleted_at", &P::DeletedAt, false, false},
}};

// Every column, in table order ("id, slug, ...").
std::string PostColumns();
// The same with '' in place of each body column (lists show cards only, and
// skipping the bodies keeps a page from reading megabytes of text).
std::string PostListColumns();
// The editable columns, in table order.
std::string PostEditableColumns();
// The record's values for the editable columns; an empty status is "draft".
db::Values PostEditableValues(const model::Post& p);
// A row read with PostColumns() or PostListColumns().
model::Post ScanPost(const db::Values& row);

}  // namespace fablor::repo
