#pragma once
// The administration overview: counts of posts, comments, views and what
// waits for moderation, computed on every call.
#include "repo/dashboard_repo.h"

namespace fablor::service {

class DashboardService {
 public:
  explicit DashboardService(repo::DashboardRepo& repo) : repo_(repo) {}
  repo::DashboardStats Stats() { return repo_.Stats(); }

 private:
  repo::DashboardRepo& repo_;
};

}  // namespace fablor::service
