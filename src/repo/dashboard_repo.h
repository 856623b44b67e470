#pragma once
// The administration overview: counts read straight from the tables.
#include <cstdint>

#include "db/db.h"

namespace fablor::repo {

struct DashboardStats {
  int64_t TotalPosts = 0;
  int64_t PublishedPosts = 0;
  int64_t DraftPosts = 0;
  int64_t PendingComments = 0;
  int64_t TotalComments = 0;
  int64_t TotalViews = 0;  // soft-deleted posts included
  int64_t PendingGuestbook = 0;
  int64_t PendingFriendApps = 0;
};

class DashboardRepo {
 public:
  explicit DashboardRepo(db::Querier& q) : q_(&q) {}
  DashboardRepo On(db::Querier& q) const { return DashboardRepo(q); }

  // Each count is its own statement; one that fails stays 0 and the others
  // are still read, so the overview always answers.
  DashboardStats Stats();

 private:
  db::Querier* q_;
};

}  // namespace fablor::repo
