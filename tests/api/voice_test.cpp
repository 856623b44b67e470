// Readers' voice through the whole application: comments, likes, the
// guestbook and friend links, on both engines.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <mutex>
#include <string>
#include <vector>

#include "harness.h"

using namespace fablor;
using namespace fablor::apitest;

namespace {

namespace json = boost::json;

// Parses a response body into a JSON value; a body that is not JSON throws inside the test rather
// than returning a null value.
json::value J(const std::string& s) { return json::parse(s); }

// Each header line ends in CRLF, so this prefix can be joined directly with AuthHeader() or with
// other header lines to build one header block.
const std::string kJSON = "Content-Type: application/json\r\n";

}  // namespace

class Voice : public AppTest {
 protected:
  // Raises both per-minute limits far above anything one test sends, so that many submissions from
  // the same test client address are never throttled.
  void Configure(config::Config& cfg) override {
    // These tests send many submissions from one address; the limiter has
    // its own tests.
    cfg.RateLimit.CommentPerMin = 100000;
    cfg.RateLimit.LikePerMin = 100000;
  }

  // Inserts a post directly through the service rather than over HTTP, so no authentication or
  // validation is involved. A published post gets a publish time one hour in the past so it is
  // already visible; other statuses keep PublishedAt unset. The return value is p.ID read after
  // Create, so a failed Create is reported by the EXPECT and whatever ID stands in p is still
  // returned.
  uint64_t AddPost(const std::string& slug, bool allow_comment = true,
                   const std::string& status = "published") {
    model::Post p;
    p.Slug = slug;
    p.Title = "标题 " + slug;
    p.ContentMD = "正文";
    p.ContentHTML = "<p>正文</p>";
    p.ContentText = "正文";
    p.Status = status;
    if (status == "published") p.PublishedAt = timeutil::Clock::now() - std::chrono::hours(1);
    p.AllowComment = allow_comment;
    auto err = C().posts.Create(p);
    EXPECT_FALSE(err) << err.Message();
    return p.ID;
  }

  // Runs a single-integer query on the test database. It returns -1 when the query yields nothing,
  // which no count or id can equal, so the caller's comparison fails as well.
  int64_t Count(const std::string& sql, const db::Values& args = {}) {
    auto n = DB().QueryInt(sql, args);
    EXPECT_TRUE(n) << sql;
    return n ? *n : -1;
  }
  // Reads the cached counter column, which tests compare with Approved to check that it stays in
  // step with the comment rows.
  int64_t CommentCount(uint64_t post) {
    return Count("SELECT comment_count FROM posts WHERE id = ?", {post});
  }
  // What the counter must equal.
  int64_t Approved(uint64_t post) {
    return Count(
        "SELECT COUNT(*) FROM comments WHERE post_id = ? AND status = 'approved' AND deleted_at "
        "IS NULL",
        {post});
  }

  // Writes one setting through the admin API. The value is sent as a JSON string, so the caller
  // controls its literal text: "false" and "true" are sent as bare words, while "\"yes\"" keeps
  // its quotes.
  void SetSetting(const std::string& key, const std::string& value) {
    json::object item{{"key", key}, {"value", value}, {"group", "comment"}, {"is_public", true}};
    json::object body{{"items", json::array{item}}};
    auto r = Do("PUT", "/api/v1/admin/settings", json::serialize(body), AuthHeader() + kJSON);
    ASSERT_EQ(r.status, 200) << r.body;
  }

  // Posts a comment body to the public endpoint for a slug. Extra header lines are appended after
  // the JSON content type, so passing AuthHeader() makes the request come from the administrator.
  proctest::Reply Comment(const std::string& slug, const json::object& body,
                          const std::string& headers = "") {
    return Do("POST", "/api/v1/posts/" + slug + "/comments", json::serialize(body),
              kJSON + headers);
  }
  // A visitor's comment; its id.
  uint64_t VisitorComment(const std::string& slug, const std::string& nickname,
                          std::optional<uint64_t> parent = std::nullopt) {
    // The content is derived from the nickname, so each visitor's comment text is distinct.
    json::object b{{"nickname", nickname}, {"content", "内容 " + nickname}};
    if (parent) b["parent_id"] = *parent;
    auto r = Comment(slug, b);
    EXPECT_EQ(r.status, 200) << r.body;
    // Takes the highest comment id as the new comment's id. This holds only while each test
    // inserts comments one at a time and ids increase. It returns 0 when the query yields nothing.
    auto id = DB().QueryInt("SELECT MAX(id) FROM comments");
    return id ? static_cast<uint64_t>(*id) : 0;
  }
  // Sends one batch status change. An empty ids vector becomes an empty JSON array, not a missing
  // field.
  proctest::Reply SetStatus(const std::vector<uint64_t>& ids, const std::string& status) {
    json::array a;
    for (auto id : ids) a.push_back(id);
    return Do("PATCH", "/api/v1/admin/comments/status",
              json::serialize(json::object{{"ids", a}, {"status", status}}), AuthHeader() + kJSON);
  }
  // Fetches up to 50 admin-listed comments of one post and returns the one with the given id. If
  // it is not on that page, it records a failure and returns an empty object, so a following at()
  // call throws inside the test.
  json::object AdminComment(uint64_t post, uint64_t id) {
    auto r = Do("GET", "/api/v1/admin/comments?page_size=50&post_id=" + std::to_string(post), "",
                AuthHeader());
    auto body = J(r.body);
    for (const auto& c : body.at("data").at("items").as_array())
      if (c.at("id").to_number<uint64_t>() == id) return c.as_object();
    ADD_FAILURE() << "comment " << id << " not listed";
    return {};
  }
  // Returns the public nested thread, which is the data array of the post's comment listing.
  json::array Thread(const std::string& slug) {
    auto r = Do("GET", "/api/v1/posts/" + slug + "/comments");
    EXPECT_EQ(r.status, 200) << r.body;
    return J(r.body).at("data").as_array();
  }
  // Pulls the top-level message string, which every checked response carries for both success
  // ("ok") and failure.
  static std::string Msg(const proctest::Reply& r) {
    return std::string(J(r.body).at("message").as_string());
  }
};

