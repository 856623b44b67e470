/*
 * Drives the post and taxonomy services through create, update, delete, status, taxonomy, listing
 * and detail calls, and checks what they store and what they answer. The tests rely on the
 * fixture's injected clock, so slugs that fall back to the clock and timestamps compared with
 * Now() are fixed values. The helpers turn a failed call into a recorded test failure plus a
 * placeholder value, so a test keeps running and reports its later checks too. Service calls such
 * as Delete and SetStatus return an errs::Error that is false on success, which is why
 * ASSERT_FALSE guards them.
 */
#include <gtest/gtest.h>

#include <functional>

#include "content_fixture.h"

namespace fablor::contenttest {
namespace {

class ContentServiceTest : public ContentTest {
 protected:
  // Builds a create request whose Markdown has a heading and bold text, so tests can check the
  // rendered HTML, the excerpt and the word count. An empty status leaves the choice to the
  // service, and the first test shows that it becomes draft.
  service::PostCreateReq Req(const std::string& title, const std::string& status = "") {
    service::PostCreateReq r;
    r.Title = title;
    r.ContentMD = "# Heading\n\nSome **bold** words here.";
    r.Status = status;
    return r;
  }
  // Records a failure with the service's message when creation fails, then returns a default Post
  // so the caller's later checks fail visibly instead of stopping the test.
  model::Post MustCreate(const service::PostCreateReq& r) {
    auto p = post_service->Create(r);
    EXPECT_TRUE(p) << (p ? "" : p.error().Message());
    return p ? *p : model::Post{};
  }
  // Reads the stored post_count of one taxonomy row. The table name is pasted into the SQL, and
  // callers pass only categories, tags or series. A failed query yields -1, which no expected
  // count matches.
  int64_t Count(const std::string& table, uint64_t id) {
    auto n = DB().QueryInt("SELECT post_count FROM " + table + " WHERE id = ?", {id});
    EXPECT_TRUE(n);
    return n ? *n : -1;
  }
  // Returns the code of the first app error in the error's chain, or 0 when there is none, so a
  // plain error never equals kConflict or kNotFound.
  static int CodeOf(const errs::Error& err) {
    auto* app = err.FindApp();
    return app ? app->Code : 0;
  }
};

TEST_P(ContentServiceTest, CreateAppliesTheAuthoringRules) {
  // The title is slugified to lower case with hyphens, and the default status leaves PublishedAt
  // unset.
  model::Post draft = MustCreate(Req("Hello World"));
  EXPECT_EQ(draft.Slug, "hello-world");
  EXPECT_EQ(draft.Status, "draft");
  EXPECT_FALSE(draft.PublishedAt);
  EXPECT_NE(draft.ContentHTML.find("<strong>bold</strong>"), std::string::npos);
  EXPECT_FALSE(draft.Excerpt.empty());
  EXPECT_GT(draft.WordCount, 0);
  // Reload reads the row back, so the flags and plain text checked below are the stored values and
  // not the echoed request.
  model::Post stored = Reload(draft.ID);
  EXPECT_FALSE(stored.IsOriginal);  // false flags are stored as false
  EXPECT_FALSE(stored.AllowComment);
  EXPECT_EQ(stored.ContentText, draft.ContentText);

  model::Post pub = MustCreate(Req("Published", "published"));
  // PublishedAt is in milliseconds, taken from the injected clock at creation.
  EXPECT_EQ(pub.PublishedAt, db::ToMillis(Now()));
  // Moving the clock an hour makes a renewed stamp differ from the first by 3,600,000 ms, so the
  // check below can tell the two apart.
  Advance(1h);
  auto upd = Req("Published", "published");
  ASSERT_TRUE(post_service->Update(pub.ID, upd));
  EXPECT_EQ(Reload(pub.ID).PublishedAt, db::ToMillis(Now() - 1h));  // kept, not renewed

  // A scheduled time sent in another zone is stored as the same instant.
  auto sched = Req("Later", "scheduled");
  // 08:00 at a +08:00 offset is midnight UTC, so the stored value must equal the Z form below.
  sched.ScheduledAt = timeutil::ParseRFC3339("2030-01-01T08:00:00+08:00");
  model::Post later = MustCreate(sched);
  EXPECT_EQ(Reload(later.ID).ScheduledAt, timeutil::ParseRFC3339("2030-01-01T00:00:00Z"));
}

TEST_P(ContentServiceTest, SlugsConflictsAndFallBacks) {
  // Titles that give no usable slug fall back to the (injected) clock.
  EXPECT_EQ(MustCreate(Req("!!!")).Slug, "post-20260301090507");
  EXPECT_EQ(AddCategory("!!!", "").Slug, "cat-090507");
  EXPECT_EQ(AddSeries("???", "").Slug, "series-090507");
  // Characters that cannot go into a slug are dropped, so A# gives a, and the next title, A+,
  // reduces to the same a.
  EXPECT_EQ(AddTag("A#", "").Slug, "a");
  EXPECT_EQ(AddTag("A+", "").Slug, "a-0507");  // slug taken: minutes and seconds
  EXPECT_EQ(AddTag("###", "").Slug, "tag-090507");

  // A slug held by a live post is refused, on create and on update.
  auto dup = post_service->Create(Req("Hello", "published"));
  ASSERT_TRUE(dup);
  auto again = post_service->Create(Req("Hello"));
  ASSERT_FALSE(again);
  EXPECT_EQ(CodeOf(again.error()), errs::kConflict);
  model::Post other = MustCreate(Req("Other"));
  auto upd = Req("Other");
  // An explicit slug on update is checked against other posts in the same way.
  upd.Slug = "hello";
  auto moved = post_service->Update(other.ID, upd);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().FindApp()->Msg, "该标识（slug）已被占用");

