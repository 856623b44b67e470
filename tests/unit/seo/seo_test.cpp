/*
 * Compares the RSS, sitemap and robots texts with exact expected bytes, including escaping and
 * date formats. Dates are printed in the process's local time zone, so each test sets TZ and calls
 * tzset before building its document.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include "seo/seo.h"

using namespace fablor;

namespace {
// Dereferences without a check, so every literal given here must be valid RFC 3339.
timeutil::Time at(const char* s) { return *timeutil::ParseRFC3339(s); }
}  // namespace

TEST(Seo, RssDocumentExactBytes) {
  // Dates in the feed follow the local zone: 06:05:09Z prints as 14:05:09 +0800.
  setenv("TZ", "Asia/Shanghai", 1);
  tzset();
  std::vector<seo::FeedPost> posts = {
      {"A & <B>", "a-b", "say \"hi\"\n", at("2025-03-01T06:05:09Z")},
      {"Due", "due", "", std::nullopt},
  };
  // The base URL ends in two slashes, and the channel link comes out with a single one.
  auto doc = seo::RSS("https://blog.example//", "我的博客", "个人博客", posts,
                      at("2025-03-02T00:00:00Z"));
  // &, < and > become named entities, a double quote becomes &#34; and a newline &#xA;. A post
  // without a time gets an empty pubDate.
  EXPECT_EQ(doc,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<rss version=\"2.0\">\n"
            "  <channel>\n"
            "    <title>我的博客</title>\n"
            "    <link>https://blog.example/</link>\n"
            "    <description>个人博客</description>\n"
            "    <language>zh-CN</language>\n"
            "    <lastBuildDate>Sun, 02 Mar 2025 08:00:00 +0800</lastBuildDate>\n"
            "    <item>\n"
            "      <title>A &amp; &lt;B&gt;</title>\n"
            "      <link>https://blog.example/post/a-b</link>\n"
            "      <guid>https://blog.example/post/a-b</guid>\n"
            "      <description>say &#34;hi&#34;&#xA;</description>\n"
            "      <pubDate>Sat, 01 Mar 2025 14:05:09 +0800</pubDate>\n"
            "    </item>\n"
            "    <item>\n"
            "      <title>Due</title>\n"
            "      <link>https://blog.example/post/due</link>\n"
            "      <guid>https://blog.example/post/due</guid>\n"
            "      <description></description>\n"
            "      <pubDate></pubDate>\n"
            "    </item>\n"
            "  </channel>\n"
            "</rss>");
  // The XML declaration is 38 characters, so the first newline is at index 38.
  EXPECT_EQ(doc.find('\n'), 38u);  // the 39-byte declaration
}

TEST(Seo, SitemapAndRobots) {
  // In UTC, lastmod keeps the UTC calendar day of the post.
  setenv("TZ", "UTC", 1);
  tzset();
  // The second post has no time, so its entry has no lastmod.
  std::vector<seo::FeedPost> posts = {{"x", "p1", "", at("2025-03-01T06:05:09Z")},
                                      {"y", "p2", "", std::nullopt}};
  // The home page comes first, then posts in the given order, then the extra paths. A base without
  // a trailing slash still gets one for the home URL.
  auto doc = seo::Sitemap("http://localhost:8080", posts, {"/about", "/friends", "/guestbook"});
  EXPECT_EQ(doc,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\n"
            "  <url>\n    <loc>http://localhost:8080/</loc>\n  </url>\n"
            "  <url>\n    <loc>http://localhost:8080/post/p1</loc>\n"
            "    <lastmod>2025-03-01</lastmod>\n  </url>\n"
            "  <url>\n    <loc>http://localhost:8080/post/p2</loc>\n  </url>\n"
            "  <url>\n    <loc>http://localhost:8080/about</loc>\n  </url>\n"
            "  <url>\n    <loc>http://localhost:8080/friends</loc>\n  </url>\n"
            "  <url>\n    <loc>http://localhost:8080/guestbook</loc>\n  </url>\n"
            "</urlset>");
  // The trailing slash of the base is not doubled before sitemap.xml.
  EXPECT_EQ(seo::Robots("https://b.example/"),
            "User-agent: *\nAllow: /\nDisallow: /admin\nSitemap: https://b.example/sitemap.xml\n");
}

TEST(Seo, EscapeReplacesCharactersXmlCannotHold) {
  // The literal is split after \x01 because "\x01b" would read as one hex escape. The control byte
  // and the invalid byte 0xff each become U+FFFD, and the apostrophe and tab become numeric
  // references.
  EXPECT_EQ(seo::EscapeXML("a\x01" "b\xff'\t"), "a\uFFFDb\uFFFD&#39;&#x9;");
}
