// The production assembly against the documented route table, and each
// public route bound to the handler that answers it.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "harness.h"
#include "service/post_service.h"
#include "support/route_table.h"

using namespace fablor;
using namespace fablor::apitest;

namespace {

// Documented routes whose features have not been built yet. Each feature that
// lands removes its rows here; a route registered anywhere but in the table,
// or with other middleware, fails below.
const std::set<std::string> kNotYetBuilt = {};

boost::json::value J(const std::string& s) { return boost::json::parse(s); }

}  // namespace

class Wiring : public AppTest {};

TEST_P(Wiring, RegisteredRoutesMatchTheDocumentedTable) {
  std::map<std::string, std::string> documented;  // "METHOD path" -> description
  for (const auto& row : testsupport::RouteTable()) {
    http::Route r = testsupport::RouteFor(row, nullptr, cfg_.RateLimit);
    documented[r.method + " " + r.path] = testsupport::Describe(r);
  }
  std::set<std::string> seen;
  for (const auto& r : A().routes.All()) {
    std::string key = r.method + " " + r.path;
    EXPECT_TRUE(seen.insert(key).second) << "registered twice: " << key;
    auto it = documented.find(key);
    if (it == documented.end()) {
      ADD_FAILURE() << "not in the route table: " << key;
      continue;
    }
    EXPECT_EQ(testsupport::Describe(r), it->second);
    EXPECT_EQ(kNotYetBuilt.count(key), 0u) << key << " is built: take it off kNotYetBuilt";
    if (r.limit) EXPECT_EQ(r.limit->per_min, testsupport::RatePerMin(cfg_.RateLimit, r.limit->key));
  }
  for (const auto& [key, _] : documented)
    if (!seen.count(key)) EXPECT_EQ(kNotYetBuilt.count(key), 1u) << "documented, not registered: " << key;
}