  // A deleted post's slug is free again, with no internal error.
  ASSERT_FALSE(post_service->Delete(dup->ID));
  EXPECT_FALSE(post_service->SlugTaken("hello", 0));
  EXPECT_TRUE(post_service->Update(other.ID, upd));
  // This post has its own slug. Deleting other then frees hello a second time, and an explicit
  // slug can take it.
  model::Post reborn = MustCreate(Req("Hello again"));
  ASSERT_FALSE(post_service->Delete(other.ID));
  auto take = Req("x");
  take.Slug = "hello";
  EXPECT_TRUE(post_service->Create(take));

  // Unknown ids on update-like operations are not found.
  EXPECT_EQ(CodeOf(post_service->Update(424242, Req("x")).error()), errs::kNotFound);
  EXPECT_EQ(CodeOf(post_service->SetStatus(424242, "published", std::nullopt)), errs::kNotFound);
  EXPECT_EQ(CodeOf(post_service->SetTop(424242, true)), errs::kNotFound);
  EXPECT_EQ(CodeOf(post_service->SetTaxonomy(424242, {}, {}, {}, {}, {"tags"})), errs::kNotFound);
  (void)reborn;
}

TEST_P(ContentServiceTest, TaxonomyCountsFollowPosts) {
  // Two categories let the test move a post between them and watch both counts.
  auto a = AddCategory("A", "a");
  auto b = AddCategory("B", "b");
  auto ser = AddSeries("S", "s");
  auto t1 = AddTag("T1", "t1");
  auto t2 = AddTag("T2", "t2");

  auto r = Req("One", "published");
  r.CategoryID = a.ID;
  r.SeriesID = ser.ID;
  r.SeriesOrder = 1;
  r.TagIDs = {t1.ID, t2.ID};
  r.IsTop = true;
  model::Post one = MustCreate(r);
  // A draft with the same category and tag must not raise either count.
  auto d = Req("Draft");
  d.CategoryID = a.ID;
  d.TagIDs = {t1.ID};
  MustCreate(d);
  EXPECT_EQ(Count("categories", a.ID), 1);  // drafts are not counted
  EXPECT_EQ(Count("tags", t1.ID), 1);       // pinned and in a series: still once
  EXPECT_EQ(Count("series", ser.ID), 1);

  // Moving to B: A down, B up. Leaving out tag_ids removes every tag.
  r.CategoryID = b.ID;
  r.TagIDs.clear();
  ASSERT_TRUE(post_service->Update(one.ID, r));
  EXPECT_EQ(Count("categories", a.ID), 0);
  EXPECT_EQ(Count("categories", b.ID), 1);
  EXPECT_EQ(Count("tags", t1.ID), 0);
  EXPECT_TRUE(Reload(one.ID).Tags.empty());

  // Only the named parts change.
  ASSERT_FALSE(post_service->SetTaxonomy(one.ID, std::nullopt, 999, 5, {t2.ID}, {"category"}));
  model::Post got = Reload(one.ID);
  EXPECT_FALSE(got.CategoryID);
  EXPECT_EQ(got.SeriesID, ser.ID);
  EXPECT_TRUE(got.Tags.empty());
  EXPECT_EQ(Count("categories", b.ID), 0);
  // Naming tags alone sets the tag list to t2 and recounts it from 0 to 1.
  ASSERT_FALSE(post_service->SetTaxonomy(one.ID, std::nullopt, {}, {}, {t2.ID}, {"tags"}));
  EXPECT_EQ(Count("tags", t2.ID), 1);
  EXPECT_FALSE(post_service->SetTaxonomy(one.ID, a.ID, {}, {}, {}, {}));  // nothing named
  // With no part named, the a.ID passed above was not applied.
  EXPECT_FALSE(Reload(one.ID).CategoryID);

  // A status change recounts at once.
  ASSERT_FALSE(post_service->SetStatus(one.ID, "draft", std::nullopt));
  EXPECT_EQ(Count("tags", t2.ID), 0);
  EXPECT_EQ(Reload(one.ID).Tags.size(), 1u);
}

// Every change of what readers may see moves the counts with it: status
// changes, deletion and scheduled publishing, not only saves.
TEST_P(ContentServiceTest, CountsFollowEveryVisibilityChange) {
  auto cat = taxonomy_service->CreateCategory("C", "c", "", 0);
  ASSERT_TRUE(cat);
  service::PostCreateReq r;
  r.Title = "p";
  r.Slug = "p";
  r.Status = "draft";
  r.CategoryID = cat->ID;
  auto p = post_service->Create(r);
  ASSERT_TRUE(p);
  // After each step acts, the category count must equal that step's count. Steps run in table
  // order, and each starts from the state the one before left.
  struct Step {
    const char* what;
    std::function<errs::Error()> act;
    int64_t count;
  } steps[] = {
      {"draft", [] { return errs::Error(); }, 0},
      {"published", [&] { return post_service->SetStatus(p->ID, "published", std::nullopt); }, 1},
      {"back to draft", [&] { return post_service->SetStatus(p->ID, "draft", std::nullopt); }, 0},
      {"scheduled, due", [&] { return post_service->SetStatus(p->ID, "scheduled", Now() - 1s); }, 0},
      {"publishing job", [] { return errs::Error(); }, 1},  // run below
      {"deleted", [&] { return post_service->Delete(p->ID); }, 0},
  };
  for (auto& st : steps) {
    SCOPED_TRACE(st.what);
    // The publishing job step is recognised by its text, so renaming it in the table would run its
    // no-op action instead and fail the count check.
    if (std::string(st.what) == "publishing job") {
      // The one post here was scheduled a second in the past, so PublishDue must report exactly
      // one published post.
      auto n = post_service->PublishDue();
      ASSERT_TRUE(n);
      EXPECT_EQ(*n, 1);
    } else {
      // The draft step's action does nothing, so the first check reads the count right after
      // Create.
      ASSERT_FALSE(st.act());
    }
    EXPECT_EQ(Count("categories", cat->ID), st.count);
  }
}

// Slugs a URL cannot carry, or that a fixed route segment shadows, are
// refused when typed; derived ones step around the fixed segments.
TEST_P(ContentServiceTest, SlugsMustSurviveAsOnePathSegment) {
  // Top is a fixed route segment, so the slug derived from the title Top becomes top-1, while a
  // typed top is refused. The other refused slugs carry a slash, a space, ?, #, %, a tab, the
  // escaped bytes or a dot segment. The last case shows CJK, hyphen, underscore, dot and tilde
  // kept as typed.
  struct Case {
    const char* title;
    const char* slug;
    const char* want;  // the stored slug, or "" when refused with 400
  } cases[] = {
      {"Top", "", "top-1"},
      {"置顶", "top", ""},
      {"a", "2025/03/hello", ""},
      {"a", "my post?#1", ""},
      {"a", "100%", ""},
      {"a", "tab\there", ""},
      {"a", "全角\xE3\x80\x80空格", ""},
      {"a", "..", ""},
      {"a", "你好-world_1.2~", "你好-world_1.2~"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.title) + " / " + c.slug);
    service::PostCreateReq r;
    r.Title = c.title;
    r.Slug = c.slug;
    auto p = post_service->Create(r);
    // An empty want string marks a case that must be refused with status 400.
    if (*c.want == '\0') {
      ASSERT_FALSE(p);
      ASSERT_NE(p.error().FindApp(), nullptr);
      EXPECT_EQ(p.error().FindApp()->Status, 400);
    } else {
      ASSERT_TRUE(p) << p.error().Message();
      EXPECT_EQ(p->Slug, c.want);
    }
  }
}

