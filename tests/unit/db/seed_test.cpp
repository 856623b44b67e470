/*
 * Tests database seeding on each engine that FABLOR_BOTH_ENGINES instantiates. The fixture
 * migrates an empty database first. Seed must then create the administrator, the default settings
 * and the system pages. Later runs may only restore what is missing and must never overwrite what
 * the owner edited. Count and Setting read results back with plain SQL. Every setting value is
 * stored as JSON text, so string settings keep their quotes.
 */
#include <gtest/gtest.h>

#include <set>

#include "db/schema.h"
#include "db/seed.h"
#include "password/password.h"
#include "support/scratch_db.h"
#include "text/markdown.h"

namespace fablor::db {
namespace {

using testsupport::EngineTest;

class SeedTest : public EngineTest {
 protected:
  // The schema must exist before Seed runs. If the base fixture has skipped this engine,
  // AutoMigrate is not attempted.
  void SetUp() override {
    EngineTest::SetUp();
    if (IsSkipped()) return;
    auto err = AutoMigrate(DB());
    ASSERT_FALSE(err) << err.Message();
  }
  // A failed query records a test failure and returns -1, so the caller's EXPECT_EQ also fails
  // visibly instead of reading a missing value.
  int64_t Count(const std::string& sql, const Values& args = {}) {
    auto n = DB().QueryInt(sql, args);
    EXPECT_TRUE(n) << (n ? "" : n.error().Message());
    return n ? *n : -1;
  }
  // Returns "<missing>" both when the query fails and when the key has no row, so a removed
  // setting never compares equal to a real value.
  std::string Setting(const std::string& key) {
    auto row = DB().QueryRow("SELECT setting_value FROM settings WHERE setting_key = ?", {key});
    return row && *row ? (**row)[0].Text() : "<missing>";
  }
};

TEST_P(SeedTest, FreshDatabaseThenSecondRun) {
  ASSERT_FALSE(Seed(DB(), "owner", "first-password"));
  EXPECT_TRUE(AdminExists(DB()));

  auto admin = DB().QueryRow(
      "SELECT username, password_hash, nickname, avatar_url, email, last_login_at, "
      "last_login_ip, failed_login, locked_until, created_at FROM admin_users");
  ASSERT_TRUE(admin && *admin);
  const Values& a = **admin;
  EXPECT_EQ(a[0].Text(), "owner");
  EXPECT_TRUE(password::Verify(a[1].Text(), "first-password"));
  // The stored hash must use the bcrypt "$2b$" format with cost 12, not just any hash that Verify
  // accepts.
  EXPECT_EQ(a[1].Text().rfind("$2b$12$", 0), 0u);
  EXPECT_EQ(a[2].Text(), "博主");
  EXPECT_EQ(a[3].Text(), "");
  EXPECT_EQ(a[4].Text(), "");
  EXPECT_TRUE(a[5].IsNull());
  EXPECT_EQ(a[6].Text(), "");
  EXPECT_EQ(a[7].Int(), 0);
  EXPECT_TRUE(a[8].IsNull());
  EXPECT_TRUE(a[9].OptTime());

  // 49 defaults, of which 48 are public; the single private one is captcha_geetest_key.
  EXPECT_EQ(Count("SELECT count(*) FROM settings"), 49);
  EXPECT_EQ(Count("SELECT count(*) FROM settings WHERE is_public = 1"), 48);
  EXPECT_EQ(Count("SELECT count(*) FROM settings WHERE is_public = 0 AND setting_key = ?",
                  {"captcha_geetest_key"}),
            1);
  EXPECT_EQ(Setting("site_name"), "\"Fablor\"");
  EXPECT_EQ(Setting("socials"), "[]");
  EXPECT_EQ(Setting("comment_need_review"), "true");
  EXPECT_EQ(Setting("guestbook_need_review"), "false");
  EXPECT_EQ(Setting("seo_title_sep"), "\" - \"");

  EXPECT_EQ(Count("SELECT count(*) FROM pages WHERE is_system = 1 AND status = 'published' AND "
                  "show_in_nav = 1 AND deleted_at IS NULL"),
            6);
  auto pages = DB().Query(
      "SELECT system_key, slug, title, nav_label, nav_order, content_md, "
      "content_html FROM pages ORDER BY nav_order");
  ASSERT_TRUE(pages);
  ASSERT_EQ(pages->size(), 6u);
  // Rows are ordered by nav_order, which goes 0, 10, …, 50. Each slug is "__" plus the system key,
  // so "about" is row 5 with slug "__about" and nav_order 50.
  const char* keys[] = {"home", "categories", "series", "guestbook", "friends", "about"};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ((*pages)[i][0].Text(), keys[i]);
    EXPECT_EQ((*pages)[i][1].Text(), std::string("__") + keys[i]);
    EXPECT_EQ((*pages)[i][4].Int(), static_cast<int64_t>(i * 10));
  }
  EXPECT_EQ((*pages)[5][2].Text(), "关于");
  std::string about_md = (*pages)[5][5].Text();
  EXPECT_EQ(about_md.rfind("写代码，也写生活。\n\n", 0), 0u);
  EXPECT_TRUE(about_md.ends_with("\n- [留言板](/guestbook)\n- [友链](/friends)")) << about_md;
  // The HTML is stored already rendered, and it must match what text::Render makes of the stored
  // markdown.
  EXPECT_EQ((*pages)[5][6].Text(), text::Render(about_md));
  EXPECT_EQ((*pages)[0][5].Text(), "");
  EXPECT_EQ((*pages)[0][6].Text(), "");