TEST_P(Voice, SubmissionChecksComeInOrder) {
  AddPost("p");
  struct Case {
    std::string name;
    json::object body;
    int status;
    std::string message;
  };
  // Each case gives a body, the expected HTTP status and the expected message. Together the cases
  // pin down which check wins when several fail. The elapsed-time cases show that 1499 ms is
  // refused and 1500 ms passes, while 0 and negative values pass, so the timing rule applies only
  // to positive values. The "no nickname" case also fills the trap, yet it gets the nickname
  // message, so the nickname check runs before the trap. A nickname of only spaces is accepted.
  std::vector<Case> cases = {
      {"too fast",
       {{"nickname", "甲"}, {"content", "x"}, {"elapsed_ms", 1499}},
       400,
       "提交校验未通过"},
      {"one millisecond",
       {{"nickname", "甲"}, {"content", "x"}, {"elapsed_ms", 1}},
       400,
       "提交校验未通过"},
      {"slow enough", {{"nickname", "甲"}, {"content", "x"}, {"elapsed_ms", 1500}}, 200, "ok"},
      {"no timing", {{"nickname", "甲"}, {"content", "x"}, {"elapsed_ms", 0}}, 200, "ok"},
      {"negative timing", {{"nickname", "甲"}, {"content", "x"}, {"elapsed_ms", -5}}, 200, "ok"},
      {"honeypot",
       {{"nickname", "甲"}, {"content", "x"}, {"honeypot", "bot"}},
       400,
       "提交校验未通过"},
      {"no nickname", {{"content", "x"}, {"honeypot", "bot"}}, 400, "请填写昵称"},
      {"blank nickname", {{"nickname", "  "}, {"content", "x"}}, 200, "ok"},
      {"no content", {{"nickname", "甲"}}, 400, "参数错误"},
      {"content too long",
       {{"nickname", "甲"}, {"content", std::string(2001, 'a')}},
       400,
       "参数错误"},
      {"content at the limit",
       {{"nickname", "甲"}, {"content", std::string(2000, 'a')}},
       200,
       "ok"},
      {"nickname too long (characters)",
       {{"nickname",
         [] {
           // Builds 51 copies of a three-byte UTF-8 character: 51 characters and 153 bytes, one
           // character past the limit this case expects.
           std::string s;
           for (int i = 0; i < 51; ++i) s += "长";
           return s;
         }()},
        {"content", "x"}},
       400,
       "参数错误"},
      {"email too long",
       {{"nickname", "甲"}, {"content", "x"}, {"email", std::string(121, 'e')}},
       400,
       "参数错误"},
      {"website too long",
       {{"nickname", "甲"},
        {"content", "x"},
        {"website", "https://a.example/" + std::string(190, 'w')}},
       400,
       "参数错误"},
      {"parent id of the wrong kind",
       {{"nickname", "甲"}, {"content", "x"}, {"parent_id", "7"}},
       400,
       "参数错误"},
      {"geetest of the wrong kind",
       {{"nickname", "甲"}, {"content", "x"}, {"geetest", "x"}},
       400,
       "参数错误"},
  };
  for (const auto& c : cases) {
    // The row count before each case lets the check below tell whether this single submission was
    // stored.
    auto before = Count("SELECT COUNT(*) FROM comments");
    auto r = Comment("p", c.body);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    EXPECT_EQ(Msg(r), c.message) << c.name;
    // A comment is stored exactly when the response is 200. A refused case must leave the table as
    // it was, whatever its message.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM comments"), before + (c.status == 200 ? 1 : 0)) << c.name;
  }
  // Bodies that are not JSON objects.
  for (std::string body : {"", "nickname=a&content=b", "[1]", "{\"content\":", "null"}) {
    // The empty body, form encoding, an array, truncated JSON and a JSON null all get the same
    // parameter-error message.
    auto r = Do("POST", "/api/v1/posts/p/comments", body, kJSON);
    EXPECT_EQ(r.status, 400) << body;
    EXPECT_EQ(Msg(r), "参数错误") << body;
  }
}

TEST_P(Voice, PostMustBeVisibleAndOpen) {
  // "closed" is published but refuses comments; "draft" exists but is not published.
  AddPost("closed", false);
  AddPost("draft", true, "draft");
  json::object b{{"nickname", "甲"}, {"content", "x"}};
  auto r = Comment("closed", b);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(Msg(r), "该文章已关闭评论");
  // A draft, an unknown slug and a percent-encoded unknown slug all look missing to visitors, both
  // when posting and when reading the thread.
  for (std::string slug : {"draft", "missing", "%E4%B8%8D%E5%AD%98%E5%9C%A8"}) {
    r = Comment(slug, b);
    EXPECT_EQ(r.status, 404) << slug;
    EXPECT_EQ(Msg(r), "资源不存在");
    EXPECT_EQ(Do("GET", "/api/v1/posts/" + slug + "/comments").status, 404) << slug;
  }
  // None of the refused submissions above may have left a row.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM comments"), 0);
  // Comments closed does not hide the thread.
  EXPECT_EQ(Thread("closed").size(), 0u);
}

TEST_P(Voice, WebsiteKeepsOnlyWebAddresses) {
  uint64_t post = AddPost("p");
  struct Case {
    std::string in, stored;
  };
  // Each case pairs a submitted website with the value expected in the admin listing. Anything
  // other than an http or https address with a host is stored as an empty string, including
  // scheme-relative and bare host forms. Surrounding spaces are trimmed, and the case of the
  // scheme and host, the port, query, fragment, user info and a bracketed IPv6 host are all kept
  // as written.
  for (const auto& c : std::vector<Case>{
           {"javascript:alert(1)", ""},
           {"JaVaScRiPt://example.com/%0aalert(1)", ""},
           {"example.com", ""},
           {"//example.com", ""},
           {"ftp://example.com", ""},
           {"https://", ""},
           {"http://exa mple.com/", ""},
           {"  https://blog.example/关于  ", "https://blog.example/关于"},
           {"HTTP://Example.COM:8080/x?y#z", "HTTP://Example.COM:8080/x?y#z"},
           {"https://user@[::1]:8443/", "https://user@[::1]:8443/"},
       }) {
    auto r = Comment("p", {{"nickname", "甲"}, {"content", "x"}, {"website", c.in}});
    ASSERT_EQ(r.status, 200) << r.body;
    // Reads the newest id right after the accepted submission; it is used to find that comment in
    // the admin listing.
    auto id = static_cast<uint64_t>(Count("SELECT MAX(id) FROM comments"));
    EXPECT_EQ(AdminComment(post, id).at("website"), c.stored.c_str()) << c.in;
  }
}

