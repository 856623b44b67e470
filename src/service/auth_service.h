#pragma once
// Administrator login with a per-account lockout, refresh tokens stored only
// as SHA-256 digests, the current administrator and the password change.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "core/errs.h"
#include "db/db.h"
#include "jwt/jwtutil.h"
#include "model/model.h"
#include "password/pool.h"
#include "repo/admin_repo.h"
#include "repo/content_rows.h"

namespace fablor::service {

struct TokenPair {
  std::string access_token;
  std::string refresh_token;
  int64_t expires_in = 0;  // access lifetime, whole seconds
  model::AdminUser admin;

  boost::json::value ToJSON() const;
};

// The fifth wrong password in a row locks the account for a quarter hour.
inline constexpr int64_t kMaxFailedLogins = 5;
inline constexpr std::chrono::minutes kLockFor{15};
// bcrypt reads at most this many bytes of a password.
inline constexpr size_t kMaxPasswordBytes = 72;

class AuthService {
 public:
  AuthService(db::Querier& db, repo::AdminRepo& repo, const jwtutil::Manager& jwt,
              password::Pool& hasher, repo::NowFunc now = timeutil::Clock::now);

  errs::Result<TokenPair> Login(const std::string& username, const std::string& password,
                                const std::string& ip, const std::string& user_agent);
  // The same refresh token comes back: tokens are not rotated.
  errs::Result<TokenPair> Refresh(const std::string& token);
  void Logout(const std::string& token);
  errs::Result<model::AdminUser> Me(uint64_t admin_id);
  // Revokes every refresh token of the administrator.
  errs::Error ChangePassword(uint64_t admin_id, const std::string& old_password,
                             const std::string& new_password);

 private:
  errs::Result<TokenPair> pair(const model::AdminUser& admin, std::string refresh);

  db::Querier& db_;
  repo::AdminRepo& repo_;
  const jwtutil::Manager& jwt_;
  password::Pool& hasher_;
  repo::NowFunc now_;
};

// SHA-256 of the token, 64 lower-case hex characters.
std::string hashToken(std::string_view token);

}  // namespace fablor::service
