/*
 * Drives the PublicContent HTTP handlers directly, with no server. Call builds a GET Context from
 * a raw query and an optional slug path parameter, invokes the chosen member handler and parses
 * the JSON body it wrote. Blog seeds a fixed fourteen-post dataset that the tests query for
 * paging, sorting, filters, detail pages, search and taxonomy lists. Each test checks status
 * codes, the code/message/data envelope and the pagination numbers, and shows that malformed query
 * input falls back to defaults instead of failing.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "content_fixture.h"

namespace fablor::contenttest {
namespace {

namespace bj = boost::json;

class PublicContentTest : public ContentTest {
 protected:
  // status holds the HTTP status; body holds the whole parsed JSON envelope.
  struct Answer {
    int status = 0;
    bj::value body;
    // at() throws when the body has no data field, which fails the test at that point.
    const bj::value& data() const { return body.at("data"); }
    // Collects item slugs in response order, from data.items.
    std::vector<std::string> slugs() const {
      std::vector<std::string> out;
      for (const auto& item : data().at("items").as_array())
        out.emplace_back(item.at("slug").as_string());
      return out;
    }
  };

  using Method = void (handler::PublicContent::*)(http::Context&);

  Answer Call(Method m, const std::string& raw_query = "", const std::string& slug = "") {
    http::Context c;
    c.req.method = "GET";
    c.req.raw_query = raw_query;
    // Detail routes always get a slug parameter, even an empty one, so an empty slug reaches the
    // handler as present but empty.
    if (!slug.empty() || m == &handler::PublicContent::PostDetail ||
        m == &handler::PublicContent::SeriesDetail)
      c.params.push_back({"slug", slug});
    (handler.get()->*m)(c);
    Answer a;
    a.status = c.res.status;
    boost::system::error_code ec;
    // Parsing through an error_code turns a body that is not JSON into a test failure instead of
    // an exception.
    a.body = bj::parse(c.res.body, ec);
    EXPECT_FALSE(ec) << c.res.body;
    return a;
  }
  Answer List(const std::string& q = "") { return Call(&handler::PublicContent::ListPosts, q); }

  // A small blog: two categories, a tag, a series, a pinned post.
  void Blog() {
    cat_a = AddCategory("A", "a");
    cat_b = AddCategory("B", "b");
    tag = AddTag("T", "t");
    ser = AddSeries("S", "s");
    // p0..p13 are published 100-i hours ago, so p13 is newest and p0 oldest.
    for (int i = 0; i < 14; ++i) {
      model::Post p =
          AddPost("p" + std::to_string(i), "published", Now() - std::chrono::hours(100 - i));
      // view_count is i, except p3 with 1000; odd i go to category a and even i to b, seven posts
      // each.
      Exec("UPDATE posts SET view_count = ?, category_id = ? WHERE id = ?",
           {i == 3 ? 1000 : i, i % 2 ? cat_a.ID : cat_b.ID, p.ID});
      // p0, p1 and p2 carry tag t and sit in series s at orders 1, 2 and 3.
      if (i < 3) {
        ASSERT_FALSE(posts->ReplaceTags(p.ID, {tag.ID}));
        Exec("UPDATE posts SET series_id = ?, series_order = ? WHERE id = ?",
             {ser.ID, i + 1, p.ID});
      }
    }
    Exec("UPDATE posts SET is_top = 1 WHERE slug = 'p0'");
  }

  model::Category cat_a, cat_b;
  model::Tag tag;
  model::Series ser;
};

TEST_P(PublicContentTest, ListPostsPagingSortAndFilters) {
  Blog();
  // With no query the page size defaults to 12: pinned p0 first, then p13 down. 14 posts over 12
  // per page give 2 pages.
  Answer first = List();
  ASSERT_EQ(first.status, 200);
  EXPECT_EQ(first.slugs().size(), 12u);
  EXPECT_EQ(first.slugs()[0], "p0");   // pinned first
  EXPECT_EQ(first.slugs()[1], "p13");  // then newest
  EXPECT_EQ(bj::serialize(first.data().at("pagination")),
            R"({"page":1,"page_size":12,"total":14,"total_pages":2})");
  const auto& card = first.data().at("items").at(0).as_object();
  EXPECT_TRUE(card.contains("category"));
  EXPECT_TRUE(card.contains("tags"));
  EXPECT_FALSE(card.contains("series"));
  EXPECT_FALSE(card.contains("content_md"));

  // page_size=100 is capped at 50, and p3 leads with 1000 views.
  Answer pop = List("sort=popular&page_size=100");
  EXPECT_EQ(pop.slugs().size(), 14u);
  EXPECT_EQ(pop.slugs()[0], "p3");
  EXPECT_EQ(pop.data().at("pagination").at("page_size").as_int64(), 50);
  // An empty sort behaves like the default and keeps the pinned post first.
  EXPECT_EQ(List("sort=").slugs()[0], "p0");

  struct Case {
    const char* query;
    int64_t total;
  };
  const Case cases[] = {
      {"category=a", 7},
      {"category_id=abc", 14},  // malformed ids count as absent
      {"category_id=-1&tag_id=+1&series_id=1x", 14},
      {"category_id=99999999999999999999", 14},  // overflow
      {"category=no-such-slug", 14},             // unknown slug: unfiltered
      {"tag=t", 3},
      {"series=s", 3},
      {"tag=zzz&series=zzz", 14},
      {"keyword=%25", 14},
      {"keyword=p1", 5},  // p1, p10..p13
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    Answer a = List(c.query);
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(a.data().at("pagination").at("total").as_int64(), c.total);
  }
  // The slug wins over the numeric id.
  std::string both = "category=a&category_id=" + std::to_string(cat_b.ID);
  EXPECT_EQ(List(both).data().at("pagination").at("total").as_int64(), 7);
  std::string by_id = "category_id=" + std::to_string(cat_b.ID);
  EXPECT_EQ(List(by_id).data().at("pagination").at("total").as_int64(), 7);
  // An unknown slug does not hide a valid id beside it.
  EXPECT_EQ(List("category=no-such&" + by_id).data().at("pagination").at("total").as_int64(), 7);
}

TEST_P(PublicContentTest, BadInputNeverFails) {
  Blog();
  std::string huge_keyword = "keyword=" + std::string(100000, 'x');
  std::string huge_q = "q=" + std::string(100000, '%');
  const std::string queries[] = {
      "page=999999999999",
      "page=9223372036854775807&page_size=50",
      "page=99999999999999999999999",
      "page=-5&page_size=-1",
      "page=abc&page_size=1e3",
      huge_keyword,
      "keyword=%FF%FE%C0%80",
      "keyword=%ED%A0%80",  // a lone surrogate
      "category=%FF&tag=%C3&series=%E4%B8",
      "sort=%FF",
  };
  for (const auto& q : queries) {
    SCOPED_TRACE(q.substr(0, 60));
    Answer a = List(q);
    EXPECT_EQ(a.status, 200);
    // code 0 is the success envelope, even for overflowing pages, invalid UTF-8 and huge keywords.
    EXPECT_EQ(a.body.at("code").as_int64(), 0);
    // Search gets the same junk parameters behind a valid q.
    Answer s = Call(&handler::PublicContent::Search, "q=x&" + q);
    EXPECT_EQ(s.status, 200);
  }
  for (const auto& q : {huge_q, std::string("q=%FF%FE"), std::string("q=%00")}) {
    Answer s = Call(&handler::PublicContent::Search, q);
    EXPECT_EQ(s.status, 200) << q.substr(0, 40);
    EXPECT_TRUE(s.data().at("pagination").is_object());
  }
  // The largest int64 page gives no items but still the full total of 14.
  Answer far = List("page=9223372036854775807");
  EXPECT_TRUE(far.data().at("items").as_array().empty());
  EXPECT_EQ(far.data().at("pagination").at("total").as_int64(), 14);

  const std::vector<std::string> slugs = {"no-such", "\xFF\xFE", "", "%", std::string(5000, 'a')};
  for (const auto& slug : slugs) {
    Answer d = Call(&handler::PublicContent::PostDetail, "", slug);
    EXPECT_EQ(d.status, 404);
    // Every unknown, malformed or oversized slug gets code 3000 and the same fixed not-found
    // message.
    EXPECT_EQ(d.body.at("code").as_int64(), 3000);
    EXPECT_EQ(d.body.at("message").as_string(), "资源不存在");
    Answer s = Call(&handler::PublicContent::SeriesDetail, "", slug);
    EXPECT_EQ(s.status, 404);
  }
}

TEST_P(PublicContentTest, DetailCountsViews) {
  Blog();
  model::Post draft = AddPost("draft-slug", "draft");
  Answer d = Call(&handler::PublicContent::PostDetail, "", "draft-slug");
  EXPECT_EQ(d.status, 404);
  // A hidden post is not counted when its detail page is refused.
  EXPECT_EQ(Reload(draft.ID).ViewCount, 0u);

  Answer one = Call(&handler::PublicContent::PostDetail, "", "p1");
  Answer two = Call(&handler::PublicContent::PostDetail, "", "p1");
  ASSERT_EQ(one.status, 200);
  // p1 starts at 1 view. Each response shows the count read before its own increment: 1, then 2,
  // while the stored value reaches 3.
  EXPECT_EQ(one.data().at("post").at("view_count").as_int64(), 1);
  EXPECT_EQ(two.data().at("post").at("view_count").as_int64(), 2);
  auto stored = posts->GetBySlug("p1");
  EXPECT_EQ((*stored)->ViewCount, 3u);

  const auto& post = one.data().at("post").as_object();
  EXPECT_TRUE(post.contains("content_md"));
  EXPECT_TRUE(post.contains("content_html"));
  EXPECT_TRUE(post.contains("series"));
  EXPECT_FALSE(post.contains("content_text"));
  EXPECT_FALSE(post.contains("deleted_at"));
  // p1 is in the series at order 2: neighbours are orders 1 and 3, as bare cards.
  EXPECT_EQ(one.data().at("prev").at("slug").as_string(), "p0");
  EXPECT_EQ(one.data().at("next").at("slug").as_string(), "p2");
  // Neighbours come as bare cards, without category.
  EXPECT_FALSE(one.data().at("next").as_object().contains("category"));
  // The last post in time has no next.
  Answer last = Call(&handler::PublicContent::PostDetail, "", "p13");
  EXPECT_FALSE(last.data().as_object().contains("next"));
  EXPECT_EQ(last.data().at("prev").at("slug").as_string(), "p12");
}

TEST_P(PublicContentTest, SearchTopAndTaxonomyLists) {
  Blog();
  Answer empty = Call(&handler::PublicContent::Search);
  // No q or an empty q gives an empty result with no pagination object.
  EXPECT_EQ(bj::serialize(empty.data()), R"({"items":[],"total":0})");
  EXPECT_EQ(bj::serialize(Call(&handler::PublicContent::Search, "q=").data()),
            R"({"items":[],"total":0})");
  // "Body of p1" matches the bodies of p1 and p10..p13, 5 posts. Two per page, newest first, gives
  // p13 and p12, so search ignores p0's pin.
  Answer found = Call(&handler::PublicContent::Search, "q=Body+of+p1&page_size=2");
  EXPECT_EQ(found.slugs(), (std::vector<std::string>{"p13", "p12"}));
  EXPECT_EQ(found.data().at("pagination").at("total").as_int64(), 5);
  const auto& card = found.data().at("items").at(0).as_object();
  EXPECT_FALSE(card.contains("category"));
  // is_top stays false here, as search cards carry no pin flag.
  EXPECT_FALSE(card.at("is_top").as_bool());

  Exec("UPDATE posts SET is_top = 1 WHERE slug IN ('p5', 'p6', 'p7', 'p8', 'p9', 'p10')");
  // Seven posts are now pinned and the list is cut to 5, newest pinned first.
  Answer top = Call(&handler::PublicContent::TopPosts);
  ASSERT_EQ(top.data().as_array().size(), 5u);
  EXPECT_EQ(top.data().at(0).at("slug").as_string(), "p10");

  Answer cats = Call(&handler::PublicContent::Categories);
  EXPECT_EQ(cats.data().as_array().size(), 2u);
  EXPECT_EQ(cats.data().at(0).at("slug").as_string(), "a");
  EXPECT_EQ(Call(&handler::PublicContent::Tags).data().at(0).at("slug").as_string(), "t");
  EXPECT_EQ(Call(&handler::PublicContent::Series).data().at(0).at("slug").as_string(), "s");

  // The series page lists published posts only, by order; a due scheduled
  // post waits for the publishing job.
  model::Post due = AddPost("due", "scheduled");
  // The due post's order 0 would put it first if the series page included it.
  Exec("UPDATE posts SET scheduled_at = ?, series_id = ?, series_order = 0 WHERE id = ?",
       {Now() - 1s, ser.ID, due.ID});
  Answer s = Call(&handler::PublicContent::SeriesDetail, "", "s");
  ASSERT_EQ(s.status, 200);
  EXPECT_EQ(s.data().at("series").at("slug").as_string(), "s");
  std::vector<std::string> slugs;
  for (const auto& p : s.data().at("posts").as_array())
    slugs.emplace_back(p.at("slug").as_string());
  EXPECT_EQ(slugs, (std::vector<std::string>{"p0", "p1", "p2"}));
  // Series page entries carry rendered HTML, unlike list cards.
  EXPECT_TRUE(s.data().at("posts").at(0).as_object().contains("content_html"));
}

FABLOR_BOTH_ENGINES(PublicContentTest);

}  // namespace
}  // namespace fablor::contenttest