TEST_P(Voice, TextIsStoredAsWrittenAndNeverLeaksPrivateFields) {
  uint64_t post = AddPost("p");
  // Turns review off so the comment is approved at once and appears in the public thread.
  SetSetting("comment_need_review", "false");
  const std::string text = "<script>alert('x')</script> & **粗体** \n第二行";
  auto r = Comment("p", {{"nickname", "<b>甲</b>"}, {"email", "a@b.c"}, {"content", text}},
                   "User-Agent: Agent/1.0\r\n");
  ASSERT_EQ(r.status, 200) << r.body;
  auto thread = Thread("p");
  ASSERT_EQ(thread.size(), 1u);
  // Content and nickname come back byte for byte, markup included. Escaping is therefore left to
  // whatever renders the response.
  EXPECT_EQ(thread[0].at("content"), text.c_str());
  EXPECT_EQ(thread[0].at("nickname"), "<b>甲</b>");
  std::string raw = Do("GET", "/api/v1/posts/p/comments").body;
  std::string admin = Do("GET", "/api/v1/admin/comments", "", AuthHeader()).body;
  // The check covers both the public thread and the full admin listing. It searches for the secret
  // values, the test client address and the key names, so even an empty "email" field would fail
  // it.
  for (const std::string& body : {raw, admin})
    for (std::string secret : {"a@b.c", "127.0.0.1", "Agent/1.0", "ip_hash", "email"})
      EXPECT_EQ(body.find(secret), std::string::npos) << secret;
  // The private fields are still recorded in the row itself: address, its hash, user agent and
  // email.
  auto row = DB().QueryRow("SELECT ip, ip_hash, user_agent, email FROM comments");
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((**row)[0].Text(), "127.0.0.1");
  // SHA-256 of "127.0.0.1".
  EXPECT_EQ((**row)[1].Text(), "12ca17b49af2289436f303e0166030a21e525d266e209267433801a8fd4071a0");
  EXPECT_EQ((**row)[2].Text(), "Agent/1.0");
  EXPECT_EQ((**row)[3].Text(), "a@b.c");
  (void)post;
}

TEST_P(Voice, ReviewSwitchIsReadOnEveryRequest) {
  uint64_t post = AddPost("p");
  json::object b{{"nickname", "甲"}, {"content", "x"}};
  // Each call submits a fresh comment and returns the status the server assigned to it.
  auto status = [&] {
    return std::string(J(Comment("p", b).body).at("data").at("status").as_string());
  };
  // The counter moves only when a comment is approved: after the first call it is 0, after the
  // second it is 1, after the third (a quoted "yes") it is 2, and it stays at 2 for the two
  // pending ones that follow.
  EXPECT_EQ(status(), "pending") << "seeded default: review";
  EXPECT_EQ(CommentCount(post), 0);
  SetSetting("comment_need_review", "false");
  EXPECT_EQ(status(), "approved");
  EXPECT_EQ(CommentCount(post), 1);
  SetSetting("comment_need_review", "\"yes\"");
  EXPECT_EQ(status(), "approved") << "only `true` means review";
  SetSetting("comment_need_review", "true");
  EXPECT_EQ(status(), "pending");
  // Removing the row rather than changing it shows that the setting is read from the table on
  // every request, not cached.
  ASSERT_TRUE(DB().Exec("DELETE FROM settings WHERE setting_key = 'comment_need_review'"));
  EXPECT_EQ(status(), "pending") << "a missing row means review";
  EXPECT_EQ(CommentCount(post), 2);
  EXPECT_EQ(CommentCount(post), Approved(post));
}

TEST_P(Voice, TheAdministratorCommentsAsTheBlogger) {
  uint64_t post = AddPost("p");
  // No nickname, a filled trap and a fast submission: none of it applies.
  auto r =
      Comment("p", {{"content", "站长回复"}, {"honeypot", "x"}, {"elapsed_ms", 10}}, AuthHeader());
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(J(r.body).at("data").at("status"), "approved");
  EXPECT_EQ(CommentCount(post), 1);
  auto thread = Thread("p");
  ASSERT_EQ(thread.size(), 1u);
  // The server supplies the displayed nickname for the administrator, since none was sent.
  EXPECT_EQ(thread[0].at("nickname"), "博主");
  EXPECT_EQ(thread[0].at("is_admin"), true);
  // An invalid token is a visitor's request.
  r = Comment("p", {{"content", "x"}}, "Authorization: Bearer nonsense\r\n");
  EXPECT_EQ(Msg(r), "请填写昵称");
}

// Review stays off except around the single "P" comment, so every other comment here is approved
// and appears in the thread.
TEST_P(Voice, ThreadsNestUnderParentsAndFallBackToTheTop) {
  uint64_t post = AddPost("p");
  AddPost("other");
  SetSetting("comment_need_review", "false");
  uint64_t a = VisitorComment("p", "A");
  uint64_t b = VisitorComment("p", "B", a);
  uint64_t c = VisitorComment("p", "C", b);  // a reply to a reply
  uint64_t foreign = VisitorComment("other", "F");
  // "D" names a parent from another post and "E" names an id that does not exist; both are stored
  // as top-level comments.
  uint64_t d = VisitorComment("p", "D", foreign);    // parent on another post
  uint64_t e = VisitorComment("p", "E", 987654321);  // no such parent
  SetSetting("comment_need_review", "true");
  uint64_t pending = VisitorComment("p", "P");
  SetSetting("comment_need_review", "false");
  // "F2" is approved, but its parent is still pending.
  uint64_t f = VisitorComment("p", "F2", pending);  // its parent waits

  // A reply to a reply keeps its direct parent but carries the top comment as its root, with the
  // nickname of the comment it answers. A top-level comment is its own root.
  auto ac = AdminComment(post, c);
  EXPECT_EQ(ac.at("parent_id").to_number<uint64_t>(), b);
  EXPECT_EQ(ac.at("root_id").to_number<uint64_t>(), a);
  EXPECT_EQ(ac.at("reply_to_nickname"), "B");
  EXPECT_EQ(AdminComment(post, a).at("root_id").to_number<uint64_t>(), a);
  EXPECT_TRUE(AdminComment(post, d).at("parent_id").is_null());
  EXPECT_EQ(AdminComment(post, d).at("root_id").to_number<uint64_t>(), d);
  EXPECT_TRUE(AdminComment(post, e).at("parent_id").is_null());
  // The admin view keeps the link to the pending parent, while the public thread below shows "F2"
  // at the top level, because its parent is not visible.
  EXPECT_EQ(AdminComment(post, f).at("parent_id").to_number<uint64_t>(), pending);

  auto thread = Thread("p");
  std::vector<uint64_t> top;
  for (const auto& n : thread) top.push_back(n.at("id").to_number<uint64_t>());
  // Top-level order is a, d, e, f, the order of creation. "C" sits inside "B", which sits inside
  // "A", so nesting follows the parent chain rather than being flattened to one level.
  EXPECT_EQ(top, (std::vector<uint64_t>{a, d, e, f}));
  const auto& na = thread[0].as_object();
  ASSERT_EQ(na.at("replies").as_array().size(), 1u);
  const auto& nb = na.at("replies").as_array()[0].as_object();
  EXPECT_EQ(nb.at("id").to_number<uint64_t>(), b);
  ASSERT_EQ(nb.at("replies").as_array().size(), 1u);
  EXPECT_EQ(nb.at("replies").as_array()[0].at("id").to_number<uint64_t>(), c);
  EXPECT_EQ(nb.at("replies").as_array()[0].at("reply_to_nickname"), "B");
  EXPECT_FALSE(thread[1].as_object().contains("replies")) << "empty replies are left out";
  // Node members, in order.
  std::vector<std::string> keys;
  // The object is iterated in its stored order, so this checks the exact order of keys in a public
  // thread node.
  for (const auto& kv : na) keys.emplace_back(kv.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "nickname", "website", "content", "is_admin",
                                            "reply_to_nickname", "created_at", "replies"}));
  EXPECT_EQ(CommentCount(post), Approved(post));

  AddPost("empty");
  auto r = Do("GET", "/api/v1/posts/empty/comments");
  // A post with no comments yields an empty array, not null or a missing field.
  EXPECT_EQ(J(r.body).at("data"), json::array());
}

