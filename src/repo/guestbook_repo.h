#pragma once
// The guestbook_entries table.
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/errs.h"
#include "core/timeutil.h"
#include "db/db.h"
#include "model/model.h"

namespace fablor::repo {

struct GuestbookPage {
  std::vector<model::GuestbookEntry> entries;
  int64_t total = 0;
};

class GuestbookRepo {
 public:
  explicit GuestbookRepo(db::Querier& q, timeutil::NowFunc now = timeutil::Clock::now)
      : q_(&q), now_(std::move(now)) {}
  GuestbookRepo On(db::Querier& q) const { return GuestbookRepo(q, now_); }

  // Inserts the entry; fills id and created_at.
  errs::Error Create(model::GuestbookEntry& e);
  // Live entries, newest first; only approved ones when `approved_only`.
  errs::Result<GuestbookPage> List(bool approved_only, int64_t offset, int64_t limit);
  // An id that matches no row is no error.
  errs::Error UpdateStatus(uint64_t id, std::string_view status);
  // Marks a live entry deleted; no row is no error.
  errs::Error SoftDelete(uint64_t id);

 private:
  db::Querier* q_;
  timeutil::NowFunc now_;
};

}  // namespace fablor::repo
