// Pages and navigation through the whole application, on both engines.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "harness.h"

using namespace fablor;
using namespace fablor::apitest;
namespace bj = boost::json;

namespace {

bj::value J(const std::string& s) { return bj::parse(s); }

std::string S(const bj::value& v) { return std::string(v.as_string()); }

// The slugs of an array of pages, in order.
std::vector<std::string> slugs(const bj::value& arr) {
  std::vector<std::string> out;
  for (const auto& p : arr.as_array()) out.push_back(S(p.at("slug")));
  return out;
}

// Concatenates n copies of s; n of 0 or less gives an empty string.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

}  // namespace

class PagesAPI : public AppTest {
 protected:
  // Every call carries the admin token and a JSON content type, even a GET or DELETE with an empty
  // body.
  proctest::Reply Admin(const std::string& method, const std::string& target,
                        const std::string& body = "") {
    return Do(method, target, body, AuthHeader() + "Content-Type: application/json\r\n");
  }
  // Creates a page and returns its record.
  bj::value Create(const std::string& body) {
    // A failed status is only recorded, and parsing continues; at() throws if the reply has no
    // "data".
    auto r = Admin("POST", "/api/v1/admin/pages", body);
    EXPECT_EQ(r.status, 201) << body << " -> " << r.body;
    return J(r.body).at("data");
  }
  // Reads a public list without a token and reduces it to the slugs in the order served.
  std::vector<std::string> Get(const std::string& target) {
    auto r = Do("GET", target);
    EXPECT_EQ(r.status, 200) << target;
    return slugs(J(r.body).at("data"));
  }
  // Looks the slug up in the admin list, which includes drafts. It records a failure and returns 0
  // when the slug is absent.
  uint64_t IDOf(const std::string& slug) {
    auto all = J(Admin("GET", "/api/v1/admin/pages").body);
    for (const auto& p : all.at("data").as_array())
      if (S(p.at("slug")) == slug) return p.at("id").to_number<uint64_t>();
    ADD_FAILURE() << "no page " << slug;
    return 0;
  }
};