TEST_P(Voice, ModerationMovesTheCounter) {
  uint64_t post = AddPost("p");
  // Review is on by default, so both start pending and the counter is 0.
  uint64_t a = VisitorComment("p", "A");  // pending (review on)
  uint64_t b = VisitorComment("p", "B");
  EXPECT_EQ(CommentCount(post), 0);
  // An unknown id in the batch is ignored without error. Only the two real comments move to
  // approved, and the counter becomes 2.
  EXPECT_EQ(SetStatus({a, b, 999999}, "approved").status, 200);
  EXPECT_EQ(CommentCount(post), 2);
  EXPECT_EQ(SetStatus({a}, "approved").status, 200) << "again: no change";
  EXPECT_EQ(CommentCount(post), 2);
  // Leaving approved lowers the counter (2 to 1). Moving between two non-approved states (spam to
  // rejected) leaves it at 1.
  EXPECT_EQ(SetStatus({a}, "spam").status, 200);
  EXPECT_EQ(CommentCount(post), 1);
  EXPECT_EQ(SetStatus({a}, "rejected").status, 200);
  EXPECT_EQ(CommentCount(post), 1);
  // An empty id list is accepted as a no-op.
  EXPECT_EQ(SetStatus({}, "approved").status, 200);

  auto del = [&](uint64_t id) {
    return Do("DELETE", "/api/v1/admin/comments/" + std::to_string(id), "", AuthHeader());
  };
  // Deleting the last approved comment brings the counter from 1 to 0. A second delete of the same
  // id still answers 200.
  EXPECT_EQ(del(b).status, 200);
  EXPECT_EQ(CommentCount(post), 0);
  EXPECT_EQ(del(b).status, 200) << "deleting again changes nothing";
  EXPECT_EQ(CommentCount(post), 0);
  EXPECT_EQ(SetStatus({b}, "pending").status, 200) << "a deleted comment no longer counts";
  EXPECT_EQ(CommentCount(post), 0);
  // An unknown id, id 0 and a non-numeric id all give 404.
  auto r = del(424242);
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(Msg(r), "资源不存在");
  EXPECT_EQ(del(0).status, 404);
  EXPECT_EQ(Do("DELETE", "/api/v1/admin/comments/abc", "", AuthHeader()).status, 404);

  // The counter never goes below 0, whatever it was left at.
  EXPECT_EQ(SetStatus({a}, "approved").status, 200);
  // Forces the counter to 0 while "a" is approved, so the spam change below would take it to -1 if
  // it were not held at 0.
  ASSERT_TRUE(DB().Exec("UPDATE posts SET comment_count = 0 WHERE id = ?", {post}));
  EXPECT_EQ(SetStatus({a}, "spam").status, 200);
  EXPECT_EQ(CommentCount(post), 0);

  // Bodies the status change refuses.
  for (std::string body : {R"({"status":"approved"})", R"({"ids":[1]})",
                           R"({"ids":[1],"status":""})", R"({"ids":"1","status":"approved"})",
                           "not json", R"({"ids":[1],"status":"approvedapprovedapproved"})"}) {
    r = Do("PATCH", "/api/v1/admin/comments/status", body, AuthHeader() + kJSON);
    EXPECT_EQ(r.status, 400) << body;
    EXPECT_EQ(Msg(r), "参数错误") << body;
  }
  // The same valid body without credentials is refused with 401.
  EXPECT_EQ(
      Do("PATCH", "/api/v1/admin/comments/status", R"({"ids":[1],"status":"approved"})", kJSON)
          .status,
      401);
}

TEST_P(Voice, AdministratorAnswersAComment) {
  // The post is created with comments closed; the next steps briefly open it so that two visitor
  // comments can be added.
  uint64_t post = AddPost("p", false);  // closed comments do not stop the owner
  AddPost("open");
  ASSERT_TRUE(DB().Exec("UPDATE posts SET allow_comment = 1 WHERE id = ?", {post}));
  uint64_t a = VisitorComment("p", "A");
  uint64_t b = VisitorComment("p", "B", a);
  // Comments are closed again before the reply, so the administrator's reply is accepted even on a
  // closed post.
  ASSERT_TRUE(DB().Exec("UPDATE posts SET allow_comment = 0 WHERE id = ?", {post}));
  auto r = Do("POST", "/api/v1/admin/comments/" + std::to_string(b) + "/reply",
              R"({"content":"谢谢"})", AuthHeader() + kJSON);
  ASSERT_EQ(r.status, 200) << r.body;
  // The reply goes to "B", so its parent is B, its root is A and it names B as the comment it
  // answers.
  auto c = J(r.body).at("data").as_object();
  EXPECT_EQ(c.at("nickname"), "博主");
  EXPECT_EQ(c.at("status"), "approved");
  EXPECT_EQ(c.at("is_admin"), true);
  EXPECT_EQ(c.at("parent_id").to_number<uint64_t>(), b);
  EXPECT_EQ(c.at("root_id").to_number<uint64_t>(), a);
  EXPECT_EQ(c.at("reply_to_nickname"), "B");
  EXPECT_EQ(c.at("post_id").to_number<uint64_t>(), post);
  std::vector<std::string> keys;
  for (const auto& kv : c) keys.emplace_back(kv.key());
  // This checks the exact key order of the admin comment object, which differs from the public
  // thread node: it adds post and parent fields, status and updated_at.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "post_id", "parent_id", "root_id",
                                            "reply_to_nickname", "nickname", "website", "content",
                                            "status", "is_admin", "created_at", "updated_at"}));
  // The visitor comments are still pending under default review, so only the administrator's reply
  // is counted: 1.
  EXPECT_EQ(CommentCount(post), 1);
  EXPECT_EQ(CommentCount(post), Approved(post));

  // An empty object, empty content, a non-JSON body and content one character over 2000 all get
  // the same empty-content message.
  for (std::string body :
       std::vector<std::string>{R"({})", R"({"content":""})", "nope",
                                "{\"content\":\"" + std::string(2001, 'x') + "\"}"}) {
    r = Do("POST", "/api/v1/admin/comments/" + std::to_string(a) + "/reply", body,
           AuthHeader() + kJSON);
    EXPECT_EQ(r.status, 400) << body;
    EXPECT_EQ(Msg(r), "内容不能为空") << body;
  }
  // Replying to an unknown comment gives 404 and leaves the counter at 1.
  r = Do("POST", "/api/v1/admin/comments/777777/reply", R"({"content":"x"})", AuthHeader() + kJSON);
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(CommentCount(post), 1);
}

