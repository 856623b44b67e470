/*
 * Tests the post repository's read and write paths and runs each case on every engine that
 * FABLOR_BOTH_ENGINES registers. Each test makes rows with the fixture's AddPost and then sets
 * single columns through raw SQL in Exec. It then checks what ListPublic, Search, GetBySlug,
 * Adjacent, PublishDue, Update, SoftDelete, SlugExists and ReplaceTags return. Times come from the
 * fixture's clock (Now, SetNow, Advance), so stored timestamps can be compared exactly.
 */
#include <gtest/gtest.h>

#include "content_fixture.h"

namespace fablor::contenttest {
namespace {

// An empty subclass gives the parameterized suite its own name; every helper used below comes from
// ContentTest.
class PostRepoTest : public ContentTest {};

// Where a post shows up: list, search, slug lookup.
struct Seen {
  // One flag per read path; comparing the whole struct means a failure shows all three paths at
  // once instead of stopping at the first.
  bool listed, searched, by_slug;
  bool operator==(const Seen&) const = default;
};

// Each case sets status, scheduled_at and deleted_at on its own row, and all three read paths must
// agree. Rows show when published, or when scheduled with a time at or before now (-1s shows; +60s
// and null do not). Drafts, unknown statuses and soft-deleted rows stay hidden.
TEST_P(PostRepoTest, VisibilityFollowsTheRowAlone) {
  struct Case {
    const char* slug;
    const char* status;
    std::optional<std::chrono::milliseconds> scheduled;  // relative to now
    bool deleted;
    bool visible;
  };
  const Case cases[] = {
      {"published", "published", std::nullopt, false, true},
      {"due-1s", "scheduled", -1000ms, false, true},
      {"future-1m", "scheduled", 60000ms, false, false},
      {"scheduled-null", "scheduled", std::nullopt, false, false},
      {"draft", "draft", std::nullopt, false, false},
      {"odd-status", "archived", std::nullopt, false, false},
      {"deleted", "published", std::nullopt, true, false},
  };
  for (const auto& c : cases) {
    model::Post p = AddPost(c.slug, c.status);
    if (c.scheduled)
      Exec("UPDATE posts SET scheduled_at = ? WHERE id = ?", {Now() + *c.scheduled, p.ID});
    // The repository's write calls yield a value that is false on success, hence ASSERT_FALSE here
    // and below.
    if (c.deleted) ASSERT_FALSE(posts->SoftDelete(p.ID));
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.slug);
    // ListPublic takes category, series and tag ids (0 for none), keyword, sort, offset and limit;
    // the slug doubles as keyword, and only its presence in the result is checked.
    auto list = posts->ListPublic(0, 0, 0, c.slug, "", 0, 50);
    auto found = posts->Search(c.slug, 0, 50);
    auto one = posts->GetBySlug(c.slug);
    // Any read error fails the case before the visibility check, so a false flag always means
    // "hidden", never "failed".
    ASSERT_TRUE(list && found && one);
    // Matches the exact slug, because a keyword such as "published" can also bring back other
    // rows.
    auto has = [&](const std::vector<model::Post>& v) {
      for (const auto& p : v)
        if (p.Slug == c.slug) return true;
      return false;
    };
    Seen want{c.visible, c.visible, c.visible};
    EXPECT_EQ((Seen{has(list->posts), has(found->posts), one->has_value()}), want);
  }
  // The due post keeps a null published_at until the job runs; the job moves it.
  auto due = posts->GetBySlug("due-1s");
  EXPECT_FALSE((*due)->PublishedAt);
  // Exactly one row is due: future-1m is still ahead of now and scheduled-null has no time at all.
  auto changed = posts->PublishDue();
  ASSERT_TRUE(changed);
  EXPECT_EQ(*changed, 1);
  // published_at becomes the job's current time in milliseconds.
  EXPECT_EQ(posts->GetBySlug("due-1s")->value().PublishedAt, db::ToMillis(Now()));
  // A second run finds nothing, so repeating the job changes nothing.
  EXPECT_EQ(*posts->PublishDue(), 0);
}

// 17:00+08:00 and 04:00-05:00 are both 09:00Z, 30s before now; 17:01+08:00 is 09:01Z, 30s after.
// Only the first two are due, so total is 2.
TEST_P(PostRepoTest, ScheduledTimesCompareAsInstantsWhateverTheZone) {
  // 09:00Z written as 17:00+08:00 and 04:00-05:00; now is 09:00:30Z.
  SetNow(*timeutil::ParseRFC3339("2026-03-01T09:00:30Z"));
  model::Post east = AddPost("east", "scheduled");
  model::Post west = AddPost("west", "scheduled");
  model::Post late = AddPost("late", "scheduled");
  Exec("UPDATE posts SET scheduled_at = ? WHERE id = ?",
       {*timeutil::ParseRFC3339("2026-03-01T17:00:00+08:00"), east.ID});
  Exec("UPDATE posts SET scheduled_at = ? WHERE id = ?",
       {*timeutil::ParseRFC3339("2026-03-01T04:00:00-05:00"), west.ID});
  Exec("UPDATE posts SET scheduled_at = ? WHERE id = ?",
       {*timeutil::ParseRFC3339("2026-03-01T17:01:00+08:00"), late.ID});
  auto list = posts->ListPublic(0, 0, 0, "", "", 0, 50);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->total, 2);
  // The slug lookup applies the same instant comparison and hides the late post.
  EXPECT_FALSE(*posts->GetBySlug("late"));
}