// The answer to an update shows the tags as saved.
TEST_P(ContentServiceTest, UpdateAnswersTheSavedTags) {
  // The two tag names differ, so the answer shows which tag set it reflects.
  auto t1 = taxonomy_service->CreateTag("一", "one");
  auto t2 = taxonomy_service->CreateTag("二", "two");
  ASSERT_TRUE(t1 && t2);
  service::PostCreateReq r;
  r.Title = "p";
  r.Slug = "p";
  r.TagIDs = {t1->ID};
  auto p = post_service->Create(r);
  ASSERT_TRUE(p);
  r.TagIDs = {t2->ID};
  // The request now lists only t2, so an answer built before saving would still show t1's name.
  auto u = post_service->Update(p->ID, r);
  ASSERT_TRUE(u);
  ASSERT_EQ(u->Tags.size(), 1u);
  EXPECT_EQ(u->Tags[0].Name, "二");
}

TEST_P(ContentServiceTest, DeletingTaxonomyDetachesPosts) {
  auto cat = AddCategory("C", "c");
  auto ser = AddSeries("S", "s");
  auto tag = AddTag("T", "t");
  auto r = Req("Kept", "published");
  r.CategoryID = cat.ID;
  r.SeriesID = ser.ID;
  r.SeriesOrder = 2;
  r.TagIDs = {tag.ID};
  model::Post kept = MustCreate(r);
  r.Title = "Gone";
  model::Post gone = MustCreate(r);
  // Gone is deleted before the taxonomy is removed, so the loop below shows that detaching reaches
  // deleted posts too.
  ASSERT_FALSE(post_service->Delete(gone.ID));
  // After the clock moves a minute, UpdatedAt equals the new Now only if detaching rewrote each
  // row.
  Advance(1min);

  ASSERT_FALSE(taxonomy_service->DeleteCategory(cat.ID));
  ASSERT_FALSE(taxonomy_service->DeleteSeries(ser.ID));
  ASSERT_FALSE(taxonomy_service->DeleteTag(tag.ID));
  EXPECT_FALSE(taxonomy_service->DeleteTag(tag.ID));  // unknown id: no error
  for (uint64_t id : {kept.ID, gone.ID}) {
    model::Post p = Reload(id);
    EXPECT_FALSE(p.CategoryID);
    EXPECT_FALSE(p.SeriesID);
    EXPECT_FALSE(p.SeriesOrder);
    EXPECT_TRUE(p.Tags.empty());
    EXPECT_EQ(p.UpdatedAt, db::ToMillis(Now()));
  }
  // The slug kept comes from the title, and false asks for no view count. The post must stay
  // readable without its category, series or tag.
  EXPECT_TRUE(post_service->Detail("kept", false));  // still visible
}