TEST_P(PagesAPI, NavigationOrderDefaultsAndVisibility) {
  // The six system pages, in their navigation order.
  const std::vector<std::string> seeded = Get("/api/v1/nav");
  // This count fails if the seeding ever adds or removes a system page.
  ASSERT_EQ(seeded.size(), 6u);
  EXPECT_EQ(seeded.front(), "__home");

  // The empty label falls back to the title, and the missing status becomes "published". The
  // Markdown heading is rendered to an h1 in content_html.
  auto p = Create(R"({"title":"关于本站","slug":"colophon","content_md":"# 你好","show_in_nav":true,"nav_order":0})");
  EXPECT_EQ(S(p.at("nav_label")), "关于本站");  // empty label: the title
  EXPECT_EQ(S(p.at("status")), "published");   // empty status
  EXPECT_NE(S(p.at("content_html")).find("<h1"), std::string::npos);
  EXPECT_FALSE(p.at("is_system").as_bool());
  // The returned record has no deleted_at member at all.
  EXPECT_FALSE(p.as_object().contains("deleted_at"));
  Create(R"({"title":"隐藏","slug":"hidden","show_in_nav":false,"nav_order":-5})");
  Create(R"({"title":"草稿","slug":"draft-page","status":"draft","show_in_nav":true,"nav_order":-9})");

  // Same nav_order as the home page (0): after it, by id.
  auto nav = Get("/api/v1/nav");
  // 6 seeded pages plus colophon make 7. "hidden" has show_in_nav false, and "draft-page" is not
  // published.
  ASSERT_EQ(nav.size(), 7u);
  auto home = std::find(nav.begin(), nav.end(), "__home");
  auto mine = std::find(nav.begin(), nav.end(), "colophon");
  EXPECT_LT(home, mine);
  EXPECT_EQ(std::find(nav.begin(), nav.end(), "hidden"), nav.end());
  EXPECT_EQ(std::find(nav.begin(), nav.end(), "draft-page"), nav.end());

  auto pub = Get("/api/v1/pages");
  EXPECT_EQ(pub.front(), "hidden");  // nav_order -5 first, though not in the navigation
  EXPECT_EQ(std::find(pub.begin(), pub.end(), "draft-page"), pub.end());
  // The admin list has the 6 system pages plus the 3 created ones, 9 in all. draft-page comes
  // first with nav_order -9, below hidden's -5.
  auto all = slugs(J(Admin("GET", "/api/v1/admin/pages").body).at("data"));
  EXPECT_EQ(all.front(), "draft-page");
  EXPECT_EQ(all.size(), 9u);

  EXPECT_EQ(Do("GET", "/api/v1/pages/colophon").status, 200);
  // A draft is not served publicly, yet the admin route still reads it by id.
  auto draft = Do("GET", "/api/v1/pages/draft-page");
  EXPECT_EQ(draft.status, 404);
  EXPECT_EQ(S(J(draft.body).at("message")), "资源不存在");
  EXPECT_EQ(Admin("GET", "/api/v1/admin/pages/" + std::to_string(IDOf("draft-page"))).status, 200);
}

TEST_P(PagesAPI, SlugRules) {
  auto a = Create(R"({"title":"Hello World Page","show_in_nav":true})");
  // The title is lowercased, and its spaces become hyphens.
  EXPECT_EQ(S(a.at("slug")), "hello-world-page");  // made from the title
  auto fallback = Create(R"({"title":"!!!"})");
  // "!!!" leaves nothing to build a slug from, so the fallback is "page-" plus 14 more characters,
  // 19 in all.
  EXPECT_TRUE(S(fallback.at("slug")).starts_with("page-")) << fallback;
  EXPECT_EQ(S(fallback.at("slug")).size(), 19u);

  // A slug held by a live page conflicts with 409, and so does a system page's slug such as
  // "__about".
  auto taken = Admin("POST", "/api/v1/admin/pages", R"({"title":"x","slug":"hello-world-page"})");
  EXPECT_EQ(taken.status, 409);
  EXPECT_EQ(S(J(taken.body).at("message")), "该标识（slug）已被占用");
  auto taken_system = Admin("POST", "/api/v1/admin/pages", R"({"title":"x","slug":"__about"})");
  EXPECT_EQ(taken_system.status, 409);

  // A typed slug is taken as it is only when a URL path segment can carry it.
  for (std::string bad : {"a/b", "a b", "50%", "..", "x?y"}) {
    auto r = Admin("POST", "/api/v1/admin/pages", R"({"title":"x","slug":")" + bad + R"("})");
    EXPECT_EQ(r.status, 400) << bad;
    EXPECT_EQ(S(J(r.body).at("message")), "标识（slug）不能包含 /、?、#、%、\\、空白或控制字符");
  }

  std::string id = std::to_string(a.at("id").to_number<uint64_t>());
  // Update applies the same character rule as create.
  auto unsafe = Admin("PUT", "/api/v1/admin/pages/" + id, R"({"title":"t","slug":"a/b"})");
  EXPECT_EQ(unsafe.status, 400);
  // Its own slug is no conflict; another live page's is.
  auto same = Admin("PUT", "/api/v1/admin/pages/" + id,
                    R"({"title":"改名","slug":"hello-world-page","show_in_nav":true})");
  EXPECT_EQ(same.status, 200) << same.body;
  auto other = Admin("PUT", "/api/v1/admin/pages/" + id, R"({"title":"改名","slug":"__about"})");
  EXPECT_EQ(other.status, 409);
  // An empty slug keeps the current one.
  auto kept = Admin("PUT", "/api/v1/admin/pages/" + id, R"({"title":"再改"})");
  EXPECT_EQ(S(J(kept.body).at("data").at("slug")), "hello-world-page");

  // A deleted page frees its slug for a new page and for a renamed one.
  EXPECT_EQ(Admin("DELETE", "/api/v1/admin/pages/" + id).status, 200);
  // A deleted page is no longer found through the admin route or the public one.
  EXPECT_EQ(Admin("GET", "/api/v1/admin/pages/" + id).status, 404);
  EXPECT_EQ(Do("GET", "/api/v1/pages/hello-world-page").status, 404);
  auto reborn = Create(R"({"title":"重生","slug":"hello-world-page"})");
  EXPECT_EQ(S(reborn.at("slug")), "hello-world-page");
  // The reborn page is deleted too, freeing the slug once more for the rename of the fallback
  // page.
  EXPECT_EQ(Admin("DELETE", "/api/v1/admin/pages/" +
                                std::to_string(reborn.at("id").to_number<uint64_t>()))
                .status,
            200);
  std::string fid = std::to_string(fallback.at("id").to_number<uint64_t>());
  auto renamed = Admin("PUT", "/api/v1/admin/pages/" + fid,
                       R"({"title":"接手","slug":"hello-world-page"})");
  EXPECT_EQ(renamed.status, 200) << renamed.body;
  EXPECT_EQ(Do("GET", "/api/v1/pages/hello-world-page").status, 200);
  // Deleting again: a missing page is not found.
  EXPECT_EQ(Admin("DELETE", "/api/v1/admin/pages/" + id).status, 404);
  // A non-numeric id is answered as not found.
  EXPECT_EQ(Admin("DELETE", "/api/v1/admin/pages/abc").status, 404);
}

TEST_P(PagesAPI, UpdateReplacesFieldsAndKeepsTheLabelWhenEmpty) {
  auto p = Create(R"({"title":"旧标题","slug":"u","nav_label":"旧菜单","content_md":"旧","show_in_nav":true,"nav_order":3,"status":"published"})");
  std::string id = std::to_string(p.at("id").to_number<uint64_t>());
  // No show_in_nav or nav_order: false and 0; no label or status: kept.
  auto r = Admin("PUT", "/api/v1/admin/pages/" + id, R"({"title":"新标题","content_md":""})");
  ASSERT_EQ(r.status, 200) << r.body;
  auto d = J(r.body).at("data");
  EXPECT_EQ(S(d.at("title")), "新标题");
  EXPECT_EQ(S(d.at("nav_label")), "旧菜单");
  // Empty Markdown gives empty HTML, and the page leaves the navigation, since show_in_nav became
  // false.
  EXPECT_EQ(S(d.at("content_md")), "");
  EXPECT_EQ(S(d.at("content_html")), "");
  EXPECT_FALSE(d.at("show_in_nav").as_bool());
  EXPECT_EQ(d.at("nav_order").as_int64(), 0);
  EXPECT_EQ(S(d.at("status")), "published");
  auto nav = Get("/api/v1/nav");
  EXPECT_EQ(std::find(nav.begin(), nav.end(), "u"), nav.end());
  // Updating an id with no page answers 404.
  EXPECT_EQ(Admin("PUT", "/api/v1/admin/pages/999999", R"({"title":"x"})").status, 404);
}

TEST_P(PagesAPI, SystemPagesCanBeHiddenButNotDeleted) {
  uint64_t about = IDOf("__about");
  std::string path = "/api/v1/admin/pages/" + std::to_string(about);
  auto del = Admin("DELETE", path);
  // Deleting a system page is refused with 400 and code 1000, and the page stays publicly
  // readable.
  EXPECT_EQ(del.status, 400);
  EXPECT_EQ(J(del.body).at("code").as_int64(), 1000);
  EXPECT_EQ(S(J(del.body).at("message")), "系统页面不可删除，可在导航管理中隐藏");
  EXPECT_EQ(Do("GET", "/api/v1/pages/__about").status, 200);

  // The nav PATCH sets only visibility and order; a label absent from the body is left as it was.
  auto hide = Admin("PATCH", path + "/nav", R"({"show_in_nav":false,"nav_order":9})");
  ASSERT_EQ(hide.status, 200) << hide.body;
  EXPECT_TRUE(J(hide.body).at("data").at("ok").as_bool());
  auto nav = Get("/api/v1/nav");
  EXPECT_EQ(std::find(nav.begin(), nav.end(), "__about"), nav.end());
  auto page = J(Admin("GET", path).body).at("data");
  EXPECT_EQ(page.at("nav_order").as_int64(), 9);
  EXPECT_EQ(S(page.at("nav_label")), "关于");  // an absent label is kept
  EXPECT_TRUE(page.at("is_system").as_bool());
  EXPECT_EQ(S(page.at("system_key")), "about");

  // The body can neither make a page system nor unmake one.
  auto edit = Admin("PUT", path, R"({"title":"关于我","is_system":false,"system_key":""})");
  ASSERT_EQ(edit.status, 200);
  EXPECT_TRUE(J(edit.body).at("data").at("is_system").as_bool());
  // On create too, is_system and system_key from the body are ignored.
  auto custom = Create(R"({"title":"伪装","is_system":true,"system_key":"home"})");
  EXPECT_FALSE(custom.at("is_system").as_bool());
  EXPECT_EQ(S(custom.at("system_key")), "");

  // Id 0 matches no page, so the answer is 404.
  EXPECT_EQ(Admin("PATCH", "/api/v1/admin/pages/0/nav", R"({"show_in_nav":true})").status, 404);
}

// Text is held to its column on both engines: a label taken from a long
// title is cut to fit, a long label given outright is refused.
TEST_P(PagesAPI, LengthsFitTheirColumns) {
  // 200 Han characters are accepted as a title, and 201 are refused, so the limit counts
  // characters. Each character is 3 bytes in UTF-8.
  std::string title = repeat("长", 200);
  auto p = Create(R"({"title":")" + title + R"(","show_in_nav":true})");
  EXPECT_EQ(S(p.at("title")), title);
  // The label taken from the title is cut to its first 50 characters.
  EXPECT_EQ(S(p.at("nav_label")), repeat("长", 50));
  EXPECT_EQ(S(p.at("slug")).size(), 120u * 3);  // Han characters, at most 120

  struct Case {
    std::string body;
    std::string message;
  } cases[] = {
      {R"({"title":")" + repeat("长", 201) + R"("})", "请填写标题"},
      {R"({"title":""})", "请填写标题"},
      {R"({"slug":"x"})", "请填写标题"},
      {R"({"title":5})", "请填写标题"},
      {R"({"title":"t","show_in_nav":"yes"})", "请填写标题"},
      {"not json", "请填写标题"},
      {R"({"title":"t","nav_label":")" + repeat("名", 51) + R"("})", "参数校验失败"},
      {R"({"title":"t","slug":")" + repeat("s", 121) + R"("})", "参数校验失败"},
      {R"({"title":"t","status":")" + repeat("s", 21) + R"("})", "参数校验失败"},
  };
  for (const auto& c : cases) {
    auto r = Admin("POST", "/api/v1/admin/pages", c.body);
    EXPECT_EQ(r.status, 400) << c.body;
    EXPECT_EQ(S(J(r.body).at("message")), c.message) << c.body;
  }
  // A deleted page with the longest slug gives it up under a name that fits too.
  std::string long_slug = repeat("页", 120);
  // The slug is 120 characters, the longest allowed.
  auto first = Create(R"({"title":"t","slug":")" + long_slug + R"("})");
  EXPECT_EQ(Admin("DELETE", "/api/v1/admin/pages/" +
                                std::to_string(first.at("id").to_number<uint64_t>()))
                .status,
            200);
  // The same 120-character slug can be used again at once after the deletion.
  EXPECT_EQ(S(Create(R"({"title":"t","slug":")" + long_slug + R"("})").at("slug")), long_slug);

  // Exactly 50 label characters are accepted, the limit itself.
  auto ok = Create(R"({"title":"t","nav_label":")" + repeat("名", 50) + R"("})");
  EXPECT_EQ(S(ok.at("nav_label")), repeat("名", 50));

  std::string nav = "/api/v1/admin/pages/" + std::to_string(p.at("id").to_number<uint64_t>()) + "/nav";
  // A non-object body, a string nav_order or a 51-character label on the nav PATCH gets the
  // generic parameter message.
  for (std::string bad : {std::string("[1]"), std::string(R"({"nav_order":"x"})"),
                          R"({"nav_label":")" + repeat("名", 51) + R"("})"}) {
    auto r = Admin("PATCH", nav, bad);
    EXPECT_EQ(r.status, 400) << bad;
    EXPECT_EQ(S(J(r.body).at("message")), "参数错误");
  }
}

FABLOR_BOTH_ENGINES(PagesAPI);