// The "latest" sort puts pinned rows first and then newest published_at (fresh -1h, popular -24h).
// "popular" ignores pinning and orders by view_count, with ties broken newest first. In both
// sorts, due-null, which has no published_at, comes last.
TEST_P(PostRepoTest, OrdersAndKeywords) {
  model::Post old_pinned = AddPost("old-pinned", "published", Now() - 48h);
  model::Post popular = AddPost("popular", "published", Now() - 24h);
  model::Post fresh = AddPost("fresh", "published", Now() - 1h);
  model::Post due = AddPost("due-null", "scheduled");  // visible, no published_at
  Exec("UPDATE posts SET scheduled_at = ? WHERE id = ?", {Now() - 1s, due.ID});
  Exec("UPDATE posts SET is_top = 1 WHERE id = ?", {old_pinned.ID});
  Exec("UPDATE posts SET view_count = 100 WHERE id = ?", {popular.ID});

  auto latest = posts->ListPublic(0, 0, 0, "", "latest", 0, 50);
  ASSERT_TRUE(latest);
  EXPECT_EQ(Slugs(latest->posts),
            (std::vector<std::string>{"old-pinned", "fresh", "popular", "due-null"}));
  auto pop = posts->ListPublic(0, 0, 0, "", "popular", 0, 50);
  ASSERT_TRUE(pop);
  EXPECT_EQ(Slugs(pop->posts),
            (std::vector<std::string>{"popular", "fresh", "old-pinned", "due-null"}));

  // The keyword is a LIKE pattern: "%" matches everything, "_" any character.
  for (const char* kw : {"%", "_"}) {
    auto all = posts->ListPublic(0, 0, 0, kw, "", 0, 50);
    ASSERT_TRUE(all);
    // Four rows match, due-null included, because it is visible even without published_at.
    EXPECT_EQ(all->total, 4) << kw;
    EXPECT_EQ(posts->Search(kw, 0, 50)->total, 4) << kw;
  }
  // The list's keyword looks at title and excerpt only; search also at the body.
  Exec("UPDATE posts SET content_text = 'needle in body' WHERE id = ?", {fresh.ID});
  // fresh's title and excerpt lack "needle", so the list finds nothing while Search finds it in
  // content_text.
  EXPECT_EQ(posts->ListPublic(0, 0, 0, "needle", "", 0, 50)->total, 0);
  EXPECT_EQ(Slugs(posts->Search("needle", 0, 50)->posts), std::vector<std::string>{"fresh"});
  // Keywords too long to be a sensible pattern match nothing and cost nothing.
  std::string huge(repo::kMaxKeywordBytes + 1, '%');
  // kMaxKeywordBytes + 1 wildcards would match every row as a pattern, yet the total is 0, so the
  // length limit applies before any matching.
  EXPECT_EQ(posts->ListPublic(0, 0, 0, huge, "", 0, 50)->total, 0);
  EXPECT_EQ(posts->Search(huge, 0, 50)->total, 0);
}