TEST_P(ContentServiceTest, TaxonomyCreateAndUpdateRules) {
  // A second tag with the same name returns the first tag, and its typed slug is discarded.
  auto news = AddTag("News", "");
  auto news2 = AddTag("News", "ignored");
  EXPECT_EQ(news.ID, news2.ID);
  EXPECT_EQ(taxonomy_service->Tags()->size(), 1u);

  auto cat = taxonomy_service->CreateCategory("Tech", "Verbatim Slug", "desc", 7);
  ASSERT_TRUE(cat);
  EXPECT_EQ(cat->Slug, "Verbatim Slug");  // created slugs are kept as typed
  auto clash = taxonomy_service->CreateCategory("Other", "Verbatim Slug", "", 0);
  ASSERT_FALSE(clash);
  EXPECT_EQ(CodeOf(clash.error()), errs::kConflict);

  // An empty slug keeps the slug, while an empty description and a zero sort order overwrite the
  // old values.
  auto renamed = taxonomy_service->UpdateCategory(cat->ID, "Tech 2", "", "", 0);
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->Slug, "Verbatim Slug");
  EXPECT_EQ(renamed->Description, "");  // cleared
  EXPECT_EQ(renamed->SortOrder, 0);
  // An empty name keeps Tech 2. The typed slug goes through the slug maker, so New Slug! becomes
  // new-slug, unlike on create.
  auto reslug = taxonomy_service->UpdateCategory(cat->ID, "", "New Slug!", "d", 1);
  ASSERT_TRUE(reslug);
  EXPECT_EQ(reslug->Slug, "new-slug");  // updated slugs are made
  EXPECT_EQ(reslug->Name, "Tech 2");
  auto other = AddCategory("Other", "other");
  // The made slug is checked against the other categories.
  auto taken = taxonomy_service->UpdateCategory(other.ID, "", "new-slug", "", 0);
  ASSERT_FALSE(taken);
  EXPECT_EQ(CodeOf(taken.error()), errs::kConflict);

  EXPECT_EQ(CodeOf(taxonomy_service->UpdateCategory(99999, "x", "", "", 0).error()),
            errs::kNotFound);
  EXPECT_EQ(CodeOf(taxonomy_service->UpdateTag(99999, "x", "").error()), errs::kNotFound);
  EXPECT_EQ(CodeOf(taxonomy_service->UpdateSeries(99999, "x", "", "", "").error()),
            errs::kNotFound);
  // An empty name and slug leave the tag as it was.
  auto same = taxonomy_service->UpdateTag(news.ID, "", "");
  ASSERT_TRUE(same);
  EXPECT_EQ(same->Name, "News");

  // A post slug that a deleted post held is no obstacle for taxonomy slugs.
  model::Post p = MustCreate(Req("Shared name", "published"));
  ASSERT_FALSE(post_service->Delete(p.ID));
  EXPECT_TRUE(taxonomy_service->CreateSeries("Shared name", "", "", ""));
}

