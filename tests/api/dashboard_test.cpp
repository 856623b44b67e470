// The administration overview counts, read straight from the tables.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "harness.h"
#include "service/post_service.h"

using namespace fablor;
using namespace fablor::apitest;
namespace bj = boost::json;

class DashboardAPI : public AppTest {
 protected:
  // Stats sends the admin token, records a failure on any status but 200, and returns only the
  // "data" member; bj::parse throws if the body is not JSON, and at() throws if "data" is absent.
  bj::value Stats() {
    auto r = Do("GET", "/api/v1/admin/dashboard", "", AuthHeader());
    EXPECT_EQ(r.status, 200) << r.body;
    return bj::parse(r.body).at("data");
  }
  // Post creates the post through post_service directly, not over HTTP, and returns 0 after a
  // non-fatal failure. A scheduled post gets a time 24 hours ahead, so it is neither published nor
  // draft when the counts are read.
  uint64_t Post(const std::string& slug, const std::string& status) {
    service::PostCreateReq req;
    req.Title = slug;
    req.Slug = slug;
    req.Status = status;
    if (status == "scheduled") req.ScheduledAt = timeutil::Clock::now() + std::chrono::hours(24);
    auto p = C().post_service.Create(req);
    EXPECT_TRUE(p) << p.error().Message();
    return p ? p->ID : 0;
  }
  // Exec uses ASSERT_TRUE inside a void helper, so a failed statement ends only this helper; the
  // failure is recorded and the calling test goes on.
  void Exec(const std::string& sql, const db::Values& args = {}) {
    auto r = DB().Exec(sql, args);
    ASSERT_TRUE(r) << sql << ": " << r.error().Message();
  }
};

// Comparing the serialized text checks the eight values and also their key order. The second
// request carries no token and must be refused with 401.
TEST_P(DashboardAPI, EmptyDatabaseAnswersEightZerosInOrder) {
  EXPECT_EQ(bj::serialize(Stats()),
            R"({"total_posts":0,"published_posts":0,"draft_posts":0,"pending_comments":0,)"
            R"("total_comments":0,"total_views":0,"pending_guestbook":0,"pending_friend_apps":0})");
  EXPECT_EQ(Do("GET", "/api/v1/admin/dashboard").status, 401);
}

// Five posts are made and one is deleted, leaving 4 in the total: 2 published (hot, plain), 1
// draft and 1 scheduled. Views are 10 on hot plus 5 on the deleted post, 15 in all.
TEST_P(DashboardAPI, CountsSkipDeletedRowsButKeepTheirViews) {
  uint64_t hot = Post("hot", "published");
  Post("plain", "published");
  Post("draft", "draft");
  Post("later", "scheduled");  // counts only in the total
  uint64_t gone = Post("gone", "published");
  Exec("UPDATE posts SET view_count = ? WHERE id = ?", {10, hot});
  Exec("UPDATE posts SET view_count = ? WHERE id = ?", {5, gone});
  // The test expects Delete's result to convert to false when the deletion succeeds.
  ASSERT_FALSE(C().post_service.Delete(gone));

  auto now = timeutil::Clock::now();
  // Five comments, one of them a deleted pending one. Only the live pending row is pending (1),
  // and the four live rows of any status make the total.
  for (auto [status, deleted] : {std::pair{"pending", false}, {"approved", false},
                                 {"rejected", false}, {"spam", false}, {"pending", true}})
    Exec("INSERT INTO comments (post_id, nickname, content, status, is_admin, created_at, "
         "updated_at, deleted_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
         {hot, "访客", "内容", status, false, now, now,
          deleted ? db::Value(now) : db::Value(nullptr)});
  // Of the three guestbook rows, only the live pending row counts, giving 1.
  for (auto [status, deleted] :
       {std::pair{"pending", false}, {"approved", false}, {"pending", true}})
    Exec("INSERT INTO guestbook_entries (nickname, content, status, is_admin, created_at, "
         "deleted_at) VALUES (?, ?, ?, ?, ?, ?)",
         {"访客", "留言", status, false, now, deleted ? db::Value(now) : db::Value(nullptr)});
  // These rows are inserted without deleted_at, so both pending rows count, giving 2.
  for (const char* status : {"pending", "pending", "approved", "rejected"})
    Exec("INSERT INTO friend_applications (name, url, status, created_at, updated_at) "
         "VALUES (?, ?, ?, ?, ?)",
         {"站点", "https://example.com", status, now, now});

  auto s = Stats();
  EXPECT_EQ(s.at("total_posts").as_int64(), 4);
  EXPECT_EQ(s.at("published_posts").as_int64(), 2);
  EXPECT_EQ(s.at("draft_posts").as_int64(), 1);
  EXPECT_EQ(s.at("pending_comments").as_int64(), 1);
  EXPECT_EQ(s.at("total_comments").as_int64(), 4);  // rejected and spam included
  EXPECT_EQ(s.at("total_views").as_int64(), 15);    // the deleted post's views too
  EXPECT_EQ(s.at("pending_guestbook").as_int64(), 1);
  EXPECT_EQ(s.at("pending_friend_apps").as_int64(), 2);

  // A count that cannot be read is 0; the others still answer.
  Exec("DROP TABLE friend_applications");
  // With the table gone, that one count's query fails and is reported as 0, while total_views
  // still reads 15.
  auto after = Stats();
  EXPECT_EQ(after.at("pending_friend_apps").as_int64(), 0);
  EXPECT_EQ(after.at("total_views").as_int64(), 15);
}

// Instantiates the parameterized tests of this fixture for each database engine the harness
// supports.
FABLOR_BOTH_ENGINES(DashboardAPI);