  // Again, with other credentials: nothing is added or changed.
  ASSERT_FALSE(Seed(DB(), "intruder", "other"));
  EXPECT_EQ(Count("SELECT count(*) FROM admin_users"), 1);
  EXPECT_EQ(Count("SELECT count(*) FROM admin_users WHERE username = ?", {"owner"}), 1);
  EXPECT_EQ(Count("SELECT count(*) FROM settings"), 49);
  EXPECT_EQ(Count("SELECT count(*) FROM pages"), 6);
}

TEST_P(SeedTest, OwnerChangesStayAndDeletedDefaultsReturn) {
  ASSERT_FALSE(Seed(DB(), "admin", "pw"));
  ASSERT_TRUE(DB().Exec("UPDATE settings SET setting_value = ? WHERE setting_key = ?",
                        {"\"My Blog\"", "site_name"}));
  ASSERT_TRUE(DB().Exec("DELETE FROM settings WHERE setting_key = ?", {"tagline"}));
  ASSERT_TRUE(DB().Exec("UPDATE pages SET content_md = ?, deleted_at = ? WHERE system_key = ?",
                        {"edited", timeutil::Clock::now(), "about"}));
  ASSERT_TRUE(DB().Exec("DELETE FROM pages WHERE system_key = ?", {"friends"}));

  // Once an administrator exists, the credentials are not used, so an empty password is not an
  // error here.
  ASSERT_FALSE(Seed(DB(), "admin", ""));  // an administrator exists: no password needed
  EXPECT_EQ(Setting("site_name"), "\"My Blog\"");
  // The edited site_name survives, while the deleted tagline comes back with its default value.
  EXPECT_EQ(Setting("tagline"), "\"随便写写，认真生活\"");
  // A soft-deleted system page still counts; a removed one comes back.
  EXPECT_EQ(Count("SELECT count(*) FROM pages WHERE system_key = ?", {"about"}), 1);
  auto about = DB().QueryRow("SELECT content_md FROM pages WHERE system_key = ?", {"about"});
  ASSERT_TRUE(about && *about);
  EXPECT_EQ((**about)[0].Text(), "edited");
  EXPECT_EQ(Count("SELECT count(*) FROM pages WHERE system_key = ?", {"friends"}), 1);
}

TEST_P(SeedTest, FormerNameDefaultsAreRebranded) {
  ASSERT_FALSE(Seed(DB(), "admin", "pw"));
  auto set = [&](const char* key, const char* value) {
    ASSERT_TRUE(
        DB().Exec("UPDATE settings SET setting_value = ? WHERE setting_key = ?", {value, key}));
  };
  set("site_name", "\"Kelpo\"");
  set("blogger_name", "\"Kelpo \"");  // not exactly the old default
  set("hero_eyebrow", "\"你好，我是 Kelpo\"");
  // Only a value exactly equal to a former default is replaced. "Kelpo " with a trailing space
  // counts as an owner's value and stays.
  rebrandOldDefaults(DB());
  EXPECT_EQ(Setting("site_name"), "\"Fablor\"");
  EXPECT_EQ(Setting("blogger_name"), "\"Kelpo \"");
  EXPECT_EQ(Setting("hero_eyebrow"), "\"你好，我是 Fablor\"");
}

// With no administrator and no password, Seed fails before writing anything, so not even the
// settings are created.
TEST_P(SeedTest, NoAdministratorWithoutPassword) {
  auto err = Seed(DB(), "admin", "");
  ASSERT_TRUE(err);
  EXPECT_FALSE(AdminExists(DB()));
  EXPECT_EQ(Count("SELECT count(*) FROM settings"), 0);
}

// The key set catches duplicates: 49 entries with 49 distinct keys.
TEST(DefaultSettings, FortyNineWithOnePrivate) {
  const auto& d = DefaultSettings();
  EXPECT_EQ(d.size(), 49u);
  int private_rows = 0;
  std::set<std::string> keys;
  for (const auto& s : d) {
    keys.insert(s.key);
    if (!s.is_public) {
      ++private_rows;
      EXPECT_EQ(s.key, "captcha_geetest_key");
    }
  }
  EXPECT_EQ(private_rows, 1);
  EXPECT_EQ(keys.size(), 49u);
}

FABLOR_BOTH_ENGINES(SeedTest);

}  // namespace
}  // namespace fablor::db