TEST_P(Voice, AdminListFiltersAndPages) {
  uint64_t p1 = AddPost("p1");
  uint64_t p2 = AddPost("p2");
  // Three pending comments on p1, then one on p2 that is approved below, giving four comments in
  // total.
  for (int i = 0; i < 3; ++i) VisitorComment("p1", "A" + std::to_string(i));
  uint64_t last = VisitorComment("p2", "B");
  ASSERT_EQ(SetStatus({last}, "approved").status, 200);
  auto list = [&](const std::string& q) {
    auto r = Do("GET", "/api/v1/admin/comments" + q, "", AuthHeader());
    EXPECT_EQ(r.status, 200) << r.body;
    return J(r.body).at("data");
  };
  auto all = list("");
  EXPECT_EQ(all.at("pagination").at("total"), 4);
  EXPECT_EQ(all.at("items").at(0).at("id").to_number<uint64_t>(), last) << "newest first";
  EXPECT_EQ(list("?post_id=" + std::to_string(p1)).at("pagination").at("total"), 3);
  EXPECT_EQ(
      list("?post_id=" + std::to_string(p2) + "&status=approved").at("pagination").at("total"), 1);
  EXPECT_EQ(list("?status=pending").at("pagination").at("total"), 3);
  // A post_id that does not parse is dropped, not treated as a failure, so all four comments are
  // counted.
  EXPECT_EQ(list("?post_id=x").at("pagination").at("total"), 4) << "unparsable means no filter";
  // Four comments with three per page: page 2 holds 1 item, and total_pages is 2.
  auto paged = list("?page=2&page_size=3");
  EXPECT_EQ(paged.at("items").as_array().size(), 1u);
  EXPECT_EQ(paged.at("pagination").at("total_pages"), 2);
  // Overlarge, maximal and negative page values and an oversized page size all still answer 200
  // with the full total.
  for (std::string q : {"?page=99999999999999999999", "?page=9223372036854775807&page_size=50",
                        "?page=-1&page_size=-1", "?page_size=100000"}) {
    auto d = list(q);
    EXPECT_EQ(d.at("pagination").at("total"), 4) << q;
  }
}

TEST_P(Voice, LikesCountOncePerVisitor) {
  uint64_t post = AddPost("p");
  AddPost("draft", true, "draft");
  auto like = [&](const std::string& headers) {
    auto r = Do("POST", "/api/v1/posts/p/like", "", headers);
    EXPECT_EQ(r.status, 200) << r.body;
    return J(r.body).at("data").as_object();
  };
  // The first like from a client counts (count 1). Repeating it with the same address and agent
  // reports liked false and leaves the count unchanged.
  auto first = like("User-Agent: A\r\n");
  EXPECT_EQ(first.at("liked"), true);
  EXPECT_EQ(first.at("count"), 1);
  auto again = like("User-Agent: A\r\n");
  EXPECT_EQ(again.at("liked"), false);
  EXPECT_EQ(again.at("count"), 1);
  // Same address, another browser.
  EXPECT_EQ(like("User-Agent: B\r\n").at("liked"), true);
  // A browser with its own id is known by it, whatever its agent says.
  EXPECT_EQ(like("User-Agent: A\r\nCookie: visitor_id=v-1\r\n").at("liked"), true);
  EXPECT_EQ(like("User-Agent: C\r\nCookie: visitor_id=v-1\r\n").at("liked"), false);
  auto cleared = like("User-Agent: A\r\nCookie: visitor_id=v-2\r\n");
  EXPECT_EQ(cleared.at("liked"), true);
  EXPECT_EQ(cleared.at("count"), 4);
  // The cached like count and the number of like rows must agree at 4.
  EXPECT_EQ(Count("SELECT like_count FROM posts WHERE id = ?", {post}), 4);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM post_likes WHERE post_id = ?", {post}), 4);

  for (std::string slug : {"draft", "missing"}) {
    auto r = Do("POST", "/api/v1/posts/" + slug + "/like");
    EXPECT_EQ(r.status, 404) << slug;
    EXPECT_EQ(Msg(r), "资源不存在");
  }
  // Soft-deletes the post by setting deleted_at.
  ASSERT_TRUE(DB().Exec("UPDATE posts SET deleted_at = created_at WHERE id = ?", {post}));
  // Likes on the deleted post get 404 and add no row; there are still four.
  EXPECT_EQ(Do("POST", "/api/v1/posts/p/like", "", "User-Agent: Z\r\n").status, 404);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM post_likes"), 4);
}

// ---- guestbook --------------------------------------------------------------------

