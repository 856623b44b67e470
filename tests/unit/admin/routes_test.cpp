// The authoring handlers and feeds behind the real route table and its
// middleware: authentication, path precedence, body limits.
#include <gtest/gtest.h>

#include "admin_fixture.h"
#include "handler/admin_content.h"
#include "handler/feed.h"
#include "jwt/jwtutil.h"
#include "repo/setting_repo.h"
#include "service/setting_service.h"
#include "unit/http/helpers.h"

namespace fablor::admintest {
namespace {

using fablor::testing::Req;

// Builds the authoring and feed handlers over the content fixture, registers both on one route
// table and wraps it in the real router with JWT authentication. Requests therefore pass through
// the middleware exactly as they would when served.
class AdminRoutesTest : public contenttest::ContentTest {
 protected:
  // The secret is 32 characters long; the two numbers are passed unchanged to the token manager.
  AdminRoutesTest() : jwt_("0123456789abcdef0123456789abcdef", 120, 168) {}

  void SetUp() override {
    ContentTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    admin_ = std::make_unique<handler::AdminContent>(*post_service, *taxonomy_service);
    setting_repo_ = std::make_unique<repo::SettingRepo>(DB());
    settings_ = std::make_unique<service::SettingService>(*setting_repo_);
    feed_ = handler::NewFeedHandler(*posts, *settings_, "http://localhost:8080");
    http::Routes routes;
    admin_->Register(routes);
    feed_->Register(routes);
    http::RouterOptions o;
    o.jwt = &jwt_;
    // These upload and web build directories do not exist, so no static file route can answer in
    // place of a handler.
    o.upload_dir = "/nonexistent-upload-dir";
    o.web_dist_dir = "/nonexistent-dist-dir";
    router_ = http::NewRouter(o, routes);
    // An access token for admin id 1, attached to every signed-in request.
    token_ = *jwt_.GenerateAccess(1);
  }

  // Sends a request through the router and parses the reply as JSON. A parse failure is ignored
  // and leaves a null body, so callers that check only the status can use this for any reply.
  Answer Send(const std::string& method, const std::string& target, std::string body = "",
              bool signed_in = true, std::vector<std::pair<std::string, std::string>> extra = {}) {
    Req q;
    q.method = method;
    q.target = target;
    q.body = std::move(body);
    q.headers = std::move(extra);
    if (signed_in) q.headers.push_back({"Authorization", "Bearer " + token_});
    auto c = fablor::testing::Do(*router_, q);
    Answer a{c->res.status, c->res.body, {}};
    boost::system::error_code ec;
    a.body = bj::parse(c->res.body, ec);
    return a;
  }

  jwtutil::Manager jwt_;
  std::string token_;
  std::unique_ptr<handler::AdminContent> admin_;
  std::unique_ptr<repo::SettingRepo> setting_repo_;
  std::unique_ptr<service::SettingService> settings_;
  std::unique_ptr<handler::FeedHandler> feed_;
  std::unique_ptr<http::Router> router_;
};

// Each route is sent first without a token, which must be refused with 401 before anything
// changes, then signed in, expecting the given status and envelope code 0. Order matters:
// categories, tags and series with id 1 exist only after their POST, and the post is deleted last
// so that earlier cases can use it.
TEST_P(AdminRoutesTest, EveryAuthoringRouteIsWiredBehindAuth) {
  model::Post p = AddPost("a");
  const std::string id = std::to_string(p.ID);
  struct Case {
    const char* method;
    std::string path;
    std::string body;
    int status;
  };
  const Case cases[] = {
      {"GET", "/posts", "", 200},
      {"GET", "/posts/" + id, "", 200},
      {"POST", "/posts", R"({"title":"New"})", 201},
      {"PUT", "/posts/" + id, R"({"title":"A","slug":"a"})", 200},
      {"PATCH", "/posts/" + id + "/status", R"({"status":"published"})", 200},
      {"PATCH", "/posts/" + id + "/top", R"({"is_top":true})", 200},
      {"PATCH", "/posts/" + id + "/taxonomy", R"({"fields":[]})", 200},
      {"GET", "/categories", "", 200},
      {"POST", "/categories", R"({"name":"C"})", 201},
      {"PUT", "/categories/1", R"({"name":"C2"})", 200},
      {"DELETE", "/categories/1", "", 200},
      {"GET", "/tags", "", 200},
      {"POST", "/tags", R"({"name":"T"})", 201},
      {"PUT", "/tags/1", R"({"name":"T2"})", 200},
      {"DELETE", "/tags/1", "", 200},
      {"GET", "/series", "", 200},
      {"POST", "/series", R"({"name":"S"})", 201},
      {"PUT", "/series/1", R"({"name":"S2"})", 200},
      {"DELETE", "/series/1", "", 200},
      {"DELETE", "/posts/" + id, "", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    std::string target = "/api/v1/admin" + c.path;
    EXPECT_EQ(Send(c.method, target, c.body, false).status, 401);
    Answer a = Send(c.method, target, c.body);
    EXPECT_EQ(a.status, c.status) << a.raw;
    EXPECT_EQ(a.code(), 0) << a.raw;
  }
}

TEST_P(AdminRoutesTest, PathsAndLimits) {
  AddPost("a");
  // The fixed path wins over ":id".
  Answer slug = Send("GET", "/api/v1/admin/posts/check-slug?slug=a");
  ASSERT_EQ(slug.status, 200) << slug.raw;
  EXPECT_EQ(bj::serialize(slug.data()), R"({"taken":true})");

  // A non-numeric id matches no route, so the router answers with its own 404 and the not-found
  // message.
  Answer abc = Send("PATCH", "/api/v1/admin/posts/abc/top", R"({"is_top":true})");
  EXPECT_EQ(abc.status, 404);
  EXPECT_EQ(abc.message(), "资源不存在");

  // Declared too large: refused before the handler; read too large: unreadable.
  Answer declared = Send("POST", "/api/v1/admin/posts", R"({"title":"x"})", true,
                         {{"Content-Length", std::to_string(3u << 20)}});
  // A declared Content-Length of 3 MiB is refused with 413 on the header alone, even though the
  // body actually sent is tiny.
  EXPECT_EQ(declared.status, 413);
  // A body just over 2 MiB, with no large declared length, reaches the reading step and fails
  // there, coming back as a 400 validation failure.
  std::string huge = R"({"title":"x","content_md":")" + std::string(2u << 20, 'x') + R"("})";
  Answer read = Send("POST", "/api/v1/admin/posts", huge);
  EXPECT_EQ(read.status, 400);
  EXPECT_EQ(read.message(), "参数校验失败");
}

// Feeds sit at the site root, outside the authenticated prefix, so plain unsigned GETs succeed.
// This feed handler has no site settings, so the fallback base appears.
TEST_P(AdminRoutesTest, FeedsAreServedAtTheRootWithoutSigningIn) {
  struct Case {
    const char* path;
    const char* type;
  };
  const Case cases[] = {{"/rss.xml", "application/rss+xml; charset=utf-8"},
                        {"/sitemap.xml", "application/xml; charset=utf-8"},
                        {"/robots.txt", "text/plain; charset=utf-8"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto ctx = fablor::testing::Get(*router_, c.path);
    EXPECT_EQ(ctx->res.status, 200);
    EXPECT_EQ(ctx->res.headers.Get("Content-Type"), c.type);
    EXPECT_NE(ctx->res.body.find("http://localhost:8080/"), std::string::npos);
  }
}

// Runs these tests once per database engine.
FABLOR_BOTH_ENGINES(AdminRoutesTest);

}  // namespace
}  // namespace fablor::admintest
