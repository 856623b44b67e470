#pragma once
// Likes of posts: one row per post and visitor, and the post's like_count.
#include <cstdint>
#include <string>

#include "core/errs.h"
#include "core/timeutil.h"
#include "db/db.h"

namespace fablor::repo {

struct LikeResult {
  bool liked = false;  // this call added the like
  uint64_t count = 0;  // the post's like_count afterwards
};

class LikeRepo {
 public:
  explicit LikeRepo(db::Querier& q, timeutil::NowFunc now = timeutil::Clock::now)
      : q_(&q), now_(std::move(now)) {}
  LikeRepo On(db::Querier& q) const { return LikeRepo(q, now_); }

  // Adds the visitor's like and raises the counter in one transaction. The
  // unique key (post_id, visitor_key) refuses a repeat: then nothing changes
  // and `liked` is false. Any other failure is an error. A post that no
  // longer exists is ErrNotFound. Call it on the pool: it needs a
  // transaction of its own to undo the counter of a refused repeat.
  errs::Result<LikeResult> Add(uint64_t post_id, const std::string& visitor_key);

 private:
  db::Querier* q_;
  timeutil::NowFunc now_;
};

}  // namespace fablor::repo
