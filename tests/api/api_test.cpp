// Behaviour across layers: real HTTP through the router, middleware,
// handlers, services and the database, on both engines.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "core/timeutil.h"
#include "harness.h"
#include "service/post_service.h"

using namespace fablor;
using namespace fablor::apitest;

namespace {
// Parses a reply body with the throwing overload of boost::json::parse, so a body that is not JSON
// ends the test with an exception rather than a failed expectation.
boost::json::value J(const std::string& s) { return boost::json::parse(s); }
}  // namespace

// Adds nothing to AppTest; FABLOR_BOTH_ENGINES(Api) further down instantiates these parameterised
// tests, one run per engine as the file header says.
class Api : public AppTest {};

// A client-supplied X-Request-ID is echoed back unchanged. The health body is only checked by
// prefix because its time value differs on every call.
TEST_P(Api, HealthAndEnvelopeHeaders) {
  auto r = Do("GET", "/api/v1/health", "", "X-Request-ID: abc\r\n");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body.rfind(R"({"status":"ok","time":")", 0), 0u);
  EXPECT_EQ(r.headers["x-request-id"], "abc");
  EXPECT_EQ(r.headers["content-security-policy"], "default-src 'none'; frame-ancestors 'none'");

  // Without an X-Request-ID header a 36-character ID is generated. The same value must appear in
  // the response header and in the envelope's request_id, so both are filled from one source.
  r = Do("GET", "/api/v1/site");
  EXPECT_EQ(r.status, 200);
  auto j = J(r.body);
  EXPECT_EQ(j.at("code"), 0);
  EXPECT_EQ(j.at("request_id").as_string().size(), 36u);
  EXPECT_EQ(r.headers["x-request-id"], std::string(j.at("request_id").as_string()));
  EXPECT_EQ(j.at("data").at("site_name"), "Fablor");
}

// An unknown path, a method a known path lacks (DELETE on the list), and POST to a read-only route
// all get the same 404 envelope with code 3000. A wrong method is never answered with 405.
TEST_P(Api, UnknownPathsAndMethods) {
  for (auto [m, p] : std::vector<std::pair<std::string, std::string>>{
           {"GET", "/api/v1/nope"}, {"DELETE", "/api/v1/posts"}, {"POST", "/api/v1/site"}}) {
    auto r = Do(m, p);
    EXPECT_EQ(r.status, 404) << m << p;
    EXPECT_EQ(r.body, R"({"code":3000,"message":"接口不存在"})") << m << p;
  }
  // A trailing slash does not match the route; the router answers 301 with Location pointing at
  // the path without it.
  auto r = Do("GET", "/api/v1/site/");
  EXPECT_EQ(r.status, 301);
  EXPECT_EQ(r.headers["location"], "/api/v1/site");
}

// A preflight is answered 204 whatever the origin. Only an allowed origin is echoed back with
// credentials enabled; the preflight reply also carries no Content-Security-Policy, unlike the
// JSON answers above.
TEST_P(Api, PreflightFromAllowedOriginOnly) {
  auto r = Do("OPTIONS", "/api/v1/posts", "", "Origin: https://allowed.example\r\n");
  EXPECT_EQ(r.status, 204);
  EXPECT_EQ(r.headers["access-control-allow-origin"], "https://allowed.example");
  EXPECT_EQ(r.headers["access-control-allow-credentials"], "true");
  EXPECT_EQ(r.headers.count("content-security-policy"), 0u);
  r = Do("OPTIONS", "/api/v1/posts", "", "Origin: https://evil.example\r\n");
  EXPECT_EQ(r.status, 204);
  EXPECT_EQ(r.headers.count("access-control-allow-origin"), 0u);
}

// A missing credential gets the invalid-credential message, while a bearer token that cannot be
// verified gets the expired message. A client therefore cannot tell garbage from an expired token.
TEST_P(Api, AdminSettingsNeedAValidTokenAndTakeEffectAtOnce) {
  auto r = Do("GET", "/api/v1/admin/settings");
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(J(r.body).at("message"), "登录凭证无效");
  r = Do("GET", "/api/v1/admin/settings", "", "Authorization: Bearer nonsense\r\n");
  EXPECT_EQ(J(r.body).at("message"), "登录已过期，请重新登录");
  // The scheme match is case-sensitive: "bearer" is not taken as a bearer header, and
  // authentication falls back to the access_token cookie. GenerateAccess(1) mints a token for
  // administrator id 1.
  r = Do("GET", "/api/v1/admin/settings", "",
         "Authorization: bearer x\r\nCookie: access_token=" + *A().jwt->GenerateAccess(1) + "\r\n");
  EXPECT_EQ(r.status, 200) << "lower-case bearer falls back to the cookie";

  // A setting value is itself JSON text, so a string value carries its own escaped quotes. The GET
  // /site that follows must see the new name at once, with no cache delay after the write returns.
  r = Do("PUT", "/api/v1/admin/settings",
         R"({"items":[{"key":"site_name","value":"\"新名字\"","group":"site","is_public":true}]})",
         AuthHeader() + "Content-Type: application/json\r\n");
  EXPECT_EQ(r.status, 200) << r.body;
  r = Do("GET", "/api/v1/site");
  EXPECT_EQ(J(r.body).at("data").at("site_name"), "新名字");
}

