#pragma once
// The categories, tags and series tables, and the recalculation of their
// post_count columns from the posts.
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/errs.h"
#include "db/db.h"
#include "model/model.h"
#include "repo/content_rows.h"

namespace fablor::repo {

class TaxonomyRepo {
 public:
  explicit TaxonomyRepo(db::Querier& q, NowFunc now = timeutil::Clock::now)
      : q_(&q), now_(std::move(now)) {}
  // The same repository running on `q` (a transaction, say).
  TaxonomyRepo On(db::Querier& q) const { return TaxonomyRepo(q, now_); }

  // Ordered by sort_order, then id.
  errs::Result<std::vector<model::Category>> Categories();
  // Ordered by post_count descending, then id.
  errs::Result<std::vector<model::Tag>> Tags();
  // Ordered by id.
  errs::Result<std::vector<model::Series>> Series();
  // The lowest-id tag with exactly this name / slug; nullopt also when the
  // lookup fails.
  std::optional<model::Tag> FindTagByName(std::string_view name);
  std::optional<model::Tag> FindTagBySlug(std::string_view slug);
  // The lowest-id series with the slug; nullopt when there is none.
  errs::Result<std::optional<model::Series>> SeriesBySlug(std::string_view slug);
  // Live published posts of the series by series order, then publication
  // time; full rows, no related rows.
  errs::Result<std::vector<model::Post>> SeriesPosts(uint64_t series_id);

  // Inserts; sets id, created_at (and updated_at where the table has it).
  errs::Error CreateCategory(model::Category& c);
  errs::Error CreateTag(model::Tag& t);
  errs::Error CreateSeries(model::Series& s);
  // Rewrites the row by id except id, created_at and post_count.
  errs::Error UpdateCategory(model::Category& c);
  errs::Error UpdateTag(model::Tag& t);
  errs::Error UpdateSeries(model::Series& s);
  // Detach every post (soft-deleted ones too), then delete the row; one
  // transaction. An unknown id is no error.
  errs::Error DeleteCategory(uint64_t id);
  errs::Error DeleteTag(uint64_t id);
  errs::Error DeleteSeries(uint64_t id);

  // Recounts the live published posts of every category, tag and series.
  // Failures are ignored (counts stay as they were).
  void RecalcPostCounts();

 private:
  db::Querier* q_;
  NowFunc now_;
};

}  // namespace fablor::repo
