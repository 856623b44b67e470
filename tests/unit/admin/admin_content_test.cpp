/*
 * Calls each AdminContent handler directly through the content fixture's Invoke, covering posts,
 * categories, tags and series. It checks status, error code, message and stored rows on SQLite
 * and, when a DSN is set, on MySQL. SetUp builds the handler over the fixture's post and taxonomy
 * services. Do binds a member-function pointer into one call, and the brace lists passed to it
 * give, in order, body, path id, query and a flag for an unreadable body. ExpectFail and ExpectOK
 * pin the error envelope and the plain success payload, while Count and Reload read the database
 * back to prove refused calls wrote nothing.
 */
#include <gtest/gtest.h>

#include "admin_fixture.h"
#include "handler/admin_content.h"

namespace fablor::admintest {
namespace {

using namespace std::chrono_literals;
using A = handler::AdminContent;
// Post create and update report refused bodies with this message; the other body endpoints use
// kBadParam, as the last test pairs them.
constexpr const char* kPostInvalid = "参数校验失败";
constexpr const char* kBadParam = "参数错误";

// Used with multi-byte characters so that limits counted in characters and in bytes differ, e.g.
// repeat("字", 201) is 201 characters but 603 UTF-8 bytes.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

std::string str(const bj::value& v) { return std::string(v.as_string()); }

class AdminContentTest : public contenttest::ContentTest {
 protected:
  void SetUp() override {
    ContentTest::SetUp();
    // A skipped MySQL run or a failed base SetUp returns before the handler is built; gtest runs
    // no test body in either case, so admin is never used null.
    if (IsSkipped() || HasFatalFailure()) return;
    admin = std::make_unique<A>(*post_service, *taxonomy_service);
  }

  Answer Do(void (A::*m)(http::Context&), Call call = {}) {
    // The lambda captures m by reference, which holds because Invoke runs it before Do returns.
    return Invoke([&](http::Context& c) { (admin.get()->*m)(c); }, call);
  }

  static void ExpectFail(const Answer& a, int status, const std::string& message) {
    EXPECT_EQ(a.status, status) << a.raw;
    // The expected code follows the status: 400 gives 1000, 404 gives 3000, and anything else, 409
    // in these tests, gives 3001.
    EXPECT_EQ(a.code(), status == 400 ? 1000 : status == 404 ? 3000 : 3001) << a.raw;
    EXPECT_EQ(a.message(), message) << a.raw;
  }
  static void ExpectOK(const Answer& a) {
    EXPECT_EQ(a.status, 200) << a.raw;
    EXPECT_EQ(bj::serialize(a.data()), R"({"ok":true})") << a.raw;
  }

  int64_t Count(const std::string& table) {
    auto n = DB().QueryInt("SELECT COUNT(*) FROM " + table);
    EXPECT_TRUE(n);
    // A failed query yields -1, so the caller's equality check fails too instead of passing on a
    // default 0.
    return n ? *n : -1;
  }