// Each public route answers with what only its own handler produces, so a
// route bound to the wrong handler fails here.
TEST_P(Wiring, PublicRoutesReachTheirHandlers) {
  auto auth = AuthHeader() + "Content-Type: application/json\r\n";
  auto post = [&](const std::string& target, const std::string& body) {
    auto r = Do("POST", target, body, auth);
    EXPECT_EQ(r.status, 201) << target << " " << r.body;
    return J(r.body).at("data").at("id").to_number<int64_t>();
  };
  int64_t cat = post("/api/v1/admin/categories", R"({"name":"分类甲","slug":"cat-a"})");
  int64_t tag = post("/api/v1/admin/tags", R"({"name":"标签乙","slug":"tag-b"})");
  int64_t ser = post("/api/v1/admin/series", R"({"name":"系列丙","slug":"ser-c"})");
  auto ids = [&](int64_t c, int64_t s, int64_t t) {
    return R"(,"category_id":)" + std::to_string(c) + R"(,"series_id":)" + std::to_string(s) +
           R"(,"series_order":1,"tag_ids":[)" + std::to_string(t) + "]";
  };
  post("/api/v1/admin/pages", R"({"title":"不在导航","slug":"off-nav","show_in_nav":false})");
  post("/api/v1/admin/posts", R"({"title":"置顶文章","slug":"pinned","content_md":"置顶","status":"published","is_top":true})");
  post("/api/v1/admin/posts", R"({"title":"普通文章","slug":"plain","content_md":"独特词语","status":"published")" +
                                  ids(cat, ser, tag) + "}");

  // What only the route's own handler answers, as a predicate on "data".
  using Pred = std::function<bool(const boost::json::value&)>;
  auto has = [](const boost::json::value& d, const char* text) {
    return boost::json::serialize(d).find(text) != std::string::npos;
  };
  auto array = [](const boost::json::value& d) { return d.is_array(); };
  auto object = [](const boost::json::value& d) { return d.is_object(); };
  auto total = [&](const boost::json::value& d, int n) {
    return object(d) && d.as_object().contains("pagination") &&
           d.at("pagination").at("total") == n;
  };
  struct Case {
    std::string target;
    Pred pred;
  } cases[] = {
      {"/api/v1/site", [&](auto& d) { return object(d) && d.as_object().contains("site_name"); }},
      {"/api/v1/captcha/config",
       [&](auto& d) { return object(d) && d.as_object().contains("scopes"); }},
      {"/api/v1/captcha/image",
       [&](auto& d) { return object(d) && d.as_object().contains("image"); }},
      {"/api/v1/posts", [&](auto& d) { return total(d, 2); }},
      {"/api/v1/posts/top",
       [&](auto& d) { return array(d) && has(d, R"("slug":"pinned")") && !has(d, "plain"); }},
      {"/api/v1/posts/plain", [&](auto& d) { return object(d) && d.as_object().contains("post"); }},
      {"/api/v1/search?q=%E7%8B%AC%E7%89%B9%E8%AF%8D%E8%AF%AD", [&](auto& d) { return total(d, 1); }},
      {"/api/v1/categories", [&](auto& d) { return array(d) && has(d, "分类甲"); }},
      {"/api/v1/tags", [&](auto& d) { return array(d) && has(d, "标签乙"); }},
      {"/api/v1/series", [&](auto& d) { return array(d) && has(d, "系列丙") && !has(d, "普通"); }},
      {"/api/v1/series/ser-c",
       [&](auto& d) { return object(d) && d.as_object().contains("series"); }},
      {"/api/v1/pages", [&](auto& d) { return array(d) && has(d, R"("slug":"off-nav")"); }},
      {"/api/v1/nav",
       [&](auto& d) { return array(d) && has(d, R"("slug":"__about")") && !has(d, "off-nav"); }},
      {"/api/v1/pages/__about",
       [&](auto& d) { return object(d) && d.as_object().contains("system_key"); }},
  };
  std::map<std::string, boost::json::value> answers;
  for (const auto& c : cases) {
    auto r = Do("GET", c.target);
    EXPECT_EQ(r.status, 200) << c.target;
    answers[c.target] = J(r.body).at("data");
  }
  for (const auto& c : cases)
    for (const auto& [target, data] : answers)
      EXPECT_EQ(c.pred(data), target == c.target)
          << "predicate of " << c.target << " on the answer of " << target << ": " << data;
  EXPECT_NE(Do("GET", "/rss.xml").body.find("<rss"), std::string::npos);
  EXPECT_NE(Do("GET", "/sitemap.xml").body.find("<urlset"), std::string::npos);
  EXPECT_EQ(Do("GET", "/robots.txt").body.rfind("User-agent: *", 0), 0u);

  // The scheduled-publishing job as start-up builds it.
  service::PostCreateReq req;
  req.Title = "定时";
  req.Slug = "due";
  req.Status = "scheduled";
  req.ScheduledAt = timeutil::Clock::now() - std::chrono::seconds(1);
  ASSERT_TRUE(C().post_service.Create(req));
  EXPECT_EQ(Do("GET", "/api/v1/posts/due").status, 200);  // due already, so visible
  auto n = C().PublishDueJob()();
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 1);
}

FABLOR_BOTH_ENGINES(Wiring);

namespace {

// Files the server spills large bodies to.
size_t spilledBodies() {
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/tmp"))
    if (e.path().filename().string().rfind("fablor-body-", 0) == 0) ++n;
  return n;
}

}  // namespace

// A large body is taken in only for a route that exists and, on an admin
// route, only with a valid token: everything else is answered unread.
TEST_P(Wiring, BodiesAreReadOnlyAfterRoutingAndAuthentication) {
  struct Case {
    const char* head;
    uint64_t declared;
    int status;
  } cases[] = {
      {"POST /api/v1/upload-anything HTTP/1.1", 64u << 20, 404},  // no such route
      {"POST /api/v1/admin/posts HTTP/1.1", 1u << 20, 401},       // no token
      {"PUT /api/v1/admin/settings HTTP/1.1", 64u << 20, 413},    // over the API limit
      {"POST /api/v1/guestbook HTTP/1.1", 9205451463337530708ull, 413},  // near 2^63
  };
  size_t before = spilledBodies();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    int s = proctest::dial(port_);
    ASSERT_GE(s, 0);
    // 64 KiB sent of what is declared: the answer must come without the rest.
    std::string req = std::string(c.head) +
                      "\r\nHost: x\r\nContent-Type: application/octet-stream\r\n"
                      "Content-Length: " + std::to_string(c.declared) + "\r\n\r\n" +
                      std::string(64 << 10, 'x');
    ASSERT_TRUE(proctest::sendAll(s, req));
    auto reply = proctest::parseReply(proctest::readAll(s));
    ::close(s);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    EXPECT_EQ(spilledBodies(), before);
  }
}
