#pragma once
// The comments table, and the comment counter it keeps on posts.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/errs.h"
#include "core/timeutil.h"
#include "db/db.h"
#include "model/model.h"

namespace fablor::repo {

struct CommentPage {
  std::vector<model::Comment> comments;
  int64_t total = 0;
};

class CommentRepo {
 public:
  explicit CommentRepo(db::Querier& q, timeutil::NowFunc now = timeutil::Clock::now)
      : q_(&q), now_(std::move(now)) {}
  // The same repository running on `q` (a transaction, say).
  CommentRepo On(db::Querier& q) const { return CommentRepo(q, now_); }
  db::Querier& querier() const { return *q_; }

  // The post's approved, live comments, oldest first.
  errs::Result<std::vector<model::Comment>> TreeByPost(uint64_t post_id);
  // Live comments, newest first, filtered by status and post ("" / 0: any).
  errs::Result<CommentPage> AdminList(std::string_view status, uint64_t post_id, int64_t offset,
                                      int64_t limit);
  // The row with the id, soft-deleted or not; nullopt when there is none.
  // `lock`: inside a transaction, hold the row until it ends.
  errs::Result<std::optional<model::Comment>> Get(uint64_t id, bool lock = false);
  // The live rows among `ids`, held until the transaction ends.
  errs::Result<std::vector<model::Comment>> LockLive(const std::vector<uint64_t>& ids);
  // Inserts the comment; fills id, created_at and updated_at.
  errs::Error Create(model::Comment& c);
  errs::Error SetRoot(uint64_t id, uint64_t root_id);
  // Ids that match no row are ignored.
  errs::Error UpdateStatus(const std::vector<uint64_t>& ids, std::string_view status);
  // Marks a live row deleted; a row already deleted keeps its time.
  errs::Error SoftDelete(uint64_t id);
  // posts.comment_count += delta, never below 0; updated_at stays.
  errs::Error IncrPostCount(uint64_t post_id, int delta);

 private:
  db::Querier* q_;
  timeutil::NowFunc now_;
};

}  // namespace fablor::repo
