/*
 * Checks the RSS, sitemap and robots documents the feed handler renders, comparing whole bodies
 * against a small seeded blog on each database engine. The fixture pins the process time zone so
 * dates render with a fixed offset, builds a settings store and service over the scratch database,
 * and hands the handler a fallback base address and the fixture clock. Get calls one handler
 * method through a member pointer on a bare context and keeps status, Content-Type and body. Set
 * writes one site setting as JSON text. Blog seeds posts that readers can and cannot see, plus
 * site settings.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "admin_fixture.h"
#include "handler/feed.h"
#include "repo/setting_repo.h"
#include "service/setting_service.h"

namespace fablor::admintest {
namespace {

using namespace std::chrono_literals;
using F = handler::FeedHandler;

// Dates in the documents are written in the server's zone; pin it.
class FeedTest : public contenttest::ContentTest {
 protected:
  // Saves any existing TZ before replacing it so TearDown can restore it. tzset makes the C
  // library reread the variable; without it, local time conversions would keep the old zone. The
  // zone is set before the base SetUp so anything that SetUp creates already sees it.
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) saved_tz_ = tz;
    setenv("TZ", "Asia/Shanghai", 1);
    tzset();
    ContentTest::SetUp();
    // A skipped engine or a failed base setup leaves the stores unbuilt, so nothing more is
    // created.
    if (IsSkipped() || HasFatalFailure()) return;
    setting_repo = std::make_unique<repo::SettingRepo>(DB());
    settings = std::make_unique<service::SettingService>(*setting_repo);
    // The literal address is the fallback base used whenever site_url is missing or unusable. The
    // lambda makes the handler read the fixture clock rather than the real one.
    feed =
        std::make_unique<F>(*posts, *settings, "http://localhost:8080", [this] { return Now(); });
  }
  // Restores TZ after the base teardown, or unsets it if it was not set before.
  void TearDown() override {
    ContentTest::TearDown();
    if (saved_tz_)
      setenv("TZ", saved_tz_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

  struct Doc {
    int status = 0;
    std::string type;
    std::string body;
  };
  // Calls a handler method through a member pointer, so one helper serves RSS, Sitemap and Robots.
  // The request context is left at its defaults.
  Doc Get(void (F::*m)(http::Context&)) {
    http::Context c;
    (feed.get()->*m)(c);
    return {c.res.status, std::string(c.res.headers.Get("Content-Type")), c.res.body};
  }

  // Setting values are JSON text, so a string value must carry its own quotes. The fatal assertion
  // returns only from this helper, not from the calling test.
  void Set(const std::string& key, const std::string& json_value) {
    ASSERT_FALSE(setting_repo->Upsert(key, json_value, "site", true));
  }

  // A small blog: an old pinned post, a newer one, a due scheduled post not
  // yet switched (no publication time), and two posts readers cannot see.
  void Blog() {
    // Set 240 hours back, this is the oldest published post, yet it heads the feed because it is
    // pinned. The update puts XML special characters in its title and excerpt to exercise
    // escaping.
    model::Post top = AddPost("old-top", "published", Now() - 240h);
    Exec("UPDATE posts SET is_top = 1, title = ?, excerpt = ? WHERE id = ?",
         {"Pinned & <old>", "Fish \"and\" chips", top.ID});
    AddPost("newer", "published", Now() - 1h);
    // Its schedule has already passed but it was never switched to published, so it has no
    // publication time and renders with an empty pubDate.
    model::Post due = AddPost("due", "scheduled");
    Exec("UPDATE posts SET scheduled_at = ? WHERE id = ?", {Now() - 1min, due.ID});
    AddPost("draft", "draft");
    // A future schedule and a draft are both kept out of every document.
    model::Post later = AddPost("later", "scheduled");
    Exec("UPDATE posts SET scheduled_at = ? WHERE id = ?", {Now() + 1h, later.ID});
    Set("site_url", R"("  https://blog.example.com//  ")");
    Set("site_name", R"("Fablor & Co")");
    Set("tagline", R"("写点东西")");
  }

  std::unique_ptr<repo::SettingRepo> setting_repo;
  std::unique_ptr<service::SettingService> settings;
  std::unique_ptr<F> feed;

 private:
  std::optional<std::string> saved_tz_;
};

// The pinned post comes first, then the rest. & becomes &amp;, < and > become &lt; and &gt;, and a
// double quote becomes &#34;. The build date is the fixture clock in the pinned zone.
TEST_P(FeedTest, RSSOfASmallBlog) {
  Blog();
  Doc d = Get(&F::RSS);
  EXPECT_EQ(d.status, 200);
  EXPECT_EQ(d.type, "application/rss+xml; charset=utf-8");
  EXPECT_EQ(d.body, R"(<?xml version="1.0" encoding="UTF-8"?>
<rss version="2.0">
  <channel>
    <title>Fablor &amp; Co</title>
    <link>https://blog.example.com/</link>
    <description>写点东西</description>
    <language>zh-CN</language>
    <lastBuildDate>Sun, 01 Mar 2026 09:05:07 +0800</lastBuildDate>
    <item>
      <title>Pinned &amp; &lt;old&gt;</title>
      <link>https://blog.example.com/post/old-top</link>
      <guid>https://blog.example.com/post/old-top</guid>
      <description>Fish &#34;and&#34; chips</description>
      <pubDate>Thu, 19 Feb 2026 09:05:07 +0800</pubDate>
    </item>
    <item>
      <title>Title newer</title>
      <link>https://blog.example.com/post/newer</link>
      <guid>https://blog.example.com/post/newer</guid>
      <description>Excerpt of newer</description>
      <pubDate>Sun, 01 Mar 2026 08:05:07 +0800</pubDate>
    </item>
    <item>
      <title>Title due</title>
      <link>https://blog.example.com/post/due</link>
      <guid>https://blog.example.com/post/due</guid>
      <description>Excerpt of due</description>
      <pubDate></pubDate>
    </item>
  </channel>
</rss>)");
}

// One pinned post plus 25 published a minute apart yields only 20 items: the pinned one first,
// then p0 through p18, so p19 is the first post cut.
TEST_P(FeedTest, RSSHoldsTwentyItemsPinnedFirst) {
  model::Post top = AddPost("pinned", "published", Now() - 1000h);
  Exec("UPDATE posts SET is_top = 1 WHERE id = ?", {top.ID});
  for (int i = 0; i < 25; ++i) AddPost("p" + std::to_string(i), "published", Now() - i * 1min);
  std::string body = Get(&F::RSS).body;
  size_t items = 0;
  for (size_t at = body.find("<item>"); at != std::string::npos; at = body.find("<item>", at + 1))
    ++items;
  EXPECT_EQ(items, 20u);
  const std::string pinned = "<link>http://localhost:8080/post/pinned<";
  // The first post link in the body must be the pinned one, even though that post is the oldest.
  EXPECT_EQ(body.find("<link>http://localhost:8080/post/"), body.find(pinned)) << body;
  EXPECT_NE(body.find("/post/p18<"), std::string::npos);
  EXPECT_EQ(body.find("/post/p19<"), std::string::npos);
}

// The sitemap lists the home page, then the visible posts in feed order, each with lastmod as a
// day when it has a publication time, then the fixed about, friends and guestbook pages.
TEST_P(FeedTest, SitemapOfASmallBlog) {
  Blog();
  Doc d = Get(&F::Sitemap);
  EXPECT_EQ(d.status, 200);
  EXPECT_EQ(d.type, "application/xml; charset=utf-8");
  EXPECT_EQ(d.body, R"(<?xml version="1.0" encoding="UTF-8"?>
<urlset xmlns="http://www.sitemaps.org/schemas/sitemap/0.9">
  <url>
    <loc>https://blog.example.com/</loc>
  </url>
  <url>
    <loc>https://blog.example.com/post/old-top</loc>
    <lastmod>2026-02-19</lastmod>
  </url>
  <url>
    <loc>https://blog.example.com/post/newer</loc>
    <lastmod>2026-03-01</lastmod>
  </url>
  <url>
    <loc>https://blog.example.com/post/due</loc>
  </url>
  <url>
    <loc>https://blog.example.com/about</loc>
  </url>
  <url>
    <loc>https://blog.example.com/friends</loc>
  </url>
  <url>
    <loc>https://blog.example.com/guestbook</loc>
  </url>
</urlset>)");
}

// With no settings rows, the fallback base and the default site name and description are used. An
// empty blog still gets the fixed pages and an empty channel.
TEST_P(FeedTest, EmptyBlogWithoutSettingsUsesTheDefaults) {
  EXPECT_EQ(Get(&F::Sitemap).body, R"(<?xml version="1.0" encoding="UTF-8"?>
<urlset xmlns="http://www.sitemaps.org/schemas/sitemap/0.9">
  <url>
    <loc>http://localhost:8080/</loc>
  </url>
  <url>
    <loc>http://localhost:8080/about</loc>
  </url>
  <url>
    <loc>http://localhost:8080/friends</loc>
  </url>
  <url>
    <loc>http://localhost:8080/guestbook</loc>
  </url>
</urlset>)");
  EXPECT_EQ(Get(&F::RSS).body, R"(<?xml version="1.0" encoding="UTF-8"?>
<rss version="2.0">
  <channel>
    <title>我的博客</title>
    <link>http://localhost:8080/</link>
    <description>个人博客</description>
    <language>zh-CN</language>
    <lastBuildDate>Sun, 01 Mar 2026 09:05:07 +0800</lastBuildDate>
  </channel>
</rss>)");
  Doc robots = Get(&F::Robots);
  EXPECT_EQ(robots.status, 200);
  EXPECT_EQ(robots.type, "text/plain; charset=utf-8");
  EXPECT_EQ(
      robots.body,
      "User-agent: *\nAllow: /\nDisallow: /admin\nSitemap: http://localhost:8080/sitemap.xml\n");
}

// Each case clears all settings and optionally writes site_url. It then checks both the computed
// base and the Sitemap line of robots.txt, which must follow that base.
TEST_P(FeedTest, EffectiveBase) {
  struct Case {
    const char* setting;  // JSON text of site_url; "" for no row
    const char* base;
  };
  const Case cases[] = {
      {"", "http://localhost:8080"},
      {R"("")", "http://localhost:8080"},
      {R"("   ")", "http://localhost:8080"},
      {R"("//")", "http://localhost:8080"},  // nothing but slashes is no address
      {"42", "http://localhost:8080"},       // not a string
      {R"(" https://a.example/blog// ")", "https://a.example/blog"},
      {R"("\thttps://b.example\n")", "https://b.example"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    Exec("DELETE FROM settings");
    // An empty setting text means no row is written at all.
    if (*c.setting) Set("site_url", c.setting);
    EXPECT_EQ(feed->effectiveBase(), c.base);
    std::string robots = Get(&F::Robots).body;
    EXPECT_EQ(robots.substr(robots.rfind("Sitemap: ")),
              std::string("Sitemap: ") + c.base + "/sitemap.xml\n");
  }
}

// Renaming both tables makes every settings and post query fail. Each document must still answer
// 200, built on the fallback base and the default name, and list no post.
TEST_P(FeedTest, StoreFailuresStillAnswerADocument) {
  Blog();
  Exec("ALTER TABLE settings RENAME TO settings_gone");
  Exec("ALTER TABLE posts RENAME TO posts_gone");
  for (auto m : {&F::RSS, &F::Sitemap, &F::Robots}) {
    Doc d = Get(m);
    EXPECT_EQ(d.status, 200);
    EXPECT_NE(d.body.find("http://localhost:8080/"), std::string::npos) << d.body;
    EXPECT_EQ(d.body.find("/post/"), std::string::npos) << d.body;
  }
  EXPECT_NE(Get(&F::RSS).body.find("<title>我的博客</title>"), std::string::npos);
}

// Runs every test here once per database engine.
FABLOR_BOTH_ENGINES(FeedTest);

}  // namespace
}  // namespace fablor::admintest
