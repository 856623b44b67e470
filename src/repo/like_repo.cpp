#include "repo/like_repo.h"

namespace fablor::repo {

errs::Result<LikeResult> LikeRepo::Add(uint64_t post_id, const std::string& visitor_key) {
  LikeResult out;
  bool missing = false;
  auto err = db::InTransactionRetrying(*q_, [&](db::Querier& tx) -> errs::Error {
    missing = false;
    // The counter first: its row lock queues every like of the post, so the
    // insert below never waits on another visitor's insert while holding
    // locks that one needs (no deadlock on MySQL). A repeat is refused by
    // the unique key and the whole transaction, counter included, rolls back.
    auto up = tx.Exec("UPDATE posts SET like_count = like_count + 1 WHERE id = ?", {post_id});
    if (!up) return up.error();
    if (up->rows_affected == 0) {
      missing = true;
      return errs::ErrNotFound;
    }
    auto ins = tx.Exec("INSERT INTO post_likes (post_id, visitor_key, created_at) VALUES (?, ?, ?)",
                       {post_id, visitor_key, db::ToMillis(now_())});
    if (!ins) return ins.error();
    auto count = tx.QueryInt("SELECT like_count FROM posts WHERE id = ?", {post_id});
    if (!count) return count.error();
    out = {true, static_cast<uint64_t>(*count)};
    return {};
  });
  if (!err) return out;
  if (missing || !db::IsDuplicate(err)) return err;
  auto count = q_->QueryInt("SELECT like_count FROM posts WHERE id = ?", {post_id});
  if (!count) return count.error();
  return LikeResult{false, static_cast<uint64_t>(*count)};
}

}  // namespace fablor::repo
