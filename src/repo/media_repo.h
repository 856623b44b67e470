#pragma once
// The media table: one row per uploaded file. Rows are deleted for real.
#include <cstdint>
#include <optional>
#include <vector>

#include "core/errs.h"
#include "db/db.h"
#include "model/model.h"
#include "repo/content_rows.h"

namespace fablor::repo {

struct MediaPage {
  std::vector<model::Media> items;
  int64_t total = 0;  // rows over all pages
};

class MediaRepo {
 public:
  explicit MediaRepo(db::Querier& q, NowFunc now = timeutil::Clock::now)
      : q_(&q), now_(std::move(now)) {}
  MediaRepo On(db::Querier& q) const { return MediaRepo(q, now_); }

  // Inserts the row; fills id and created_at.
  errs::Error Create(model::Media& m);
  // Newest first (then the higher id), with the count of all rows.
  errs::Result<MediaPage> List(int64_t offset, int64_t limit);
  // The row with the id, or nullopt.
  errs::Result<std::optional<model::Media>> Get(uint64_t id);
  errs::Error Delete(uint64_t id);

 private:
  db::Querier* q_;
  NowFunc now_;
};

}  // namespace fablor::repo
