/*
 * Exercises the login service on each database engine against a seeded admin account: lockout
 * after repeated wrong passwords, input limits, refresh tokens stored as hashes, logout and
 * password change. The service gets the database, the admin store, a token manager, a password
 * pool and a clock that reads now_. Tests move now_ forward to pass lock and token expiry times.
 * code and msg flatten an error to its application code and message so that cases compare plain
 * values.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "db/schema.h"
#include "db/seed.h"
#include "jwt/jwtutil.h"
#include "password/pool.h"
#include "repo/admin_repo.h"
#include "service/auth_service.h"
#include "support/scratch_db.h"

namespace fablor::service {
namespace {

using testsupport::EngineTest;

constexpr const char* kPass = "right-pass";

// An application error gives its own code; any other error maps to 5000, and no error maps to 0.
int code(const errs::Error& e) {
  const auto* app = e.FindApp();
  return app ? app->Code : (e ? 5000 : 0);
}
// Falls back to the error's own message when it carries no application error.
std::string msg(const errs::Error& e) {
  const auto* app = e.FindApp();
  return app ? app->Msg : e.Message();
}

class AuthServiceTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (IsSkipped()) return;
    // Migration and then seeding create the admin account with kPass before any store is built.
    ASSERT_FALSE(db::AutoMigrate(DB()));
    ASSERT_FALSE(db::Seed(DB(), "admin", kPass));
    repo_ = std::make_unique<repo::AdminRepo>(DB());
    // The clock lambda reads now_ atomically because ParallelWrongGuessesEachCount calls the
    // service from several threads.
    svc_ = std::make_unique<AuthService>(DB(), *repo_, jwt_, pool_, [this] { return now_.load(); });
  }

  model::AdminUser Row() {
    auto a = repo_->ByUsername("admin");
    EXPECT_TRUE(a);
    return a ? *a : model::AdminUser{};
  }
  // Returns an empty error on success, so EXPECT_FALSE(Login(...)) means the login worked.
  errs::Error Login(const std::string& pw, const std::string& user = "admin") {
    auto r = svc_->Login(user, pw, "10.0.0.1", "test-agent");
    return r ? errs::Error() : r.error();
  }
  // Returns -1 when the query fails, a value no row count can equal.
  int64_t Count(const std::string& sql) {
    auto n = DB().QueryInt(sql);
    EXPECT_TRUE(n);
    return n ? *n : -1;
  }

  std::atomic<timeutil::Time> now_{timeutil::Clock::now()};
  std::unique_ptr<repo::AdminRepo> repo_;
  jwtutil::Manager jwt_{std::string(40, 's'), 120, 168};
  password::Pool pool_{2, 0};
  std::unique_ptr<AuthService> svc_;
};

// Five wrong answers lock the account for about 900 seconds and reset the failure count to 0.
// While it is locked, even the right password gets 2002, and a wrong one is not counted. One
// second past the 15 minutes, the right password works, clears the lock and records the address.
TEST_P(AuthServiceTest, FiveWrongLockUntilTimePasses) {
  for (int i = 0; i < 5; ++i) EXPECT_EQ(msg(Login("wrong")), "用户名或密码错误") << i;
  auto locked = Row();
  EXPECT_EQ(locked.FailedLogin, 0);
  ASSERT_TRUE(locked.LockedUntil);
  EXPECT_NEAR(std::chrono::duration<double>(*locked.LockedUntil - now_.load()).count(), 900, 1);

  auto sixth = Login(kPass);
  EXPECT_EQ(code(sixth), 2002);
  EXPECT_EQ(msg(sixth), "账号已被临时锁定，请稍后再试");
  EXPECT_EQ(code(Login("wrong")), 2002) << "a locked account compares nothing";
  EXPECT_EQ(Row().FailedLogin, 0);

  now_ = now_.load() + std::chrono::minutes(15) + std::chrono::seconds(1);
  EXPECT_FALSE(Login(kPass));
  auto open = Row();
  EXPECT_EQ(open.FailedLogin, 0);
  EXPECT_FALSE(open.LockedUntil);
  EXPECT_EQ(open.LastLoginIP, "10.0.0.1");
}

// Four failures stay below the lock. A success resets the count and reports expires_in of 7200
// seconds, so the next failure counts as 1.
TEST_P(AuthServiceTest, FourWrongThenRight) {
  for (int i = 0; i < 4; ++i) EXPECT_EQ(code(Login("wrong")), 2000);
  EXPECT_EQ(Row().FailedLogin, 4);
  auto r = svc_->Login("admin", kPass, "10.0.0.2", "ua");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->admin.LastLoginIP, "10.0.0.2");
  EXPECT_TRUE(r->admin.LastLoginAt);
  EXPECT_EQ(r->expires_in, 7200);
  EXPECT_EQ(Row().FailedLogin, 0);
  // One more wrong answer starts from zero.
  EXPECT_EQ(code(Login("wrong")), 2000);
  EXPECT_EQ(Row().FailedLogin, 1);
}

// Five concurrent failures must each be counted, so together they lock the account.
TEST_P(AuthServiceTest, ParallelWrongGuessesEachCount) {
  std::vector<std::thread> ts;
  for (int i = 0; i < 5; ++i) ts.emplace_back([&] { EXPECT_EQ(code(Login("wrong")), 2000); });
  for (auto& t : ts) t.join();
  EXPECT_EQ(code(Login(kPass)), 2002) << "five simultaneous guesses must lock";
}

// A lock recorded between the password check and the success write wins: RecordSuccess reports
// false and the lock stays.
TEST_P(AuthServiceTest, RightPasswordLosesToALockSetMeanwhile) {
  auto a = Row();
  ASSERT_FALSE(repo_->RecordFailure(a.ID, 1, now_.load() + std::chrono::minutes(15), now_));
  auto ok = repo_->RecordSuccess(a.ID, "1.2.3.4", now_);
  ASSERT_TRUE(ok);
  EXPECT_FALSE(*ok);
  EXPECT_TRUE(Row().LockedUntil);
}

// An unknown user and passwords over 72 bytes get the same message as a wrong password. They leave
// the failure count, the row's update time and the token table untouched.
TEST_P(AuthServiceTest, BadInputChangesNothing) {
  auto before = Row();
  struct Case {
    std::string user, pw;
  } cases[] = {{"nobody", kPass},
               {"admin", std::string(100'000, 'a')},
               {"admin", std::string(73, 'a')},
               {"admin", kPass + std::string(70, 'x')}};
  for (const auto& c : cases) EXPECT_EQ(msg(Login(c.pw, c.user)), "用户名或密码错误") << c.user;
  auto after = Row();
  EXPECT_EQ(after.FailedLogin, before.FailedLogin);
  EXPECT_EQ(after.UpdatedAt, before.UpdatedAt);
  EXPECT_EQ(Count("SELECT count(*) FROM admin_refresh_tokens"), 0);
}

// The refresh token is 64 characters long, and only its hash is stored; a 300-character user agent
// is cut to 255. Refreshing returns the same token, empty or unknown tokens are refused, and 168
// hours plus one second later the token has expired.
TEST_P(AuthServiceTest, RefreshTokensAreStoredHashedAndNotRotated) {
  auto pair = svc_->Login("admin", kPass, "10.0.0.1", std::string(300, 'u'));
  ASSERT_TRUE(pair);
  const std::string token = pair->refresh_token;
  EXPECT_EQ(token.size(), 64u);
  auto rows = DB().Query("SELECT token_hash, user_agent FROM admin_refresh_tokens");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0][0].Text(), hashToken(token));
  EXPECT_NE((*rows)[0][0].Text(), token);
  EXPECT_EQ((*rows)[0][1].Text().size(), 255u) << "an over-long user agent is cut to the column";

  for (int i = 0; i < 2; ++i) {
    auto r = svc_->Refresh(token);
    ASSERT_TRUE(r) << i;
    EXPECT_EQ(r->refresh_token, token);
    EXPECT_TRUE(jwt_.Parse(r->access_token));
  }
  EXPECT_EQ(msg(svc_->Refresh("").error()), "登录凭证无效");
  EXPECT_EQ(msg(svc_->Refresh(std::string(64, 'f')).error()), "登录凭证无效");

  now_ = now_.load() + std::chrono::hours(168) + std::chrono::seconds(1);
  EXPECT_EQ(msg(svc_->Refresh(token).error()), "登录凭证无效") << "expired";
}

// Logout revokes only the given token, and a call with an empty token leaves the other session
// working. An access token already issued still parses.
TEST_P(AuthServiceTest, LogoutRevokesThatTokenOnly) {
  auto a = svc_->Login("admin", kPass, "1.1.1.1", "a");
  auto b = svc_->Login("admin", kPass, "1.1.1.1", "b");
  ASSERT_TRUE(a && b);
  svc_->Logout(a->refresh_token);
  svc_->Logout("");
  EXPECT_EQ(code(svc_->Refresh(a->refresh_token).error()), 2000);
  EXPECT_TRUE(svc_->Refresh(b->refresh_token));
  EXPECT_TRUE(jwt_.Parse(a->access_token)) << "access tokens live until they expire";
}

// A wrong old password, 73 bytes, or an embedded NUL is refused with code 1000 and leaves the hash
// and sessions untouched. A 72-byte password is accepted; it revokes every refresh token and
// replaces the old password. Unknown ids give 3000.
TEST_P(AuthServiceTest, ChangePassword) {
  auto a = svc_->Login("admin", kPass, "1.1.1.1", "a");
  auto b = svc_->Login("admin", kPass, "1.1.1.1", "b");
  ASSERT_TRUE(a && b);
  uint64_t id = a->admin.ID;
  auto hash_before = Row().PasswordHash;

  struct Case {
    std::string old_pw, new_pw, want;
  } refused[] = {
      {"wrong", "new-pass", "原密码不正确"},
      {kPass, std::string(73, 'n'), "新密码不能超过 72 个字节"},
      {kPass, std::string("new\0pass", 8), "新密码不能包含空字符"},
  };
  for (const auto& c : refused) {
    auto err = svc_->ChangePassword(id, c.old_pw, c.new_pw);
    EXPECT_EQ(code(err), 1000) << c.want;
    EXPECT_EQ(msg(err), c.want);
  }
  EXPECT_EQ(Row().PasswordHash, hash_before);
  EXPECT_TRUE(svc_->Refresh(a->refresh_token));

  ASSERT_FALSE(svc_->ChangePassword(id, kPass, std::string(72, 'n')));
  EXPECT_EQ(code(svc_->Refresh(a->refresh_token).error()), 2000);
  EXPECT_EQ(code(svc_->Refresh(b->refresh_token).error()), 2000);
  EXPECT_EQ(code(Login(kPass)), 2000);
  EXPECT_FALSE(Login(std::string(72, 'n')));
  EXPECT_EQ(code(svc_->ChangePassword(9999, "x", "yyyyyy")), 3000);
  EXPECT_EQ(code(svc_->Me(9999).error()), 3000);
  EXPECT_TRUE(svc_->Me(id));
}

// Runs every test here once per database engine.
FABLOR_BOTH_ENGINES(AuthServiceTest);

}  // namespace
}  // namespace fablor::service