TEST_P(Voice, GuestbookShowsAtOnceUnlessReviewIsOn) {
  // Three helpers: submit an entry, with optional extra headers; read the public listing; read the
  // admin listing with a query string.
  auto sign = [&](const json::object& b, const std::string& headers = "") {
    return Do("POST", "/api/v1/guestbook", json::serialize(b), kJSON + headers);
  };
  auto pub = [&] { return J(Do("GET", "/api/v1/guestbook").body).at("data"); };
  auto admin = [&](const std::string& q) {
    return J(Do("GET", "/api/v1/admin/guestbook" + q, "", AuthHeader()).body).at("data");
  };
  // Review is off by default, so this entry is shown at once. The ftp website is stored empty,
  // which is the same rule as for comment websites.
  auto r = sign({{"nickname", "甲"}, {"content", "第一条"}, {"website", "ftp://files.example"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(J(r.body).at("data"), (json::object{{"status", "ok"}}));
  ASSERT_EQ(pub().at("items").as_array().size(), 1u) << "seeded default: shown at once";
  EXPECT_EQ(pub().at("items").at(0).at("website"), "") << "ftp is not a web address";

  SetSetting("guestbook_need_review", "true");
  r = sign({{"nickname", "乙"}, {"content", "第二条"}, {"website", " https://b.example "}});
  // With review on, the answer is the same as for a shown entry, so the submitter cannot tell that
  // the entry waits.
  EXPECT_EQ(J(r.body).at("data").at("status"), "ok") << "the answer does not tell";
  EXPECT_EQ(pub().at("items").as_array().size(), 1u);
  EXPECT_EQ(admin("").at("items").as_array().size(), 1u) << "without all: approved only";
  auto all = admin("?all=1");
  ASSERT_EQ(all.at("items").as_array().size(), 2u);
  EXPECT_EQ(all.at("items").at(0).at("content"), "第二条") << "newest first";
  EXPECT_EQ(all.at("items").at(0).at("status"), "pending");
  EXPECT_EQ(all.at("items").at(0).at("website"), "https://b.example");
  // The admin list is newest first, so index 0 is the second entry and index 1 is the first.
  uint64_t second = all.at("items").at(0).at("id").to_number<uint64_t>();
  uint64_t first = all.at("items").at(1).at("id").to_number<uint64_t>();

  // The administrator writes as the blogger and is shown at once.
  r = sign({{"content", "站长"}}, AuthHeader());
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(pub().at("items").at(0).at("nickname"), "博主");
  EXPECT_EQ(pub().at("items").at(0).at("is_admin"), true);
  // The trap applies to everyone.
  r = sign({{"content", "x"}, {"honeypot", "1"}}, AuthHeader());
  EXPECT_EQ(Msg(r), "提交校验未通过");

  auto status = [&](uint64_t id, const std::string& body) {
    return Do("PATCH", "/api/v1/admin/guestbook/" + std::to_string(id) + "/status", body,
              AuthHeader() + kJSON);
  };
  // Approving the second entry makes three public entries: the first, the second and the
  // administrator's. Setting the first back to pending drops the total to 2, and approving it
  // again returns it to 3.
  EXPECT_EQ(status(second, R"({"status":"approved"})").status, 200);
  EXPECT_EQ(pub().at("pagination").at("total"), 3);
  EXPECT_EQ(status(first, R"({"status":"pending"})").status, 200);
  EXPECT_EQ(pub().at("pagination").at("total"), 2);
  EXPECT_EQ(status(first, R"({"status":"approved"})").status, 200);
  EXPECT_EQ(pub().at("pagination").at("total"), 3);
  // Changing the status of an unknown id answers 200. A missing status and an overlong one get the
  // parameter-error message.
  EXPECT_EQ(status(999999, R"({"status":"approved"})").status, 200) << "no row is no error";
  EXPECT_EQ(Msg(status(first, "{}")), "参数错误");
  EXPECT_EQ(Msg(status(first, R"({"status":"pendingpendingpendingpending"})")), "参数错误");

  EXPECT_EQ(
      Do("DELETE", "/api/v1/admin/guestbook/" + std::to_string(first), "", AuthHeader()).status,
      200);
  // Deleting an unknown id also answers 200. After the real delete, two entries remain in both the
  // public and the admin listings.
  EXPECT_EQ(Do("DELETE", "/api/v1/admin/guestbook/31337", "", AuthHeader()).status, 200);
  EXPECT_EQ(pub().at("pagination").at("total"), 2);
  EXPECT_EQ(admin("?all=1").at("pagination").at("total"), 2) << "deleted: gone from both";
  auto row = DB().QueryRow("SELECT ip_hash FROM guestbook_entries WHERE id = ?", {second});
  ASSERT_TRUE(row && *row);
  // The stored guestbook hash is 64 characters, the same length as the comment address hash above,
  // and the hash key never appears in the public listing.
  EXPECT_EQ((**row)[0].Text().size(), 64u);
  EXPECT_EQ(Do("GET", "/api/v1/guestbook").body.find("ip_hash"), std::string::npos);
}

TEST_P(Voice, GuestbookRefusesBadInput) {
  struct Case {
    json::object body;
    std::string message;
  };
  // Every case expects 400. Missing, empty or overlong content, an overlong nickname and an
  // overlong website give the parameter error. A missing nickname and a filled trap each have
  // their own message.
  for (const auto& c : std::vector<Case>{
           {{{"nickname", "甲"}}, "参数错误"},
           {{{"nickname", "甲"}, {"content", ""}}, "参数错误"},
           {{{"nickname", "甲"}, {"content", std::string(2001, 'x')}}, "参数错误"},
           {{{"nickname", std::string(51, 'n')}, {"content", "x"}}, "参数错误"},
           {{{"nickname", "甲"}, {"content", "x"}, {"website", std::string(201, 'w')}}, "参数错误"},
           {{{"content", "x"}}, "请填写昵称"},
           {{{"nickname", "甲"}, {"content", "x"}, {"honeypot", "y"}}, "提交校验未通过"},
       }) {
    auto r = Do("POST", "/api/v1/guestbook", json::serialize(c.body), kJSON);
    EXPECT_EQ(r.status, 400) << json::serialize(c.body);
    EXPECT_EQ(Msg(r), c.message) << json::serialize(c.body);
  }
  EXPECT_EQ(Msg(Do("POST", "/api/v1/guestbook", "content=x", kJSON)), "参数错误");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM guestbook_entries"), 0);
  // There are no entries, so each of these paging values, including zero, overflowing and negative
  // ones, must still answer 200 with an empty items array.
  for (std::string q : {"?page=0&page_size=0", "?page=99999999999999999999&page_size=50",
                        "?page=9223372036854775807", "?page_size=-3"}) {
    auto r = Do("GET", "/api/v1/guestbook" + q);
    EXPECT_EQ(r.status, 200) << q << r.body;
    EXPECT_EQ(J(r.body).at("data").at("items"), json::array()) << q;
  }
}

// ---- friend links -------------------------------------------------------------------

TEST_P(Voice, FriendApplicationsBecomeLinks) {
  auto apply = [&](const json::object& b) {
    return Do("POST", "/api/v1/friends/apply", json::serialize(b), kJSON);
  };
  // The url has spaces around it and is stored trimmed. The script avatar is stored empty, and the
  // sort order sent by the applicant does not reach the link, which later shows 0.
  auto r = apply({{"name", "甲的博客"},
                  {"url", "  https://a.example/  "},
                  {"avatar", "javascript:alert(1)"},
                  {"description", "写代码"},
                  {"sort_order", -9}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(J(r.body).at("data"), (json::object{{"status", "submitted"}}));
  // Any url that is not an http or https address gets one message. A missing name or url, and any
  // field past its length limit, get the other message.
  for (const auto& [body, message] : std::vector<std::pair<json::object, std::string>>{
           {{{"name", "x"}, {"url", "javascript:alert(1)"}}, "站点名称和链接必填"},
           {{{"name", "x"}, {"url", "a.example"}}, "站点名称和链接必填"},
           {{{"name", "x"}, {"url", "   "}}, "站点名称和链接必填"},
           {{{"url", "https://a.example"}}, "请填写站点名称和链接"},
           {{{"name", "x"}}, "请填写站点名称和链接"},
           {{{"name", std::string(81, 'n')}, {"url", "https://a.example"}}, "请填写站点名称和链接"},
           {{{"name", "x"}, {"url", "https://a.example/" + std::string(290, 'u')}},
            "请填写站点名称和链接"},
           {{{"name", "x"}, {"url", "https://a.example"}, {"avatar", std::string(501, 'a')}},
            "请填写站点名称和链接"},
       }) {
    r = apply(body);
    EXPECT_EQ(r.status, 400) << json::serialize(body);
    EXPECT_EQ(Msg(r), message) << json::serialize(body);
  }
  // A non-JSON body gets the missing-field message, not a parameter error. Only the first
  // application was stored.
  EXPECT_EQ(Msg(Do("POST", "/api/v1/friends/apply", "name=x", kJSON)), "请填写站点名称和链接");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM friend_applications"), 1);

  r = apply({{"name", "乙"}, {"url", "http://b.example"}});
  auto apps =
      J(Do("GET", "/api/v1/admin/friend-apps?status=pending", "", AuthHeader()).body).at("data");
  ASSERT_EQ(apps.at("items").as_array().size(), 2u);
  EXPECT_EQ(apps.at("items").at(0).at("name"), "乙") << "newest first";
  const auto& a = apps.at("items").at(1).as_object();
  // The older application is at index 1.
  EXPECT_EQ(a.at("url"), "https://a.example/");
  EXPECT_EQ(a.at("avatar"), "");
  EXPECT_EQ(a.at("status"), "pending");
  EXPECT_FALSE(a.contains("ip_hash"));
  uint64_t id = a.at("id").to_number<uint64_t>();
  uint64_t other = apps.at("items").at(0).at("id").to_number<uint64_t>();

  auto post = [&](const std::string& path) {
    return Do("POST", "/api/v1/admin/friend-apps/" + path, "", AuthHeader());
  };
  // Approving the same application twice answers 200 both times, and each approval adds a link.
  EXPECT_EQ(post(std::to_string(id) + "/approve").status, 200);
  EXPECT_EQ(post(std::to_string(id) + "/approve").status, 200);
  // Approving an unknown id gives 404, but rejecting an unknown id answers 200.
  r = post("4040404/approve");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(Msg(r), "资源不存在");
  EXPECT_EQ(post(std::to_string(other) + "/reject").status, 200);
  EXPECT_EQ(post("4040404/reject").status, 200);
  auto links = J(Do("GET", "/api/v1/friends").body).at("data").as_array();
  // The two links are the double approval of the same application. The rejected one made no link,
  // so both links carry the same name.
  ASSERT_EQ(links.size(), 2u) << "approving twice makes two links";
  EXPECT_EQ(links[0].at("url"), "https://a.example/");
  EXPECT_EQ(links[0].at("sort_order"), 0);
  EXPECT_EQ(links[0].at("name"), links[1].at("name"));
  EXPECT_EQ(J(Do("GET", "/api/v1/admin/friend-apps?status=rejected", "", AuthHeader()).body)
                .at("data")
                .at("pagination")
                .at("total"),
            1);
  EXPECT_EQ(J(Do("GET", "/api/v1/admin/friend-apps?status=approved", "", AuthHeader()).body)
                .at("data")
                .at("items")
                .at(0)
                .at("id")
                .to_number<uint64_t>(),
            id);
  // Deleting an application twice answers 200 both times. Only the rejected application remains.
  EXPECT_EQ(
      Do("DELETE", "/api/v1/admin/friend-apps/" + std::to_string(id), "", AuthHeader()).status,
      200);
  EXPECT_EQ(
      Do("DELETE", "/api/v1/admin/friend-apps/" + std::to_string(id), "", AuthHeader()).status,
      200);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM friend_applications"), 1);
  // Paging values that overflow, are negative or are oversized still answer 200 on the admin
  // application list.
  for (std::string q : {"?page=99999999999999999999", "?page=-5&page_size=0", "?page_size=500"}) {
    r = Do("GET", "/api/v1/admin/friend-apps" + q, "", AuthHeader());
    EXPECT_EQ(r.status, 200) << q;
  }
}

TEST_P(Voice, AdministratorKeepsTheLinks) {
  auto auth = AuthHeader() + kJSON;
  auto create = [&](const json::object& b) {
    return Do("POST", "/api/v1/admin/friends", json::serialize(b), auth);
  };
  // Admin creation answers 201 and returns the new link, including its id.
  auto r = create({{"name", "后"}, {"url", "https://z.example"}, {"sort_order", 5}});
  ASSERT_EQ(r.status, 201) << r.body;
  uint64_t later = J(r.body).at("data").at("id").to_number<uint64_t>();
  r = create({{"name", "前"},
              {"url", "https://a.example"},
              {"sort_order", -3},
              {"avatar", "/uploads/2026/12/a.png"},
              {"description", "说明"}});
  ASSERT_EQ(r.status, 201) << r.body;
  auto made = J(r.body).at("data").as_object();
  uint64_t first = made.at("id").to_number<uint64_t>();
  EXPECT_EQ(made.at("avatar"), "/uploads/2026/12/a.png");
  r = create({{"name", "中"}, {"url", "https://m.example"}});
  uint64_t mid = J(r.body).at("data").at("id").to_number<uint64_t>();
  r = create({{"name", "中二"}, {"url", "https://m2.example"}});
  uint64_t mid2 = J(r.body).at("data").at("id").to_number<uint64_t>();

  std::vector<uint64_t> order;
  auto listed = J(Do("GET", "/api/v1/friends").body);
  for (const auto& l : listed.at("data").as_array())
    order.push_back(l.at("id").to_number<uint64_t>());
  // Public order goes by sort order, then by creation among equal values: first (-3), then mid and
  // mid2 (both 0), then later (5).
  EXPECT_EQ(order, (std::vector<uint64_t>{first, mid, mid2, later}));

  // Refused on the way in.
  EXPECT_EQ(Msg(create({{"name", "x"}, {"url", "javascript:alert(1)"}})), "站点名称和链接必填");
  EXPECT_EQ(Msg(create({{"url", "https://x.example"}})), "参数错误");
  EXPECT_EQ(
      Msg(create(
          {{"name", "x"}, {"url", "https://x.example"}, {"description", std::string(301, 'd')}})),
      "参数错误");
  EXPECT_EQ(Msg(Do("POST", "/api/v1/admin/friends", "x", auth)), "参数错误");
  // A script avatar does not refuse the link; it is created with an empty avatar.
  EXPECT_EQ(create({{"name", "x"}, {"url", "https://x.example"}, {"avatar", "javascript:alert(1)"}})
                .status,
            201);
  EXPECT_EQ(
      J(Do("GET", "/api/v1/admin/friends", "", AuthHeader()).body).at("data").at(4).at("avatar"),
      "");

  auto update = [&](uint64_t id, const std::string& body) {
    return Do("PUT", "/api/v1/admin/friends/" + std::to_string(id), body, auth);
  };
  // An update replaces every field. Fields left out of the body, here the description and avatar,
  // come back empty, and the sort order -4 keeps this link first in the admin list.
  r = update(first, R"({"name":"前改","url":"https://a2.example","sort_order":-4})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(J(r.body).at("data").at("description"), "") << "a missing field is cleared";
  EXPECT_EQ(J(r.body).at("data").at("avatar"), "");
  r = update(999, R"({"name":"x","url":"https://x.example"})");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(Msg(r), "资源不存在");
  // Reads the first admin-listed link, which must still hold the last good update after each
  // refused one.
  auto unchanged = [&] {
    auto l = J(Do("GET", "/api/v1/admin/friends", "", AuthHeader()).body).at("data").at(0);
    EXPECT_EQ(l.at("name"), "前改");
    EXPECT_EQ(l.at("url"), "https://a2.example");
  };
  // A non-JSON body, an array and a wrongly typed name are refused with the parameter error and
  // change nothing.
  for (std::string body : {"not json", "[]", R"({"name":1})"}) {
    r = update(first, body);
    EXPECT_EQ(Msg(r), "参数错误") << body;
    unchanged();
  }
  // The raw string uses a custom delimiter; the url in it is refused and the link is left
  // unchanged.
  r = update(first, R"j({"name":"x","url":"javascript:alert(1)"})j");
  EXPECT_EQ(Msg(r), "站点名称和链接必填");
  unchanged();
  r = update(first, "{\"name\":\"" + std::string(81, 'n') + "\",\"url\":\"https://a.example\"}");
  EXPECT_EQ(Msg(r), "参数错误");
  unchanged();

  // A link stored before addresses were checked is never shown to visitors.
  ASSERT_TRUE(
      DB().Exec("UPDATE friend_links SET url = 'javascript:alert(1)', avatar = "
                "'javascript:x' WHERE id = ?",
                {mid}));
  ASSERT_TRUE(DB().Exec("UPDATE friend_links SET avatar = 'javascript:x' WHERE id = ?", {mid2}));
  // None of the script text reaches visitors. Of five links, the one whose url is now a script
  // address is left out, which gives four; the one with only a bad avatar is still listed.
  auto shown = Do("GET", "/api/v1/friends").body;
  EXPECT_EQ(shown.find("javascript"), std::string::npos);
  EXPECT_EQ(J(shown).at("data").as_array().size(), 4u);

  // Deleting twice answers 200 both times. The admin list then holds the four remaining links.
  EXPECT_EQ(Do("DELETE", "/api/v1/admin/friends/" + std::to_string(later), "", AuthHeader()).status,
            200);
  EXPECT_EQ(Do("DELETE", "/api/v1/admin/friends/" + std::to_string(later), "", AuthHeader()).status,
            200);
  EXPECT_EQ(
      J(Do("GET", "/api/v1/admin/friends", "", AuthHeader()).body).at("data").as_array().size(),
      4u);
}

// ---- the human check ------------------------------------------------------------------

TEST_P(Voice, GuardedActionsAskTheCaptchaWithTheirScope) {
  AddPost("p");
  struct Call {
    std::string scope, token, code;
    bool geetest = false;
  };
  // The hook may be called from the thread that serves requests, so recording goes through a
  // mutex.
  std::mutex mu;
  std::vector<Call> calls;
  // Replaces the captcha check with a fake that records each call's scope, token, code and whether
  // geetest data came with it. Only the code "right" passes.
  C().captcha_check = [&](std::string_view scope, const service::CaptchaAnswer& a) -> errs::Error {
    std::lock_guard lock(mu);
    calls.push_back({std::string(scope), a.token, a.code, a.geetest.has_value()});
    if (a.code != "right") return errs::BadRequest("验证码错误或已过期");
    return {};
  };
  auto post = [&](const std::string& path, const std::string& body, const std::string& h = "") {
    return Do("POST", path, body, kJSON + h);
  };
  auto r = post("/api/v1/posts/p/comments",
                R"({"nickname":"甲","content":"x","captcha_token":"t1","captcha_code":"wrong"})");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(Msg(r), "验证码错误或已过期");
  // The captcha passes here but the trap is filled, so this records a second call before being
  // refused.
  r = post(
      "/api/v1/posts/p/comments",
      R"({"nickname":"甲","content":"x","captcha_token":"t2","captcha_code":"right","honeypot":"x"})");
  EXPECT_EQ(Msg(r), "提交校验未通过") << "the trap comes after the captcha";
  // Geetest data without a code reaches the check and fails, since its code is not "right".
  r = post("/api/v1/guestbook", R"({"nickname":"甲","content":"x","geetest":{"lot_number":"1"}})");
  EXPECT_EQ(Msg(r), "验证码错误或已过期");
  r = post(
      "/api/v1/friends/apply",
      R"({"name":"甲","url":"https://a.example","captcha_token":"t3","captcha_code":"right"})");
  EXPECT_EQ(r.status, 200) << r.body;
  // Without a nickname the captcha is not asked; the administrator never is.
  r = post("/api/v1/posts/p/comments", R"({"content":"x"})");
  EXPECT_EQ(Msg(r), "请填写昵称");
  EXPECT_EQ(post("/api/v1/posts/p/comments", R"({"content":"x"})", AuthHeader()).status, 200);
  EXPECT_EQ(post("/api/v1/guestbook", R"({"content":"x"})", AuthHeader()).status, 200);

  std::lock_guard lock(mu);
  // There are four calls: two for comments, one for the guestbook with geetest data and one for
  // the friend application. They show that each guarded action passes its own scope.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].scope, "comment");
  EXPECT_EQ(calls[0].token, "t1");
  EXPECT_EQ(calls[1].scope, "comment");
  EXPECT_EQ(calls[2].scope, "guestbook");
  EXPECT_TRUE(calls[2].geetest);
  EXPECT_FALSE(calls[0].geetest);
  EXPECT_EQ(calls[3].scope, "friend");
  EXPECT_EQ(calls[3].code, "right");
  // Only the administrator's guestbook entry was stored.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM guestbook_entries"), 1);
  // Clears the hook so later requests no longer reach this fake, which captures local variables of
  // this test.
  C().captcha_check = nullptr;
}

// Instantiates every TEST_P of Voice with the parameter values this macro supplies.
FABLOR_BOTH_ENGINES(Voice);
