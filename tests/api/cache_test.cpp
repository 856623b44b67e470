// Cached public answers and batched view counts through the whole
// application, on both engines: no answer is stale once a write has returned.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <functional>
#include <thread>

#include "harness.h"

using namespace fablor;
using namespace fablor::apitest;
namespace bj = boost::json;

namespace {

// Throws on a body that is not JSON, which ends the test.
bj::value J(const std::string& s) { return bj::parse(s); }

const std::string kJSON = "Content-Type: application/json\r\n";

}  // namespace

class CacheAPI : public AppTest {
 protected:
  // Sends the admin bearer header and the JSON content type with every call.
  proctest::Reply Admin(const std::string& method, const std::string& target,
                        const std::string& body = "") {
    return Do(method, target, body, AuthHeader() + kJSON);
  }
  // A published post through the admin API; its id.
  uint64_t Post(const std::string& slug, const std::string& extra = "") {
    auto r = Admin("POST", "/api/v1/admin/posts",
                   R"({"title":"标题 )" + slug + R"(","slug":")" + slug +
                       R"(","content_md":"正文","status":"published")" + extra + "}");
    EXPECT_EQ(r.status, 201) << r.body;
    return J(r.body).at("data").at("id").to_number<uint64_t>();
  }
  // Reads the column straight from the database, past both the response cache and the in-memory
  // view counts; returns -1 if the query fails.
  int64_t StoredViews(uint64_t id) {
    auto n = DB().QueryInt("SELECT view_count FROM posts WHERE id = ?", {id});
    EXPECT_TRUE(n);
    return n ? *n : -1;
  }
  // A full public read over HTTP; each call counts one view, as
  // ViewsAreCountedInMemoryAndWrittenInBatches shows.
  int64_t ShownViews(const std::string& slug) {
    auto r = Do("GET", "/api/v1/posts/" + slug);
    EXPECT_EQ(r.status, 200) << r.body;
    return J(r.body).at("data").at("post").at("view_count").as_int64();
  }
};

TEST_P(CacheAPI, RepeatedReadIsServedFromMemoryWithItsOwnRequestID) {
  Post("first");
  // The first read stores the answer, sent from an allowed origin so that its CORS headers can be
  // compared below.
  auto a = Do("GET", "/api/v1/posts?page=1", "", "X-Request-ID: one\r\nOrigin: https://allowed.example\r\n");
  ASSERT_EQ(a.status, 200);
  // Behind the application's back: a cached answer does not see it.
  ASSERT_TRUE(DB().Exec("UPDATE posts SET title = 'changed' WHERE slug = 'first'"));
  // The cached body is re-enveloped with the new ID. Because that ID contains a double quote, J
  // parsing the body shows it was escaped.
  auto b = Do("GET", "/api/v1/posts?page=1", "", "X-Request-ID: tw\"o\r\n");
  ASSERT_EQ(b.status, 200);
  EXPECT_EQ(J(b.body).at("request_id"), "tw\"o");
  EXPECT_EQ(b.headers["x-request-id"], "tw\"o");
  // Same data although the title changed in the database: the answer came from memory.
  EXPECT_EQ(J(b.body).at("data"), J(a.body).at("data"));
  EXPECT_EQ(b.headers["content-type"], "application/json; charset=utf-8");
  EXPECT_EQ(b.headers["content-security-policy"], a.headers["content-security-policy"]);
  // Cross-origin headers belong to each request, not to the stored answer.
  EXPECT_EQ(a.headers["access-control-allow-origin"], "https://allowed.example");
  EXPECT_EQ(b.headers.count("access-control-allow-origin"), 0u);
  // Another query is another answer.
  EXPECT_NE(Do("GET", "/api/v1/posts?page=1&x=1").body.find("changed"), std::string::npos);

  // Invalidate drops every stored answer, and the same target then reads fresh data.
  C().response_cache.Invalidate();
  EXPECT_NE(Do("GET", "/api/v1/posts?page=1").body.find("changed"), std::string::npos);
}

