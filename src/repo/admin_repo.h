#pragma once
// Administrator accounts and their refresh tokens.
#include <cstdint>
#include <optional>
#include <string>

#include "core/errs.h"
#include "core/timeutil.h"
#include "db/db.h"
#include "model/model.h"

namespace fablor::repo {

class AdminRepo {
 public:
  explicit AdminRepo(db::Querier& q) : q_(&q) {}
  // The same repository running on `q` (a transaction, say).
  AdminRepo On(db::Querier& q) const { return AdminRepo(q); }

  // The row with that user name (lowest id); not-found is an error.
  errs::Result<model::AdminUser> ByUsername(const std::string& username);
  errs::Result<model::AdminUser> ByID(uint64_t id);
  // Writes every column back; updated_at becomes `now`.
  errs::Error Update(model::AdminUser& admin, timeutil::Time now);

  // One wrong password, counted in SQL so that simultaneous attempts each
  // count. The attempt that brings the counter to `limit` locks the account
  // until `lock_until` and restarts the counter.
  errs::Error RecordFailure(uint64_t id, int64_t limit, timeutil::Time lock_until,
                            timeutil::Time now);
  // A right password: clears counter and lock and notes the login, unless a
  // concurrent attempt locked the account meanwhile (then false, unchanged).
  errs::Result<bool> RecordSuccess(uint64_t id, const std::string& ip, timeutil::Time now);

  errs::Error SaveRefresh(model::AdminRefreshToken& row);
  // The unrevoked, unexpired row with that hash; not-found is an error.
  errs::Result<model::AdminRefreshToken> RefreshValid(const std::string& hash, timeutil::Time now);
  errs::Error RevokeRefresh(const std::string& hash, timeutil::Time now);
  errs::Error RevokeAllForAdmin(uint64_t admin_id, timeutil::Time now);

 private:
  db::Querier* q_;
};

}  // namespace fablor::repo
