/*
 * Runs the SQL for admin_users and admin_refresh_tokens through a db::Querier. Admin reads share
 * one column list and scanAdmin, which decodes by position. The login counters change through
 * single conditional UPDATE statements, so concurrent attempts are settled in the database rather
 * than read, changed and written back in memory. Refresh tokens are stored, looked up and revoked
 * by their hash. Times are passed through db::ToMillis before binding.
 */
#include "repo/admin_repo.h"

namespace fablor::repo {

namespace {

// The order here must match the indexes 0 to 11 in scanAdmin. Adding or moving a column means
// changing both.
constexpr std::string_view kAdminColumns =
    "id, username, password_hash, nickname, avatar_url, email, last_login_at, last_login_ip, "
    "failed_login, locked_until, created_at, updated_at";

model::AdminUser scanAdmin(const db::Values& r) {
  model::AdminUser a;
  a.ID = r[0].Uint();
  a.Username = r[1].Text();
  a.PasswordHash = r[2].Text();
  a.Nickname = r[3].Text();
  a.AvatarURL = r[4].Text();
  a.Email = r[5].Text();
  a.LastLoginAt = r[6].OptTime();
  a.LastLoginIP = r[7].Text();
  a.FailedLogin = r[8].Int();
  a.LockedUntil = r[9].OptTime();
  a.CreatedAt = r[10].TimeValue();
  a.UpdatedAt = r[11].TimeValue();
  return a;
}

// `where` is pasted into the SQL, so callers pass fixed fragments with ? placeholders and put the
// values in args. ORDER BY id LIMIT 1 picks the lowest id if several rows match. A missing row is
// an error, not an empty result.
errs::Result<model::AdminUser> oneAdmin(db::Querier& q, const std::string& where,
                                        const db::Values& args) {
  auto row = q.QueryRow("SELECT " + std::string(kAdminColumns) + " FROM admin_users WHERE " +
                            where + " ORDER BY id LIMIT 1",
                        args);
  if (!row) return row.error();
  if (!*row) return errs::Error("admin not found");
  return scanAdmin(**row);
}

// The ExecResult is dropped. Success is a default errs::Error.
errs::Error execOnly(db::Querier& q, std::string_view sql, const db::Values& args) {
  auto r = q.Exec(sql, args);
  return r ? errs::Error() : r.error();
}

}  // namespace

errs::Result<model::AdminUser> AdminRepo::ByUsername(const std::string& username) {
  return oneAdmin(*q_, "username = ?", {username});
}

errs::Result<model::AdminUser> AdminRepo::ByID(uint64_t id) {
  return oneAdmin(*q_, "id = ?", {id});
}

// UpdatedAt is set in the caller's struct to the millisecond-rounded time before the write, so the
// struct matches the stored row. Every column, created_at included, is overwritten from the
// struct.
errs::Error AdminRepo::Update(model::AdminUser& a, timeutil::Time now) {
  a.UpdatedAt = db::ToMillis(now);
  return execOnly(*q_,
                  "UPDATE admin_users SET username = ?, password_hash = ?, nickname = ?, "
                  "avatar_url = ?, email = ?, last_login_at = ?, last_login_ip = ?, "
                  "failed_login = ?, locked_until = ?, created_at = ?, updated_at = ? WHERE id = ?",
                  {a.Username, a.PasswordHash, a.Nickname, a.AvatarURL, a.Email, a.LastLoginAt,
                   a.LastLoginIP, a.FailedLogin, a.LockedUntil, a.CreatedAt, a.UpdatedAt, a.ID});
}

// Example with limit 5: at failed_login 4, 4+1 >= 5, so locked_until becomes lock_until and the
// counter resets to 0. At 2, the counter becomes 3 and the lock is left as it was.
errs::Error AdminRepo::RecordFailure(uint64_t id, int64_t limit, timeutil::Time lock_until,
                                     timeutil::Time now) {
  // locked_until is assigned first: MySQL evaluates the assignments left to
  // right, SQLite from the old row; in this order both read the old counter.
  return execOnly(
      *q_,
      "UPDATE admin_users SET "
      "locked_until = CASE WHEN failed_login + 1 >= ? THEN ? ELSE locked_until END, "
      "failed_login = CASE WHEN failed_login + 1 >= ? THEN 0 ELSE failed_login + 1 END, "
      "updated_at = ? WHERE id = ?",
      {limit, db::ToMillis(lock_until), limit, db::ToMillis(now), id});
}

// The WHERE refuses the update while locked_until is still in the future. For example, a lock
// until now+10min matches no row and gives false. A missing id also gives false.
errs::Result<bool> AdminRepo::RecordSuccess(uint64_t id, const std::string& ip,
                                            timeutil::Time now) {
  auto t = db::ToMillis(now);
  auto r = q_->Exec(
      "UPDATE admin_users SET failed_login = 0, locked_until = NULL, last_login_at = ?, "
      "last_login_ip = ?, updated_at = ? "
      "WHERE id = ? AND (locked_until IS NULL OR locked_until <= ?)",
      {t, ip, t, id, t});
  if (!r) return r.error();
  return r->rows_affected > 0;
}

// Only the new id is written back into `row`. The time fields are bound as the caller set them.
errs::Error AdminRepo::SaveRefresh(model::AdminRefreshToken& row) {
  auto r = q_->Exec(
      "INSERT INTO admin_refresh_tokens (admin_id, token_hash, user_agent, ip, expires_at, "
      "revoked_at, created_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
      {row.AdminID, row.TokenHash, row.UserAgent, row.IP, row.ExpiresAt, row.RevokedAt,
       row.CreatedAt});
  if (!r) return r.error();
  row.ID = r->last_insert_id;
  return {};
}

// expires_at must be strictly later than now, so a token expiring at exactly `now` is refused. The
// aggregate's order must follow AdminRefreshToken's field order.
errs::Result<model::AdminRefreshToken> AdminRepo::RefreshValid(const std::string& hash,
                                                               timeutil::Time now) {
  auto row = q_->QueryRow(
      "SELECT id, admin_id, token_hash, user_agent, ip, expires_at, revoked_at, created_at "
      "FROM admin_refresh_tokens WHERE token_hash = ? AND revoked_at IS NULL AND expires_at > ? "
      "ORDER BY id LIMIT 1",
      {hash, db::ToMillis(now)});
  if (!row) return row.error();
  if (!*row) return errs::Error("refresh token not found");
  const auto& r = **row;
  return model::AdminRefreshToken{r[0].Uint(), r[1].Uint(),      r[2].Text(),    r[3].Text(),
                                  r[4].Text(), r[5].TimeValue(), r[6].OptTime(), r[7].TimeValue()};
}

// Every row with that hash is stamped. A hash that matches nothing is not an error.
errs::Error AdminRepo::RevokeRefresh(const std::string& hash, timeutil::Time now) {
  return execOnly(*q_, "UPDATE admin_refresh_tokens SET revoked_at = ? WHERE token_hash = ?",
                  {db::ToMillis(now), hash});
}

// Only rows not yet revoked are touched, so earlier revocation times are kept.
errs::Error AdminRepo::RevokeAllForAdmin(uint64_t admin_id, timeutil::Time now) {
  return execOnly(*q_,
                  "UPDATE admin_refresh_tokens SET revoked_at = ? "
                  "WHERE admin_id = ? AND revoked_at IS NULL",
                  {db::ToMillis(now), admin_id});
}

}  // namespace fablor::repo