TEST_P(PostRepoTest, FiltersAndRelatedRows) {
  auto cat = AddCategory("Cat", "cat");
  auto ser = AddSeries("Ser", "ser");
  auto t1 = AddTag("T1", "t1");
  auto t2 = AddTag("T2", "t2");
  auto unused = AddTag("Unused", "unused");
  model::Post a = AddPost("a");
  model::Post b = AddPost("b");
  Exec("UPDATE posts SET category_id = ?, series_id = ?, series_order = 1 WHERE id = ?",
       {cat.ID, ser.ID, a.ID});
  // Tags are given out of id order; the check below looks only at how many come back.
  ASSERT_FALSE(posts->ReplaceTags(a.ID, {t2.ID, t1.ID}));
  ASSERT_FALSE(posts->ReplaceTags(b.ID, {t1.ID}));

  auto by_cat = posts->ListPublic(cat.ID, 0, 0, "", "", 0, 50);
  ASSERT_TRUE(by_cat);
  ASSERT_EQ(Slugs(by_cat->posts), std::vector<std::string>{"a"});
  const model::Post& got = by_cat->posts[0];
  ASSERT_TRUE(got.CategoryRef);
  EXPECT_EQ(got.CategoryRef->Slug, "cat");
  EXPECT_FALSE(got.SeriesRef);  // public lists carry no series
  // Both tags are attached to the list card.
  ASSERT_EQ(got.Tags.size(), 2u);
  EXPECT_TRUE(got.ContentMD.empty());  // lists carry no bodies

  EXPECT_EQ(posts->ListPublic(0, ser.ID, 0, "", "", 0, 50)->total, 1);
  // t1 sits on both a and b.
  EXPECT_EQ(posts->ListPublic(0, 0, t1.ID, "", "", 0, 50)->total, 2);
  // A tag with no posts gives an empty page and a zero total rather than an error.
  auto none = posts->ListPublic(0, 0, unused.ID, "", "", 0, 50);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->total, 0);
  EXPECT_TRUE(none->posts.empty());

  // Detail and admin reads carry everything.
  auto one = posts->GetBySlug("a");
  ASSERT_TRUE(one && *one);
  EXPECT_TRUE((*one)->SeriesRef && (*one)->CategoryRef);
  EXPECT_EQ((*one)->ContentMD, "Body of a");
  // ListAdmin counts both posts; the two empty strings add no filter.
  auto admin = posts->ListAdmin("", "", 0, 50);
  ASSERT_TRUE(admin);
  EXPECT_EQ(admin->total, 2);
  for (const auto& p : admin->posts)
    if (p.Slug == "a") EXPECT_TRUE(p.SeriesRef);

  // Replacing: empty removes all; a duplicate id rolls the whole set back.
  auto dup = posts->ReplaceTags(b.ID, {t2.ID, t2.ID});
  // A repeated id makes ReplaceTags fail.
  EXPECT_TRUE(dup);
  // After the failed call b still holds only t1, so a failed replace leaves the earlier set
  // untouched.
  EXPECT_EQ(Reload(b.ID).Tags.size(), 1u);
  EXPECT_EQ(Reload(b.ID).Tags[0].ID, t1.ID);
  // An empty list is accepted and clears every tag.
  ASSERT_FALSE(posts->ReplaceTags(b.ID, {}));
  EXPECT_TRUE(Reload(b.ID).Tags.empty());
}