// The request is written on a raw socket so that it can declare a length and never send the body.
// 3 << 20 is 3,145,728 bytes, above 2 MiB (2,097,152). There is no Authorization header, yet the
// answer is 413 and not 401.
TEST_P(Api, BodyLimitOnTheApiGroup) {
  // Declared above 2 MiB: refused before authentication, body never read.
  int c = proctest::dial(port_);
  proctest::sendAll(c, "PUT /api/v1/admin/settings HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                           std::to_string(3 << 20) + "\r\n\r\n");
  auto r = proctest::parseReply(proctest::readAll(c));
  close(c);
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(J(r.body).at("code"), 1001);
  EXPECT_EQ(J(r.body).at("message"), "请求体过大");
}

// The post is created through the service layer, not HTTP, and then read back over HTTP through
// router, handler and service.
TEST_P(Api, PublishedPostsReadThroughTheWholeStack) {
  service::PostCreateReq req;
  req.Title = "第一篇 <文章>";
  req.Slug = "first";
  req.ContentMD = "# 你好\n\n正文 **加粗**";
  req.Status = "published";
  req.AllowComment = true;
  auto created = C().post_service.Create(req);
  ASSERT_TRUE(created) << created.error().Message();

  auto r = Do("GET", "/api/v1/posts");
  EXPECT_EQ(r.status, 200);
  auto j = J(r.body);
  EXPECT_EQ(j.at("data").at("pagination").at("total"), 1);
  EXPECT_EQ(j.at("data").at("items").at(0).at("slug"), "first");
  EXPECT_NE(r.body.find(R"(\u003c文章\u003e)"), std::string::npos);

  r = Do("GET", "/api/v1/posts/first");
  EXPECT_EQ(r.status, 200);
  j = J(r.body);
  // content_html is rendered from the Markdown, so **加粗** must come out as a strong element.
  EXPECT_NE(std::string(j.at("data").at("post").at("content_html").as_string())
                .find("<strong>加粗</strong>"),
            std::string::npos);
  EXPECT_EQ(Do("GET", "/api/v1/posts/missing").status, 404);
  // Non-numeric and negative paging values and an unknown category slug are tolerated: the list
  // still answers 200 rather than a validation error.
  EXPECT_EQ(Do("GET", "/api/v1/posts?page=abc&page_size=-5&category=x").status, 200);
}

FABLOR_BOTH_ENGINES(Api);

TEST_P(Api, AuthoringThenReadingAndFeeds) {
  auto auth = AuthHeader() + "Content-Type: application/json\r\n";
  // Each admin create answers 201 with the new id in data.id; the category id is spliced into the
  // post body that follows.
  auto r = Do("POST", "/api/v1/admin/categories", R"({"name":"随笔","slug":"notes"})", auth);
  ASSERT_EQ(r.status, 201) << r.body;
  auto cat = J(r.body).at("data").at("id").to_number<int64_t>();
  r = Do(
      "POST", "/api/v1/admin/posts",
      R"({"title":"Hello & 你好","slug":"hello","content_md":"正文","status":"published","category_id":)" +
          std::to_string(cat) + "}",
      auth);
  ASSERT_EQ(r.status, 201) << r.body;
  EXPECT_EQ(Do("GET", "/api/v1/admin/posts/check-slug?slug=hello", "", auth)
                    .body.find(R"("taken":true)") != std::string::npos,
            true);

  r = Do("GET", "/api/v1/posts?category=notes");
  EXPECT_EQ(J(r.body).at("data").at("pagination").at("total"), 1);
  // Public list cards omit the status field entirely, checked on the raw body so that no nesting
  // level can hide it.
  EXPECT_EQ(r.body.find(R"("status")"), std::string::npos) << "public cards carry no state";

  // The owner's list tells a schedule from a publication.
  r = Do(
      "POST", "/api/v1/admin/posts",
      R"({"title":"Later","slug":"later","status":"scheduled","scheduled_at":"2099-01-02T03:04:05Z"})",
      auth);
  ASSERT_EQ(r.status, 201) << r.body;
  r = Do("GET", "/api/v1/admin/posts?status=scheduled", "", auth);
  auto card = J(r.body).at("data").at("items").at(0);
  EXPECT_EQ(card.at("slug"), "later");
  EXPECT_EQ(card.at("status"), "scheduled");
  // The instants are compared after parsing, so differences in textual form between engines
  // (fractional seconds, offset) do not matter.
  EXPECT_EQ(timeutil::ParseRFC3339(card.at("scheduled_at").as_string()),
            timeutil::ParseRFC3339("2099-01-02T03:04:05Z"));
  EXPECT_TRUE(card.at("published_at").is_null());
  // Only "hello" is published at this point ("later" is scheduled), so items[0] must be that post.
  r = Do("GET", "/api/v1/admin/posts?status=published", "", auth);
  card = J(r.body).at("data").at("items").at(0);
  EXPECT_EQ(card.at("status"), "published");
  EXPECT_TRUE(card.at("scheduled_at").is_null());
  EXPECT_TRUE(card.at("updated_at").is_string());

  r = Do("GET", "/rss.xml");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.headers["content-type"], "application/rss+xml; charset=utf-8");
  EXPECT_NE(r.body.find("<title>Hello &amp; 你好</title>"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("<link>http://localhost:8000/post/hello</link>"), std::string::npos);
  r = Do("GET", "/robots.txt");
  // robots.txt is compared byte for byte, including its trailing newline and a Sitemap line on the
  // same base URL.
  EXPECT_EQ(
      r.body,
      "User-agent: *\nAllow: /\nDisallow: /admin\nSitemap: http://localhost:8000/sitemap.xml\n");
  EXPECT_EQ(Do("GET", "/sitemap.xml").headers["content-type"], "application/xml; charset=utf-8");
}