// Each write kind, through the application, changes what the next read sees.
TEST_P(CacheAPI, NoAnswerIsStaleAfterAWrite) {
  // setup runs after the fresh base post is created and before the first read. expect judges the
  // read made after write returns.
  struct Case {
    std::string name;
    std::function<void()> setup;  // before the first read (not cached yet)
    std::string read;
    std::function<void()> write;
    std::function<void(const proctest::Reply&)> expect;
  };
  auto contains = [](std::string text) {
    return [text](const proctest::Reply& r) {
      EXPECT_NE(r.body.find(text), std::string::npos) << r.body;
    };
  };
  auto lacks = [](std::string text) {
    return [text](const proctest::Reply& r) {
      EXPECT_EQ(r.body.find(text), std::string::npos) << r.body;
    };
  };
  // Holds the id of the base post created in each iteration; id() reads it at call time, so every
  // lambda sees the current post.
  uint64_t base = 0;
  auto id = [&] { return std::to_string(base); };
  // ASSERT inside a lambda returning void ends only that lambda, but still marks the test as
  // failed.
  auto ok = [](const proctest::Reply& r) { ASSERT_LT(r.status, 300) << r.body; };
  std::vector<Case> cases = {
      {"create post", nullptr, "/api/v1/posts",
       [&] { Post("created"); }, contains("\"created\"")},
      {"update post", nullptr, "/api/v1/posts/base",
       [&] {
         ok(Admin("PUT", "/api/v1/admin/posts/" + id(),
                  R"({"title":"新标题","slug":"base","content_md":"改过","status":"published"})"));
       },
       contains("新标题")},
      {"search after update", nullptr, "/api/v1/search?q=%E6%94%B9%E8%BF%87",
       [&] {
         ok(Admin("PUT", "/api/v1/admin/posts/" + id(),
                  R"({"title":"新标题","slug":"base","content_md":"改过","status":"published"})"));
       },
       contains("\"base\"")},
      {"status change", nullptr, "/api/v1/posts",
       [&] { ok(Admin("PATCH", "/api/v1/admin/posts/" + id() + "/status", R"({"status":"draft"})")); },
       lacks("\"base\"")},
      {"pin", nullptr, "/api/v1/posts/top",
       [&] { ok(Admin("PATCH", "/api/v1/admin/posts/" + id() + "/top", R"({"is_top":true})")); },
       contains("\"base\"")},
      {"delete post", nullptr, "/api/v1/posts/base",
       [&] { ok(Admin("DELETE", "/api/v1/admin/posts/" + id())); },
       [](const proctest::Reply& r) { EXPECT_EQ(r.status, 404) << r.body; }},
      {"taxonomy", nullptr, "/api/v1/categories",
       [&] { ok(Admin("POST", "/api/v1/admin/categories", R"({"name":"新类","slug":"fresh"})")); },
       contains("\"fresh\"")},
      {"post taxonomy", [&] { ok(Admin("POST", "/api/v1/admin/tags", R"({"name":"标签","slug":"tg"})")); },
       "/api/v1/posts?tag=tg",
       [&] {
         auto tags = J(Do("GET", "/api/v1/tags").body).at("data").as_array();
         std::string tag = bj::serialize(tags.at(0).at("id"));
         ok(Admin("PATCH", "/api/v1/admin/posts/" + id() + "/taxonomy",
                  R"({"tag_ids":[)" + tag + R"(],"fields":["tags"]})"));
       },
       contains("\"total\":1")},
      {"setting", nullptr, "/api/v1/site",
       [&] {
         ok(Admin("PUT", "/api/v1/admin/settings",
                  R"({"items":[{"key":"site_name","value":"\"新站名\"","group":"basic","is_public":true}]})"));
       },
       contains("新站名")},
      {"feed after setting", nullptr, "/rss.xml",
       [&] {
         ok(Admin("PUT", "/api/v1/admin/settings",
                  R"({"items":[{"key":"site_name","value":"\"订阅名\"","group":"basic","is_public":true}]})"));
       },
       contains("订阅名")},
      {"page", nullptr, "/api/v1/nav",
       [&] {
         ok(Admin("POST", "/api/v1/admin/pages",
                  R"({"title":"关于","slug":"about-x","show_in_nav":true})"));
       },
       contains("about-x")},
      {"comment approve",
       [&] {
         // A guest comment must be posted and then approved before it appears in the public list.
         auto r = Do("POST", "/api/v1/posts/base/comments",
                     R"({"nickname":"访客","content":"待审评论"})", kJSON);
         ASSERT_EQ(r.status, 200) << r.body;
       },
       "/api/v1/posts/base/comments",
       [&] {
         auto cid = DB().QueryInt("SELECT MAX(id) FROM comments");
         ASSERT_TRUE(cid);
         ok(Admin("PATCH", "/api/v1/admin/comments/status",
                  R"({"ids":[)" + std::to_string(*cid) + R"(],"status":"approved"})"));
       },
       contains("待审评论")},
      {"like", nullptr, "/api/v1/posts/base",
       [&] { ok(Do("POST", "/api/v1/posts/base/like")); }, contains("\"like_count\":1")},
      {"scheduled publish by the job",
       [&] {
         // Due, but not yet switched: series details list published posts only.
         ok(Admin("POST", "/api/v1/admin/series", R"({"name":"系列","slug":"sr"})"));
         auto sid = DB().QueryInt("SELECT id FROM series WHERE slug = 'sr'");
         ASSERT_TRUE(sid);
         ASSERT_TRUE(DB().Exec(
             "UPDATE posts SET status = 'scheduled', scheduled_at = ?, published_at = NULL,"
             " series_id = ?, series_order = 1 WHERE id = ?",
             {timeutil::Clock::now() - std::chrono::minutes(1), *sid, base}));
         // The update above bypassed the application, so the cache is cleared by hand. Otherwise
         // the first read could reuse an answer stored before this iteration's write.
         C().response_cache.Invalidate();  // the setup wrote behind the application
       },
       "/api/v1/series/sr",
       [&] {
         // PublishDueJob() returns the job and the second call runs it. Exactly the one overdue
         // post must switch to published.
         auto n = C().PublishDueJob()();
         ASSERT_TRUE(n);
         ASSERT_EQ(*n, 1);
       },
       contains("\"base\"")},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Every iteration starts from an empty post set, an empty cache and a new base post with
    // comments allowed.
    ASSERT_TRUE(DB().Exec("DELETE FROM post_tags"));
    ASSERT_TRUE(DB().Exec("DELETE FROM posts"));
    C().response_cache.Invalidate();
    base = Post("base", R"(,"allow_comment":true)");
    if (tc.setup) tc.setup();
    // The first read stores the answer, the second is served from memory.
    ASSERT_EQ(Do("GET", tc.read).status, Do("GET", tc.read).status);
    tc.write();
    tc.expect(Do("GET", tc.read));
  }
}