TEST_P(PostRepoTest, SeriesAndTimeNeighbours) {
  auto ser = AddSeries("S", "s");
  model::Post p1 = AddPost("s1", "published", Now() - 72h);
  model::Post p3 = AddPost("s3", "published", Now() - 48h);
  model::Post p3b = AddPost("s3-twin", "published", Now() - 47h);
  model::Post loose = AddPost("s-loose", "published", Now() - 24h);
  model::Post tie_low = AddPost("tie-low", "published", Now() - 12h);
  model::Post tie_high = AddPost("tie-high", "published", Now() - 12h);
  model::Post due = AddPost("due-null", "scheduled");
  Exec("UPDATE posts SET scheduled_at = ? WHERE id = ?", {Now() - 1s, due.ID});
  // p1 gets order 1, and p3 and its twin both get order 3; loose joins the series below with no
  // order, which puts it in time mode.
  for (auto [id, order] :
       std::vector<std::pair<uint64_t, int>>{{p1.ID, 1}, {p3.ID, 3}, {p3b.ID, 3}})
    Exec("UPDATE posts SET series_id = ?, series_order = ? WHERE id = ?", {ser.ID, order, id});
  Exec("UPDATE posts SET series_id = ? WHERE id = ?", {ser.ID, loose.ID});

  // "-" marks an absent neighbour in the table below.
  auto slug = [](const std::optional<model::Post>& p) { return p ? p->Slug : std::string("-"); };
  struct Case {
    const char* slug;
    const char* prev;
    const char* next;
  };
  const Case cases[] = {
      {"s1", "-", "s3"},                  // series mode; the twin with order 3 loses the tie on id
      {"s3", "s1", "-"},                  // same order is never a neighbour
      {"s-loose", "s3-twin", "tie-low"},  // series without order: time mode, any series
      {"tie-high", "s-loose", "-"},       // same instant is not earlier nor later
      {"due-null", "-", "-"},             // no published_at: no neighbours
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.slug);
    auto post = posts->GetBySlug(c.slug);
    ASSERT_TRUE(post && *post);
    auto n = posts->Adjacent(**post);
    EXPECT_EQ(slug(n.prev), c.prev);
    EXPECT_EQ(slug(n.next), c.next);
  }
  // Ties in time go to the lower id.
  auto n = posts->Adjacent(Reload(loose.ID));
  // min() keeps the check independent of which tie post got the lower id.
  EXPECT_EQ(n.next->ID, std::min(tie_low.ID, tie_high.ID));
}

TEST_P(PostRepoTest, CountersCreatedAndDeletedAreNeverRewritten) {
  model::Post p = AddPost("p");
  Time created = p.CreatedAt;
  Exec("UPDATE posts SET like_count = 7, comment_count = 3 WHERE id = ?", {p.ID});
  // With the clock moved 5s, any stray write to updated_at would show as a different value.
  Advance(5s);
  posts->IncrView(p.ID);
  posts->IncrView(p.ID);
  EXPECT_EQ(Reload(p.ID).UpdatedAt, created);  // views leave updated_at alone

  // The copy holds zeroed counters and a false created_at, as a stale editor would send them.
  model::Post stale = p;  // counters as read before the views
  stale.Title = "New title";
  stale.ViewCount = 0;
  stale.LikeCount = 0;
  stale.CommentCount = 0;
  stale.CreatedAt = Now() - 1000h;
  ASSERT_FALSE(posts->Update(stale));
  model::Post got = Reload(p.ID);
  EXPECT_EQ(got.Title, "New title");
  // The two IncrView calls survive the stale zeros, so Update does not write view, like or comment
  // counts.
  EXPECT_EQ(got.ViewCount, 2u);
  EXPECT_EQ(got.LikeCount, 7u);
  EXPECT_EQ(got.CommentCount, 3u);
  EXPECT_EQ(got.CreatedAt, created);
  // Only a real edit moves updated_at, to the advanced clock.
  EXPECT_EQ(got.UpdatedAt, db::ToMillis(Now()));

  ASSERT_FALSE(posts->SoftDelete(p.ID));
  ASSERT_FALSE(posts->Update(got));  // editing a deleted post keeps it deleted
  EXPECT_TRUE(Reload(p.ID).DeletedAt);
  EXPECT_FALSE(posts->SoftDelete(987654));  // no row: no error
}

