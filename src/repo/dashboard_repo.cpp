/*
 * Fills DashboardStats by running one aggregate statement per figure on the querier, one after
 * another, with each status name bound as a parameter rather than written into the SQL.
 */
#include "repo/dashboard_repo.h"

namespace fablor::repo {

DashboardStats DashboardRepo::Stats() {
  DashboardStats s;
  // args defaults to empty, so a figure without a status filter binds nothing; a figure is written
  // only when QueryInt returns a value.
  auto count = [&](int64_t& out, const char* sql, db::Values args = {}) {
    auto n = q_->QueryInt(sql, args);
    if (n) out = *n;
    // A failed count is already in the SQL log; the overview shows 0 for it.
  };
  count(s.TotalPosts, "SELECT COUNT(*) FROM posts WHERE deleted_at IS NULL");
  count(s.PublishedPosts, "SELECT COUNT(*) FROM posts WHERE deleted_at IS NULL AND status = ?",
        {"published"});
  count(s.DraftPosts, "SELECT COUNT(*) FROM posts WHERE deleted_at IS NULL AND status = ?",
        {"draft"});
  count(s.PendingComments,
        "SELECT COUNT(*) FROM comments WHERE deleted_at IS NULL AND status = ?", {"pending"});
  count(s.TotalComments, "SELECT COUNT(*) FROM comments WHERE deleted_at IS NULL");
  // COALESCE turns the NULL that SUM gives over an empty posts table into 0.
  count(s.TotalViews, "SELECT COALESCE(SUM(view_count),0) FROM posts");
  count(s.PendingGuestbook,
        "SELECT COUNT(*) FROM guestbook_entries WHERE deleted_at IS NULL AND status = ?",
        {"pending"});
  // No deleted_at filter here: applications are deleted for real, so only status narrows the
  // count.
  count(s.PendingFriendApps, "SELECT COUNT(*) FROM friend_applications WHERE status = ?",
        {"pending"});
  return s;
}

}  // namespace fablor::repo
