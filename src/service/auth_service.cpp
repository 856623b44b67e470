#include "service/auth_service.h"

#include <openssl/sha.h>

#include <boost/json/object.hpp>

#include "core/log.h"
#include "core/utf8.h"

namespace fablor::service {

namespace {

// The column holds 255 characters; a longer header is cut at a character
// boundary instead of failing the login on a strict MySQL server.
std::string clip(std::string_view s, size_t max_chars) {
  size_t i = 0, chars = 0;
  while (i < s.size() && chars < max_chars) {
    uint32_t cp;
    size_t n = utf8::Decode(s, i, cp);
    i += n == 0 ? 1 : n;
    ++chars;
  }
  return std::string(s.substr(0, i));
}

void logIgnored(std::string_view what, const errs::Error& err) {
  if (err) log::Warn(std::string(what), {{"err", err.Message()}});
}

}  // namespace

boost::json::value TokenPair::ToJSON() const {
  return boost::json::object{{"access_token", access_token},
                             {"refresh_token", refresh_token},
                             {"expires_in", expires_in},
                             {"admin", model::ToJSON(admin)}};
}

std::string hashToken(std::string_view token) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(token.data()), token.size(), d);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (unsigned char c : d) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0xF]);
  }
  return out;
}

AuthService::AuthService(db::Querier& db, repo::AdminRepo& repo, const jwtutil::Manager& jwt,
                         password::Pool& hasher, repo::NowFunc now)
    : db_(db), repo_(repo), jwt_(jwt), hasher_(hasher), now_(std::move(now)) {}

errs::Result<TokenPair> AuthService::pair(const model::AdminUser& admin, std::string refresh) {
  auto access = jwt_.GenerateAccess(admin.ID);
  if (!access) return access.error();
  return TokenPair{std::move(*access), std::move(refresh),
                   static_cast<int64_t>(jwt_.AccessTTL().count()), admin};
}

errs::Result<TokenPair> AuthService::Login(const std::string& username, const std::string& password,
                                           const std::string& ip, const std::string& user_agent) {
  auto found = repo_.ByUsername(username);
  if (!found) return errs::ErrInvalidCredentials;  // nothing counted for unknown names
  model::AdminUser admin = std::move(*found);
  auto now = db::ToMillis(now_());
  if (admin.LockedUntil && *admin.LockedUntil > now) return errs::ErrAccountLocked;

  // No stored hash comes from a longer password, so such a guess is wrong
  // without spending bcrypt time on it, and not worth a counter step.
  if (password.size() > kMaxPasswordBytes) return errs::ErrInvalidCredentials;

  if (!hasher_.Verify(admin.PasswordHash, password)) {
    logIgnored("login failure not recorded",
               repo_.RecordFailure(admin.ID, kMaxFailedLogins, now + kLockFor, now));
    return errs::ErrInvalidCredentials;
  }

  auto recorded = repo_.RecordSuccess(admin.ID, ip, now);
  if (!recorded) {
    logIgnored("login success not recorded", recorded.error());
  } else if (!*recorded) {
    // Parallel wrong guesses locked the account while this one was hashed.
    return errs::ErrAccountLocked;
  }
  admin.FailedLogin = 0;
  admin.LockedUntil.reset();
  admin.LastLoginAt = now;
  admin.LastLoginIP = ip;
  admin.UpdatedAt = now;

  auto refresh = jwtutil::RandomHex(32);
  if (!refresh) return refresh.error();
  auto out = pair(admin, *refresh);
  if (!out) return out.error();
  model::AdminRefreshToken row{0,
                               admin.ID,
                               hashToken(*refresh),
                               clip(user_agent, 255),
                               ip,
                               db::ToMillis(now + jwt_.RefreshTTL()),
                               std::nullopt,
                               now};
  if (auto err = repo_.SaveRefresh(row)) return err;
  return out;
}

errs::Result<TokenPair> AuthService::Refresh(const std::string& token) {
  if (token.empty()) return errs::ErrTokenInvalid;
  auto row = repo_.RefreshValid(hashToken(token), now_());
  if (!row) return errs::ErrTokenInvalid;
  auto admin = repo_.ByID(row->AdminID);
  if (!admin) return errs::ErrTokenInvalid;
  return pair(*admin, token);
}

void AuthService::Logout(const std::string& token) {
  if (token.empty()) return;
  logIgnored("refresh token not revoked", repo_.RevokeRefresh(hashToken(token), now_()));
}

errs::Result<model::AdminUser> AuthService::Me(uint64_t admin_id) {
  auto admin = repo_.ByID(admin_id);
  if (!admin) return errs::ErrNotFound;
  return admin;
}

errs::Error AuthService::ChangePassword(uint64_t admin_id, const std::string& old_password,
                                        const std::string& new_password) {
  auto found = repo_.ByID(admin_id);
  if (!found) return errs::ErrNotFound;
  model::AdminUser admin = std::move(*found);
  // bcrypt would silently ignore everything past 72 bytes, and the hasher
  // refuses a NUL byte: both are the user's input, not a server fault.
  if (new_password.size() > kMaxPasswordBytes) return errs::BadRequest("新密码不能超过 72 个字节");
  if (new_password.find('\0') != std::string::npos) return errs::BadRequest("新密码不能包含空字符");
  if (old_password.size() > kMaxPasswordBytes || !hasher_.Verify(admin.PasswordHash, old_password))
    return errs::BadRequest("原密码不正确");
  auto hash = hasher_.Hash(new_password);
  if (!hash) return hash.error();
  admin.PasswordHash = std::move(*hash);
  auto now = now_();
  // The new hash and the revocation land together or not at all.
  return db_.InTransaction([&](db::Querier& tx) -> errs::Error {
    auto admins = repo_.On(tx);
    if (auto err = admins.Update(admin, now)) return err;
    return admins.RevokeAllForAdmin(admin.ID, now);
  });
}

}  // namespace fablor::service