TEST_P(ContentServiceTest, DetailCountsOneViewAndShowsTheCountBefore) {
  auto r = Req("Viewed", "published");
  model::Post p = MustCreate(r);
  // The count is written straight into the table so the answer and the stored value can be told
  // apart: 5 shown, 6 stored.
  Exec("UPDATE posts SET view_count = 5 WHERE id = ?", {p.ID});
  auto d = post_service->Detail("viewed", true);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->post.ViewCount, 5u);
  EXPECT_EQ(Reload(p.ID).ViewCount, 6u);
  // Passing false reads without counting, so the stored count stays at 6.
  EXPECT_TRUE(post_service->Detail("viewed", false));
  EXPECT_EQ(Reload(p.ID).ViewCount, 6u);
  auto missing = post_service->Detail("nope", true);
  ASSERT_FALSE(missing);
  EXPECT_EQ(CodeOf(missing.error()), errs::kNotFound);
}

TEST_P(ContentServiceTest, CardShapes) {
  auto cat = AddCategory("C", "c");
  auto ser = AddSeries("S", "s");
  auto tag = AddTag("T", "t");
  auto r = Req("Card", "published");
  r.CategoryID = cat.ID;
  r.SeriesID = ser.ID;
  r.SeriesOrder = 4;
  r.TagIDs = {tag.ID};
  r.IsTop = true;
  r.IsOriginal = true;
  MustCreate(r);
  MustCreate(Req("Bare", "published"));

  // Empty filters, page 1 of size 10. The test does not rely on the order of the two cards, so it
  // picks each one by slug.
  auto admin = post_service->AdminList("", "", 1, 10);
  ASSERT_TRUE(admin);
  ASSERT_EQ(admin->cards.size(), 2u);
  auto j = [](const service::PostCard& c) { return json::Write(service::ToJSON(c)); };
  std::string card = j(admin->cards[0].Slug == "card" ? admin->cards[0] : admin->cards[1]);
  std::string bare = j(admin->cards[0].Slug == "bare" ? admin->cards[0] : admin->cards[1]);
  // The category is nested as id, name and slug, in that order.
  EXPECT_NE(card.find("\"category\":{\"id\":" + std::to_string(cat.ID) +
                      ",\"name\":\"C\",\"slug\":\"c\"}"),
            std::string::npos);
  EXPECT_NE(card.find("\"series_order\":4"), std::string::npos);
  EXPECT_NE(card.find("\"tags\":[{"), std::string::npos);
  // A post without taxonomy leaves these keys out entirely instead of writing null or empty
  // values.
  for (const char* absent : {"\"category\"", "\"tags\"", "\"series\"", "\"series_order\""})
    EXPECT_EQ(bare.find(absent), std::string::npos) << absent;
  EXPECT_NE(bare.find("\"published_at\":\""), std::string::npos);

  // With no filter set, the pinned card is expected first.
  auto pub = post_service->ListPublic(0, 0, 0, "", "", 1, 10);
  ASSERT_TRUE(pub);
  EXPECT_EQ(pub->cards[0].Slug, "card");
  EXPECT_TRUE(pub->cards[0].Category);
  EXPECT_FALSE(pub->cards[0].Series);  // public lists: no series

  // Search answers a reduced card: the same post shows no pin, no original flag, no category and
  // no tags here.
  auto found = post_service->Search("Card", 1, 10);
  ASSERT_TRUE(found);
  ASSERT_EQ(found->cards.size(), 1u);
  EXPECT_FALSE(found->cards[0].IsTop);
  EXPECT_FALSE(found->cards[0].IsOriginal);
  EXPECT_FALSE(found->cards[0].Category);
  EXPECT_TRUE(found->cards[0].Tags.empty());
}

// TEST_P cases run only when instantiated, and this macro does that for the suite.
FABLOR_BOTH_ENGINES(ContentServiceTest);

}  // namespace
}  // namespace fablor::contenttest
