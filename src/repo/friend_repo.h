#pragma once
// Friend links (friend_links) and the applications for them
// (friend_applications). Rows of both are deleted for real.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/errs.h"
#include "core/timeutil.h"
#include "db/db.h"
#include "model/model.h"

namespace fablor::repo {

class FriendRepo {
 public:
  explicit FriendRepo(db::Querier& q, timeutil::NowFunc now = timeutil::Clock::now)
      : q_(&q), now_(std::move(now)) {}
  FriendRepo On(db::Querier& q) const { return FriendRepo(q, now_); }

  // Every link, lowest sort_order first, then by id.
  errs::Result<std::vector<model::FriendLink>> List();
  errs::Result<std::optional<model::FriendLink>> Get(uint64_t id);
  // Inserts the link; fills id and created_at.
  errs::Error Create(model::FriendLink& l);
  // Writes name, url, avatar, description and sort_order back.
  errs::Error Update(const model::FriendLink& l);
  errs::Error Delete(uint64_t id);

 private:
  db::Querier* q_;
  timeutil::NowFunc now_;
};

struct FriendAppPage {
  std::vector<model::FriendApplication> apps;
  int64_t total = 0;
};

class FriendAppRepo {
 public:
  explicit FriendAppRepo(db::Querier& q, timeutil::NowFunc now = timeutil::Clock::now)
      : q_(&q), now_(std::move(now)) {}
  FriendAppRepo On(db::Querier& q) const { return FriendAppRepo(q, now_); }

  // Inserts the application; fills id, created_at and updated_at.
  errs::Error Create(model::FriendApplication& a);
  // Newest first, filtered by status ("" = any).
  errs::Result<FriendAppPage> List(std::string_view status, int64_t offset, int64_t limit);
  errs::Result<std::optional<model::FriendApplication>> Get(uint64_t id);
  // An id that matches no row is no error.
  errs::Error SetStatus(uint64_t id, std::string_view status);
  errs::Error Delete(uint64_t id);

 private:
  db::Querier* q_;
  timeutil::NowFunc now_;
};

}  // namespace fablor::repo