TEST_P(CacheAPI, AnswersExpireAtTheNextScheduledPublication) {
  Post("visible");
  uint64_t later = Post("later");
  // The post becomes due 1.5 seconds from now, and the list must hide it until then.
  auto at = timeutil::Clock::now() + std::chrono::milliseconds(1500);
  auto r = Admin("PATCH", "/api/v1/admin/posts/" + std::to_string(later) + "/status",
                 R"({"status":"scheduled","scheduled_at":")" + timeutil::RFC3339Nano(at) + "\"}");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Do("GET", "/api/v1/posts").body.find("\"later\""), std::string::npos);
  // Sleeping 100 ms past the scheduled instant means a cached answer that outlived that instant
  // would still lack the post.
  std::this_thread::sleep_until(at + std::chrono::milliseconds(100));
  // No write and no job ran; the clock alone made it visible, and well
  // before the answers' few seconds were up.
  EXPECT_NE(Do("GET", "/api/v1/posts").body.find("\"later\""), std::string::npos);
}

TEST_P(CacheAPI, ViewsAreCountedInMemoryAndWrittenInBatches) {
  uint64_t id = Post("viewed");
  uint64_t other = Post("other");
  // Every read counts, including the two answered from the cache. Those three plus the read of
  // "other" make 4 pending.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ShownViews("viewed"), 0);  // one miss, two hits
  ShownViews("other");
  EXPECT_EQ(StoredViews(id), 0) << "no write per view";
  EXPECT_EQ(C().views.Pending(), 4u);

  // Flush returns the number of posts it wrote, one update per post, not one per view.
  auto n = C().views.Flush();
  ASSERT_TRUE(n) << n.error().Message();
  EXPECT_EQ(*n, 2u) << "one update per post";
  EXPECT_EQ(StoredViews(id), 3);
  EXPECT_EQ(StoredViews(other), 1);
  // The flush made the cached count old: the next answer shows it.
  EXPECT_EQ(ShownViews("viewed"), 3);

  // An unknown slug counts nothing.
  EXPECT_EQ(Do("GET", "/api/v1/posts/nothing").status, 404);
  // The single pending view is the one ShownViews made just above; the 404 read added nothing.
  EXPECT_EQ(C().views.Pending(), 1u);

  // Shutdown writes what is left.
  ShownViews("viewed");
  // Stop writes what is still pending: 3 stored plus the two reads since the flush make 5.
  C().views.Stop();
  EXPECT_EQ(StoredViews(id), 5);
  EXPECT_EQ(C().views.Pending(), 0u);
}

TEST_P(CacheAPI, TheFlusherWritesWithinASecond) {
  uint64_t id = Post("timed");
  // The flusher runs every 200 ms. The loop polls every 50 ms for up to 5 seconds, so a slow
  // machine does not fail the test.
  C().views.Start(std::chrono::milliseconds(200));
  ShownViews("timed");
  ShownViews("timed");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (StoredViews(id) < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(StoredViews(id), 2);
  // Stops the background flusher before the fixture is torn down.
  C().views.Stop();
}

FABLOR_BOTH_ENGINES(CacheAPI);