  std::unique_ptr<A> admin;
};

TEST_P(AdminContentTest, CreatePostRefusesBadBodiesWithOneMessage) {
  model::Category cat = AddCategory("C", "c");
  model::Tag tag = AddTag("T", "t");
  const std::string cat_id = std::to_string(cat.ID), tag_id = std::to_string(tag.ID);
  struct Case {
    const char* what;
    std::string body;
    // When set, the handler is given a body it cannot read even though text is supplied.
    bool body_error = false;
  };
  // Covers wrong JSON shapes and types, negative and fractional numbers, times that are not RFC
  // 3339 or would land on another date, over-long fields, and references to missing rows,
  // including series id 18446744073709551615, the largest uint64.
  const Case cases[] = {
      {"empty title", R"({"title":""})"},
      {"missing title", R"({"slug":"x"})"},
      {"201 characters", R"({"title":")" + repeat("字", 201) + R"("})"},
      {"empty body", ""},
      {"not JSON", "title=x"},
      {"JSON null", "null"},
      {"array", R"([{"title":"x"}])"},
      {"title as number", R"({"title":5})"},
      {"tag_ids as text", R"({"title":"x","tag_ids":"1"})"},
      {"negative category", R"({"title":"x","category_id":-1})"},
      {"fractional order", R"({"title":"x","series_order":1.5})"},
      {"flag as text", R"({"title":"x","is_top":"true"})"},
      {"time not RFC 3339", R"({"title":"x","scheduled_at":"2026-03-01 10:00"})"},
      // Times that would be stored as some other date.
      {"year 1", R"({"title":"x","published_at":"0001-01-01T00:00:00Z"})"},
      {"year 9999", R"({"title":"x","published_at":"9999-12-31T23:59:59Z"})"},
      {"February 30", R"({"title":"x","published_at":"2026-02-30T10:00:00Z"})"},
      {"offset +99:99", R"({"title":"x","scheduled_at":"2026-03-01T10:00:00+99:99"})"},
      {"unreadable body", R"({"title":"x"})", true},
      // Longer than the columns hold.
      {"slug", R"({"title":"x","slug":")" + repeat("s", 161) + R"("})"},
      {"excerpt", R"({"title":"x","excerpt":")" + repeat("摘", 501) + R"("})"},
      {"status", R"({"title":"x","status":")" + repeat("s", 21) + R"("})"},
      {"source name", R"({"title":"x","source_name":")" + repeat("s", 101) + R"("})"},
      // References to nothing.
      {"unknown category", R"({"title":"x","category_id":999999})"},
      {"category 0", R"({"title":"x","category_id":0})"},
      {"absurd series", R"({"title":"x","series_id":18446744073709551615})"},
      {"unknown tag", R"({"title":"x","tag_ids":[)" + tag_id + ",424242]}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectFail(Do(&A::CreatePost, {c.body, "", "", c.body_error}), 400, kPostInvalid);
  }
  // None of the refused bodies left a row behind.
  EXPECT_EQ(Count("posts"), 0);

  // The limit counts characters, not bytes: 200 three-byte characters pass.
  Answer ok = Do(&A::CreatePost, {R"({"title":")" + repeat("字", 200) + R"("})"});
  ASSERT_EQ(ok.status, 201) << ok.raw;
  EXPECT_EQ(ok.code(), 0);
  EXPECT_EQ(str(ok.data().at("title")), repeat("字", 200));
  // Without a status the post is stored as a draft with no publish time.
  EXPECT_EQ(str(ok.data().at("status")), "draft");
  EXPECT_TRUE(ok.data().at("published_at").is_null());
}

TEST_P(AdminContentTest, CreatePostStoresTheRecordAndRefusesATakenSlug) {
  model::Category cat = AddCategory("C", "c");
  model::Tag tag = AddTag("T", "t");
  // The body repeats one tag id, gives a negative series_order, sets both flags false and adds an
  // unknown key, all of which are accepted.
  std::string body = R"({"title":"Hello","slug":"hello","content_md":"# Hi","category_id":)" +
                     std::to_string(cat.ID) + R"(,"tag_ids":[)" + std::to_string(tag.ID) + "," +
                     std::to_string(tag.ID) +
                     R"(],"status":"published","is_original":false,"allow_comment":false,)"
                     R"("series_order":-3,"unknown_key":{"x":1}})";
  Answer a = Do(&A::CreatePost, {body});
  ASSERT_EQ(a.status, 201) << a.raw;
  const bj::object& post = a.data().as_object();
  EXPECT_EQ(str(post.at("slug")), "hello");
  EXPECT_EQ(str(post.at("status")), "published");
  // The Markdown "# Hi" is rendered into content_html as a heading.
  EXPECT_NE(str(post.at("content_html")).find("<h1"), std::string::npos);
  // Publishing on create stamps a publish time although the body sends none.
  EXPECT_FALSE(post.at("published_at").is_null());
  EXPECT_EQ(post.at("is_original"), bj::value(false));
  EXPECT_EQ(post.at("allow_comment"), bj::value(false));
  EXPECT_EQ(post.at("series_order"), bj::value(-3));

  model::Post stored = Reload(post.at("id").to_number<uint64_t>());
  EXPECT_EQ(stored.CategoryID, cat.ID);
  ASSERT_EQ(stored.Tags.size(), 1u);  // the repeated id counts once
  EXPECT_EQ(stored.Tags[0].ID, tag.ID);

  // A second post asking for the same slug gets 409 with its own message, not the validation one.
  ExpectFail(Do(&A::CreatePost, {R"({"title":"Other","slug":"hello"})"}), 409,
             "该标识（slug）已被占用");
}

TEST_P(AdminContentTest, UpdatePost) {
  model::Post p = AddPost("first");
  AddPost("second");
  model::Tag tag = AddTag("T", "t");
  ASSERT_FALSE(posts->ReplaceTags(p.ID, {tag.ID}));
  const std::string id = std::to_string(p.ID);

  Answer a =
      Do(&A::UpdatePost, {R"({"title":"Renamed","slug":"renamed","status":"published"})", id});
  ASSERT_EQ(a.status, 200) << a.raw;
  EXPECT_EQ(str(a.data().at("slug")), "renamed");
  EXPECT_EQ(str(a.data().at("title")), "Renamed");
  EXPECT_TRUE(Reload(p.ID).Tags.empty());  // tag_ids left out: no tags

  ExpectFail(Do(&A::UpdatePost, {R"({"title":"X","slug":"second"})", id}), 409,
             "该标识（slug）已被占用");
  for (const char* missing :
       {"999999", "abc", "0", "18446744073709551615", "99999999999999999999"}) {
    SCOPED_TRACE(missing);
    ExpectFail(Do(&A::UpdatePost, {R"({"title":"X"})", missing}), 404, "资源不存在");
  }
  // An empty title, an empty body and a tag list holding a string are refused; the reload below
  // proves no field was written.
  for (const char* body : {R"({"title":""})", "", R"({"title":"X","tag_ids":[1,"2"]})"})
    ExpectFail(Do(&A::UpdatePost, {body, id}), 400, kPostInvalid);
  EXPECT_EQ(Reload(p.ID).Title, "Renamed");
}

TEST_P(AdminContentTest, GetAndListPosts) {
  model::Category cat = AddCategory("C", "c");
  model::Series ser = AddSeries("S", "s");
  model::Post pub = AddPost("pub");
  // The fixture clock moves one second between posts so their creation times differ and the list
  // order is fixed.
  Advance(1s);
  model::Post draft = AddPost("draft-one", "draft");
  Advance(1s);
  model::Post gone = AddPost("gone");
  Exec("UPDATE posts SET category_id = ?, series_id = ?, series_order = 2 WHERE id = ?",
       {cat.ID, ser.ID, pub.ID});
  // Soft-deleted: GetPost still finds it by id, but the list below leaves it out.
  ASSERT_FALSE(posts->SoftDelete(gone.ID));

  Answer got = Do(&A::GetPost, {"", std::to_string(pub.ID)});
  ASSERT_EQ(got.status, 200) << got.raw;
  EXPECT_EQ(str(got.data().at("content_md")), "Body of pub");
  EXPECT_EQ(str(got.data().at("content_html")), "<p>Body of pub</p>");
  EXPECT_EQ(str(got.data().at("category").at("slug")), "c");
  EXPECT_EQ(str(got.data().at("series").at("slug")), "s");
  EXPECT_EQ(Do(&A::GetPost, {"", std::to_string(gone.ID)}).status, 200);  // deleted, by id
  // "-1" and an empty id are treated like an unknown one.
  for (const char* missing : {"424242", "abc", "-1", "18446744073709551615", ""})
    ExpectFail(Do(&A::GetPost, {"", missing}), 404, "资源不存在");

  auto slugs = [](const Answer& a) {
    std::vector<std::string> out;
    for (const auto& it : a.data().at("items").as_array()) out.push_back(str(it.at("slug")));
    return out;
  };
  Answer all = Do(&A::ListPosts);
  ASSERT_EQ(all.status, 200) << all.raw;
  // Newest first: draft-one was created a second after pub, and the soft-deleted post is absent.
  EXPECT_EQ(slugs(all), (std::vector<std::string>{"draft-one", "pub"}));
  EXPECT_EQ(bj::serialize(all.data().at("pagination")),
            R"({"page":1,"page_size":12,"total":2,"total_pages":1})");
  // Item 1 is pub, whose series and series_order 2 were set by the raw UPDATE; list cards carry no
  // content_md.
  const bj::object& card = all.data().at("items").at(1).as_object();
  EXPECT_EQ(str(card.at("series").at("slug")), "s");
  EXPECT_EQ(card.at("series_order"), bj::value(2));
  EXPECT_FALSE(card.contains("content_md"));

  EXPECT_EQ(slugs(Do(&A::ListPosts, {"", "", "status=draft"})),
            (std::vector<std::string>{"draft-one"}));
  EXPECT_EQ(slugs(Do(&A::ListPosts, {"", "", "keyword=pub"})), (std::vector<std::string>{"pub"}));
  // With one item per page, page 2 skips draft-one and returns pub.
  Answer paged = Do(&A::ListPosts, {"", "", "page=2&page_size=1"});
  EXPECT_EQ(slugs(paged), (std::vector<std::string>{"pub"}));
  // Invalid percent-encoding, a NUL status and an overflowing page with a negative size are
  // tolerated and still answer 200.
  for (const char* q : {"keyword=%FF%FE", "status=%00", "page=99999999999999999999&page_size=-5"}) {
    SCOPED_TRACE(q);
    EXPECT_EQ(Do(&A::ListPosts, {"", "", q}).status, 200);
  }
}

TEST_P(AdminContentTest, SetPostStatus) {
  model::Post p = AddPost("p", "draft");
  const std::string id = std::to_string(p.ID);
  // Scheduling stores the given time and leaves PublishedAt unset.
  ExpectOK(Do(&A::SetPostStatus,
              {R"({"status":"scheduled","scheduled_at":"2026-03-02T00:00:00Z"})", id}));
  model::Post s = Reload(p.ID);
  EXPECT_EQ(s.Status, "scheduled");
  ASSERT_TRUE(s.ScheduledAt);
  EXPECT_EQ(*s.ScheduledAt, *timeutil::ParseRFC3339("2026-03-02T00:00:00Z"));
  EXPECT_FALSE(s.PublishedAt);

  ExpectOK(Do(&A::SetPostStatus, {R"({"status":"published"})", id}));
  // Publishing stamps the fixture clock's current time.
  EXPECT_EQ(Reload(p.ID).PublishedAt, Now());
  ExpectOK(Do(&A::SetPostStatus, {R"({"status":"archived"})", id}));  // not checked
  EXPECT_EQ(Reload(p.ID).Status, "archived");

  // Refused: no body, no or empty status, a non-string status, an unreadable or numeric
  // scheduled_at, and a 21-character status.
  for (const char* body :
       {"", "{}", R"({"status":""})", R"({"status":5})",
        R"({"status":"scheduled","scheduled_at":"soon"})",
        R"({"status":"scheduled","scheduled_at":12})", R"({"status":"abcdefghijklmnopqrstu"})"}) {
    SCOPED_TRACE(body);
    ExpectFail(Do(&A::SetPostStatus, {body, id}), 400, kBadParam);
  }
  // A valid body on an unknown id answers 404.
  ExpectFail(Do(&A::SetPostStatus, {R"({"status":"draft"})", "424242"}), 404, "资源不存在");
}

TEST_P(AdminContentTest, SetPostTop) {
  model::Post p = AddPost("p");
  const std::string id = std::to_string(p.ID);
  ExpectOK(Do(&A::SetPostTop, {R"({"is_top":true})", id}));
  EXPECT_TRUE(Reload(p.ID).IsTop);
  ExpectOK(Do(&A::SetPostTop, {"{}", id}));  // a missing key unpins
  EXPECT_FALSE(Reload(p.ID).IsTop);

  ExpectFail(Do(&A::SetPostTop, {R"({"is_top":true})", "abc"}), 404, "资源不存在");
  // is_top must be a JSON boolean inside an object; 1, "true" and a bare true are refused.
  for (const char* body : {"", R"({"is_top":1})", R"({"is_top":"true"})", "true"})
    ExpectFail(Do(&A::SetPostTop, {body, id}), 400, kBadParam);
}

TEST_P(AdminContentTest, SetPostTaxonomyChangesOnlyTheNamedParts) {
  model::Category cat = AddCategory("C", "c");
  model::Series ser = AddSeries("S", "s");
  model::Tag t1 = AddTag("T1", "t1"), t2 = AddTag("T2", "t2");
  model::Post p = AddPost("p");
  const std::string id = std::to_string(p.ID);
  Exec("UPDATE posts SET category_id = ? WHERE id = ?", {cat.ID, p.ID});
  ASSERT_FALSE(posts->ReplaceTags(p.ID, {t1.ID}));
  model::Post before = Reload(p.ID);
  // Moving the clock after reading `before` means any write would show up as a changed UpdatedAt.
  Advance(5s);

  // An empty fields list changes nothing, so the null category and empty tag list are ignored and
  // UpdatedAt stays put.
  ExpectOK(Do(&A::SetPostTaxonomy, {R"({"fields":[],"category_id":null,"tag_ids":[]})", id}));
  model::Post same = Reload(p.ID);
  EXPECT_EQ(same.CategoryID, cat.ID);
  ASSERT_EQ(same.Tags.size(), 1u);
  EXPECT_EQ(same.UpdatedAt, before.UpdatedAt);

  // Naming only category with a null id clears the category and leaves the tags alone.
  ExpectOK(Do(&A::SetPostTaxonomy, {R"({"fields":["category"],"category_id":null})", id}));
  model::Post cleared = Reload(p.ID);
  EXPECT_FALSE(cleared.CategoryID);
  EXPECT_EQ(cleared.Tags.size(), 1u);

  // Two parts change in one call; the category, already cleared, is not named and stays empty.
  std::string body = R"({"fields":["series","tags"],"series_id":)" + std::to_string(ser.ID) +
                     R"(,"series_order":3,"tag_ids":[)" + std::to_string(t2.ID) + "]}";
  ExpectOK(Do(&A::SetPostTaxonomy, {body, id}));
  model::Post set = Reload(p.ID);
  EXPECT_EQ(set.SeriesID, ser.ID);
  EXPECT_EQ(set.SeriesOrder, 3);
  ASSERT_EQ(set.Tags.size(), 1u);
  EXPECT_EQ(set.Tags[0].ID, t2.ID);

  // Ids of parts that do not change are not looked at.
  ExpectOK(Do(&A::SetPostTaxonomy, {R"({"fields":["Tags"],"tag_ids":[424242]})", id}));
  // Refused: named parts with unknown ids or series_id 0, fields that is not an array of strings,
  // a wrongly typed id even when its part is not named, and an empty body.
  for (const char* bad :
       {R"({"fields":["category"],"category_id":424242})",
        R"({"fields":["tags"],"tag_ids":[424242]})", R"({"fields":["series"],"series_id":0})",
        R"({"fields":"category"})", R"({"fields":[1]})", R"({"category_id":"1"})", ""}) {
    SCOPED_TRACE(bad);
    ExpectFail(Do(&A::SetPostTaxonomy, {bad, id}), 400, kBadParam);
  }
  // None of the refused calls touched the series set earlier.
  EXPECT_EQ(Reload(p.ID).SeriesID, ser.ID);
  ExpectFail(Do(&A::SetPostTaxonomy, {R"({"fields":["category"]})", "424242"}), 404, "资源不存在");
}

TEST_P(AdminContentTest, DeletePostAndCheckSlug) {
  model::Post a = AddPost("a");
  const std::string id = std::to_string(a.ID);
  struct Case {
    std::string query;
    bool taken;
  };
  const Case cases[] = {
      {"slug=a&id=" + id, false},                           // the post's own slug
      {"slug=a", true},           {"slug=a&id=abc", true},  // unparsable id excludes nothing
      {"slug=a&id=424242", true}, {"slug=b", false},       {"slug=%FF", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    Answer r = Do(&A::CheckSlug, {"", "", c.query});
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(bj::serialize(r.data()), c.taken ? R"({"taken":true})" : R"({"taken":false})");
  }

  // Delete is soft: DeletedAt is set, and the slug counts as free again right after.
  ExpectOK(Do(&A::DeletePost, {"", id}));
  EXPECT_TRUE(Reload(a.ID).DeletedAt);
  EXPECT_EQ(bj::serialize(Do(&A::CheckSlug, {"", "", "slug=a"}).data()), R"({"taken":false})");
  // Deleting an unknown or non-numeric id still answers OK.
  for (const char* missing : {"424242", "abc"}) ExpectOK(Do(&A::DeletePost, {"", missing}));
}

TEST_P(AdminContentTest, Categories) {
  Answer made =
      Do(&A::CreateCategory, {R"({"name":"Tech","slug":"tech","description":"d","sort_order":2})"});
  ASSERT_EQ(made.status, 201) << made.raw;
  EXPECT_EQ(str(made.data().at("slug")), "tech");
  EXPECT_EQ(made.data().at("sort_order"), bj::value(2));
  const std::string id = std::to_string(made.data().at("id").to_number<uint64_t>());
  ASSERT_EQ(Do(&A::CreateCategory, {R"({"name":"Life","slug":"life"})"}).status, 201);

  // Refused: empty or missing name, a 51-character name, an 81-character slug, a 256-character
  // description, a string sort_order and an array body.
  for (std::string body : {std::string(R"({"name":""})"), std::string(R"({"slug":"x"})"),
                           R"({"name":")" + repeat("名", 51) + R"("})",
                           R"({"name":"x","slug":")" + repeat("s", 81) + R"("})",
                           R"({"name":"x","description":")" + repeat("d", 256) + R"("})",
                           std::string(R"({"name":"x","sort_order":"1"})"), std::string("[]")}) {
    SCOPED_TRACE(body);
    ExpectFail(Do(&A::CreateCategory, {body}), 400, kBadParam);
  }
  // A duplicate category slug gets 409 with the general conflict message, unlike the post slug
  // message.
  ExpectFail(Do(&A::CreateCategory, {R"({"name":"Again","slug":"tech"})"}), 409, "资源冲突");

  // Updates keep an empty name, but clear the description and the order.
  Answer kept = Do(&A::UpdateCategory, {R"({"name":""})", id});
  ASSERT_EQ(kept.status, 200) << kept.raw;
  EXPECT_EQ(str(kept.data().at("name")), "Tech");
  EXPECT_EQ(str(kept.data().at("slug")), "tech");
  EXPECT_EQ(str(kept.data().at("description")), "");
  EXPECT_EQ(kept.data().at("sort_order"), bj::value(0));
  Answer renamed = Do(&A::UpdateCategory, {R"({"name":"Tech 2","slug":"Tech Two"})", id});
  // The requested slug "Tech Two" is stored normalised as "tech-two".
  EXPECT_EQ(str(renamed.data().at("slug")), "tech-two");

  ExpectFail(Do(&A::UpdateCategory, {R"({"name":"x"})", "99"}), 404, "资源不存在");
  ExpectFail(Do(&A::UpdateCategory, {R"({"name":"x"})", "abc"}), 404, "资源不存在");
  // Moving this category onto another's slug is a conflict.
  ExpectFail(Do(&A::UpdateCategory, {R"({"slug":"life"})", id}), 409, "资源冲突");
  for (std::string body :
       {std::string(), std::string(R"({"name":7})"), R"({"name":")" + repeat("名", 51) + R"("})"})
    ExpectFail(Do(&A::UpdateCategory, {body, id}), 400, kBadParam);

  Answer list = Do(&A::Categories);
  ASSERT_EQ(list.status, 200);
  ASSERT_EQ(list.data().as_array().size(), 2u);
  // After the update Tech's order is 0 like Life's, and Tech has the lower id.
  EXPECT_EQ(str(list.data().at(0).at("slug")), "tech-two");  // order 0 both, then by id

  ExpectOK(Do(&A::DeleteCategory, {"", id}));
  // Deleting an unknown id still answers OK.
  ExpectOK(Do(&A::DeleteCategory, {"", "424242"}));
  EXPECT_EQ(Do(&A::Categories).data().as_array().size(), 1u);
}

TEST_P(AdminContentTest, Tags) {
  Answer made = Do(&A::CreateTag, {R"({"name":"News"})"});
  ASSERT_EQ(made.status, 201) << made.raw;
  EXPECT_EQ(str(made.data().at("slug")), "news");
  // Creating a tag under an existing name answers 201 with the existing tag, ignoring the new
  // slug, so the table still holds one row.
  Answer again = Do(&A::CreateTag, {R"({"name":"News","slug":"other"})"});
  EXPECT_EQ(again.status, 201);
  EXPECT_EQ(bj::serialize(again.data()), bj::serialize(made.data()));
  EXPECT_EQ(Count("tags"), 1);
  const std::string id = std::to_string(made.data().at("id").to_number<uint64_t>());

  for (std::string body :
       {std::string(R"({"name":""})"), R"({"name":")" + repeat("名", 41) + R"("})",
        R"({"name":"x","slug":")" + repeat("s", 61) + R"("})", std::string(R"({"name":["x"]})")})
    ExpectFail(Do(&A::CreateTag, {body}), 400, kBadParam);

  // An empty name and slug on update keep the stored values.
  Answer same = Do(&A::UpdateTag, {R"({"name":"","slug":""})", id});
  ASSERT_EQ(same.status, 200) << same.raw;
  EXPECT_EQ(str(same.data().at("name")), "News");
  EXPECT_EQ(str(Do(&A::UpdateTag, {R"({"name":"Breaking"})", id}).data().at("name")), "Breaking");
  ExpectFail(Do(&A::UpdateTag, {R"({"name":"x"})", "424242"}), 404, "资源不存在");
  // Truncated JSON is refused.
  ExpectFail(Do(&A::UpdateTag, {"{", id}), 400, kBadParam);

  ASSERT_EQ(Do(&A::Tags).data().as_array().size(), 1u);
  // Deleting an unknown tag still answers OK and leaves the real tag.
  ExpectOK(Do(&A::DeleteTag, {"", "7777"}));
  ExpectOK(Do(&A::DeleteTag, {"", id}));
  EXPECT_EQ(Count("tags"), 0);
}

TEST_P(AdminContentTest, Series) {
  Answer made =
      Do(&A::CreateSeries, {R"({"name":"Guide","description":"d","cover_url":"/c.png"})"});
  ASSERT_EQ(made.status, 201) << made.raw;
  EXPECT_EQ(str(made.data().at("slug")), "guide");
  EXPECT_EQ(str(made.data().at("cover_url")), "/c.png");
  const std::string id = std::to_string(made.data().at("id").to_number<uint64_t>());

  for (std::string body :
       {std::string(R"({"name":""})"), R"({"name":")" + repeat("名", 81) + R"("})",
        R"({"name":"x","cover_url":")" + repeat("c", 501) + R"("})"})
    ExpectFail(Do(&A::CreateSeries, {body}), 400, kBadParam);

  // Update keeps the slug but resets the omitted description and cover_url to empty.
  Answer upd = Do(&A::UpdateSeries, {R"({"name":"Guide 2"})", id});
  ASSERT_EQ(upd.status, 200) << upd.raw;
  EXPECT_EQ(str(upd.data().at("name")), "Guide 2");
  EXPECT_EQ(str(upd.data().at("slug")), "guide");
  EXPECT_EQ(str(upd.data().at("description")), "");
  EXPECT_EQ(str(upd.data().at("cover_url")), "");
  ExpectFail(Do(&A::UpdateSeries, {"{}", "424242"}), 404, "资源不存在");
  ExpectFail(Do(&A::UpdateSeries, {"", id}), 400, kBadParam);

  ASSERT_EQ(Do(&A::Series).data().as_array().size(), 1u);
  ExpectOK(Do(&A::DeleteSeries, {"", id}));
  // A second delete of the same series also answers OK.
  ExpectOK(Do(&A::DeleteSeries, {"", id}));
  EXPECT_EQ(Do(&A::Series).data().as_array().size(), 0u);
}

// Whatever arrives, a body endpoint answers 400 with its own message.
TEST_P(AdminContentTest, EveryBodyEndpointRefusesWhatDoesNotDecode) {
  model::Post p = AddPost("p");
  model::Category cat = AddCategory("C", "c");
  model::Tag tag = AddTag("T", "t");
  model::Series ser = AddSeries("S", "s");
  struct Endpoint {
    const char* name;
    void (A::*method)(http::Context&);
    uint64_t id;
    const char* message;
  };
  // An id of 0 marks the create endpoints, which are called with an empty path id.
  const Endpoint endpoints[] = {
      {"CreatePost", &A::CreatePost, 0, kPostInvalid},
      {"UpdatePost", &A::UpdatePost, p.ID, kPostInvalid},
      {"SetPostStatus", &A::SetPostStatus, p.ID, kBadParam},
      {"SetPostTop", &A::SetPostTop, p.ID, kBadParam},
      {"SetPostTaxonomy", &A::SetPostTaxonomy, p.ID, kBadParam},
      {"CreateCategory", &A::CreateCategory, 0, kBadParam},
      {"UpdateCategory", &A::UpdateCategory, cat.ID, kBadParam},
      {"CreateTag", &A::CreateTag, 0, kBadParam},
      {"UpdateTag", &A::UpdateTag, tag.ID, kBadParam},
      {"CreateSeries", &A::CreateSeries, 0, kBadParam},
      {"UpdateSeries", &A::UpdateSeries, ser.ID, kBadParam},
  };
  struct Body {
    std::string text;
    bool body_error = false;
  };
  // Covers an empty body, null, an array, truncated JSON, a bare string, an unreadable body, bytes
  // that are not UTF-8, and an object whose every key any endpoint reads holds an object.
  const Body bodies[] = {
      {""},
      {"null"},
      {"[]"},
      {"{"},
      {"\"text\""},
      {"{\"name\":\"x\",\"title\":\"x\"}", true},
      {"\xff\xfe"},  // not UTF-8
      {R"({"name":{"a":1},"title":{"a":1},"status":{},"is_top":{},"fields":{}})"},
  };
  for (const auto& e : endpoints) {
    for (const auto& b : bodies) {
      SCOPED_TRACE(std::string(e.name) + " <- " + b.text);
      // Every endpoint and body pair must give 400 with that endpoint's own message.
      ExpectFail(Do(e.method, {b.text, e.id ? std::to_string(e.id) : "", "", b.body_error}), 400,
                 e.message);
    }
  }
}

// Runs every test once on SQLite and once on MySQL, named by engine; the MySQL runs skip when
// FABLOR_TEST_MYSQL_DSN is unset.
FABLOR_BOTH_ENGINES(AdminContentTest);

}  // namespace
}  // namespace fablor::admintest