TEST_P(PostRepoTest, DeletedPostsGiveUpTheirSlug) {
  model::Post old = AddPost("reused");
  ASSERT_FALSE(posts->SoftDelete(old.ID));
  // Soft-deleted rows do not count; the 0 excludes no id.
  EXPECT_FALSE(posts->SlugExists("reused", 0));
  // A new post takes the slug; the deleted row is renamed out of the way.
  model::Post fresh = AddPost("reused");
  EXPECT_NE(fresh.ID, 0u);
  // Creating a post with the same slug moves the deleted row to RetiredSlug(slug, id).
  EXPECT_EQ(Reload(old.ID).Slug, repo::RetiredSlug("reused", old.ID));
  EXPECT_TRUE(posts->SlugExists("reused", 0));
  // Excluding the post's own id ignores it, as an update that keeps its slug needs.
  EXPECT_FALSE(posts->SlugExists("reused", fresh.ID));
  // An update can take a deleted post's slug too.
  model::Post other = AddPost("other");
  ASSERT_FALSE(posts->SoftDelete(fresh.ID));
  other.Slug = "reused";
  ASSERT_FALSE(posts->Update(other));
  EXPECT_EQ(Reload(other.ID).Slug, "reused");
  // Retired slugs fit the column (160 characters) and keep whole characters.
  std::string long_slug;
  // 160 characters of 3 UTF-8 bytes each, 480 bytes, so the retired form must cut the slug.
  for (int i = 0; i < 160; ++i) long_slug += "汉";
  // The largest uint64 id gives the longest possible suffix.
  std::string retired = repo::RetiredSlug(long_slug, 18446744073709551615ull);
  // "~deleted-" (9 characters) plus 20 digits makes 29 characters.
  std::string suffix = "~deleted-18446744073709551615";
  ASSERT_GT(retired.size(), suffix.size());
  EXPECT_EQ(retired.substr(retired.size() - suffix.size()), suffix);
  // Kept bytes / 3 + 29 = 160, so 131 of the Chinese characters remain.
  EXPECT_EQ((retired.size() - suffix.size()) / 3 + suffix.size(), 160u);
  // A whole number of 3-byte characters shows the cut fell on a character boundary.
  EXPECT_EQ((retired.size() - suffix.size()) % 3, 0u);
  model::Post long_old = AddPost(long_slug);
  ASSERT_FALSE(posts->SoftDelete(long_old.ID));
  model::Post long_new = AddPost(long_slug);
  EXPECT_NE(long_new.ID, 0u);
  EXPECT_EQ(Reload(long_old.ID).Slug, repo::RetiredSlug(long_slug, long_old.ID));
}

// Search fills view_count but leaves is_top, is_original, content_md and status at their defaults,
// even though this row sets them.
TEST_P(PostRepoTest, SearchSelectsCardColumnsOnly) {
  model::Post p = AddPost("pinned");
  Exec("UPDATE posts SET is_top = 1, is_original = 1, view_count = 9 WHERE id = ?", {p.ID});
  auto r = posts->Search("pinned", 0, 10);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->posts.size(), 1u);
  const model::Post& got = r->posts[0];
  EXPECT_EQ(got.ViewCount, 9u);
  EXPECT_FALSE(got.IsTop);
  EXPECT_FALSE(got.IsOriginal);
  EXPECT_TRUE(got.ContentMD.empty());
  EXPECT_TRUE(got.Status.empty());
}

TEST_P(PostRepoTest, AbsurdOffsetsGiveEmptyPages) {
  AddPost("a");
  // Offsets from 1 up to the int64 maximum all succeed with an empty page, and ListPublic still
  // reports the true total of 1.
  for (int64_t offset : {int64_t{1}, int64_t{1} << 40, std::numeric_limits<int64_t>::max()}) {
    auto list = posts->ListPublic(0, 0, 0, "", "", offset, 50);
    ASSERT_TRUE(list) << list.error().Message();
    EXPECT_EQ(list->total, 1);
    EXPECT_TRUE(list->posts.empty());
    auto found = posts->Search("a", offset, 50);
    ASSERT_TRUE(found) << found.error().Message();
    EXPECT_TRUE(found->posts.empty());
    auto admin = posts->ListAdmin("", "", offset, 50);
    ASSERT_TRUE(admin) << admin.error().Message();
    EXPECT_TRUE(admin->posts.empty());
  }
}

FABLOR_BOTH_ENGINES(PostRepoTest);

}  // namespace
}  // namespace fablor::contenttest
