/*
 * Tests the Markdown front end: Render's HTML, PlainText, Excerpt and Stats, each checked against
 * exact expected values, and RenderAll against those four separate calls. Hostile inputs go
 * through RenderAll. Their HTML is then checked by FindUnsafe from html_safety.h and all three
 * strings by a UTF-8 structure check, so the output is judged by an independent parser. Further
 * tests render from several threads and through RenderBounded. Its result must match RenderAll,
 * and its time limit must surface as an app error with status 400.
 */
#include "text/markdown.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "unit/text/html_safety.h"
#include "unit/text/text_test_util.h"

namespace fablor::text {
namespace {

using testing::repeat;

// Every entry point must give empty strings and zero counts, and Excerpt adds no ellipsis even
// though n is 120.
TEST(Render, EmptySourceGivesEmptyResults) {
  EXPECT_EQ(Render(""), "");
  EXPECT_EQ(PlainText(""), "");
  EXPECT_EQ(Excerpt("", 120), "");
  TextStats st = Stats("");
  EXPECT_EQ(st.words, 0);
  EXPECT_EQ(st.reading_minutes, 0);
}

// Each case compares the full Render output byte for byte, trailing newline included. The raw HTML
// cases show the allow-list runs after rendering: scripts and iframes lose their content, spans
// lose class and onclick, and a javascript link is reduced to its text.
TEST(Render, MarkdownFeatures) {
  struct Case {
    const char* name;
    const char* source;
    const char* html;
  } cases[] = {
      {"heading without id", "# Title", "<h1>Title</h1>\n"},
      {"soft line break", "a\nb", "<p>a\nb</p>\n"},
      {"emphasis", "**a** _b_", "<p><strong>a</strong> <em>b</em></p>\n"},
      {"strikethrough", "~~gone~~", "<p><del>gone</del></p>\n"},
      {"smart punctuation", "\"q\" 'a' don't -- --- ...",
       "<p>\xE2\x80\x9Cq\xE2\x80\x9D \xE2\x80\x98"
       "a\xE2\x80\x99 don\xE2\x80\x99t \xE2\x80\x93 "
       "\xE2\x80\x94 \xE2\x80\xA6</p>\n"},
      {"guillemets", "<<x>> <<Design Patterns>> <<\xE7\xBA\xA2\xE6\xA5\xBC\xE6\xA2\xA6>>",
       "<p>\xC2\xABx\xC2\xBB \xC2\xAB"
       "Design Patterns\xC2\xBB "
       "\xC2\xAB\xE7\xBA\xA2\xE6\xA5\xBC\xE6\xA2\xA6\xC2\xBB</p>\n"},
      {"no substitution in code", "`<<a>> \"q\" --`",
       "<p><code>&lt;&lt;a&gt;&gt; &#34;q&#34; --</code></p>\n"},
      {"no substitution in code blocks", "```\n<<a>> 'q'\n```",
       "<pre><code>&lt;&lt;a&gt;&gt; &#39;q&#39;\n</code></pre>\n"},
      {"code block class goes", "```go\nx\n```", "<pre><code>x\n</code></pre>\n"},
      {"link gets nofollow", "[a](https://example.com/x?y=1&z=2)",
       "<p><a href=\"https://example.com/x?y=1&amp;z=2\" rel=\"nofollow\">a</a></p>\n"},
      {"bare url autolink", "see https://example.com/a>>b",
       "<p>see <a href=\"https://example.com/a%3E%3Eb\" "
       "rel=\"nofollow\">https://example.com/a&gt;&gt;b</a></p>\n"},
      {"www autolink", "www.example.com",
       "<p><a href=\"http://www.example.com\" rel=\"nofollow\">www.example.com</a></p>\n"},
      {"email autolink", "me@example.com",
       "<p><a href=\"mailto:me@example.com\" rel=\"nofollow\">me@example.com</a></p>\n"},
      {"image", "![alt text](/uploads/a.png \"t\")",
       "<p><img src=\"/uploads/a.png\" alt=\"alt text\" title=\"t\"></p>\n"},
      {"task list loses its box", "- [x] done\n- [ ] todo",
       "<ul>\n<li> done</li>\n<li> todo</li>\n</ul>\n"},
      {"ordered list start is not allowed", "3. c\n4. d", "<ol>\n<li>c</li>\n<li>d</li>\n</ol>\n"},
      {"table with alignment", "| a | b |\n|:-:|--:|\n| 1 | 2 |",
       "<table>\n<thead>\n<tr>\n<th align=\"center\">a</th>\n<th align=\"right\">b</th>\n</tr>\n"
       "</thead>\n<tbody>\n<tr>\n<td align=\"center\">1</td>\n<td align=\"right\">2</td>\n</tr>\n"
       "</tbody>\n</table>\n"},
      {"footnote", "x[^1]\n\n[^1]: note",
       "<p>x<sup><a href=\"#fn-1\" id=\"fnref-1\" rel=\"nofollow\">1</a></sup></p>\n<section>\n"
       "<ol>\n<li id=\"fn-1\">\n<p>note <a href=\"#fnref-1\" "
       "rel=\"nofollow\">\xE2\x86\xA9</a></p>\n"
       "</li>\n</ol>\n</section>\n"},
      {"raw html passes the allow-list", "<details open><summary>s</summary>body</details>",
       "<details open=\"\"><summary>s</summary>body</details>\n"},
      {"script goes with its content", "a <script>alert(1)</script> b", "<p>a  b</p>\n"},
      {"iframe goes with its content", "<iframe src=\"https://x\">inner</iframe>\n\nok",
       "\n<p>ok</p>\n"},
      {"input goes", "a <input type=\"text\" value=\"v\"> b", "<p>a  b</p>\n"},
      {"span keeps text, loses class and onclick",
       "<span class=\"c\" onclick=\"alert(1)\">kept</span>", "<p><span>kept</span></p>\n"},
      {"javascript link keeps its text", "[click](javascript:alert(1))", "<p>click</p>\n"},
      {"entities", "1 &lt; 2 &amp; &copy;", "<p>1 &lt; 2 &amp; \xC2\xA9</p>\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Render(c.source), c.html) << c.name;
  }
}

// Entities are decoded once, each tag becomes one space and whitespace runs collapse to one space.
// So "x<b>y</b>z" gives "x y z" and "&amp;lt;" gives "&lt;", not "<". No-break spaces stay inside
// the text but are trimmed at the ends; ideographic spaces inside are kept.
TEST(PlainText, FollowsTheRenderedText) {
  struct Case {
    const char* source;
    const char* plain;
  } cases[] = {
      {"# Title", "Title"},
      {"**a** _b_", "a b"},
      {"1 &lt; 2", "1 < 2"},
      {"&amp;lt;b&amp;gt;", "&lt;b&gt;"},  // decoded once, never twice
      {"- [x] done", "done"},
      {"a <script>alert(1)</script> b", "a b"},
      {"<span class=\"c\" onclick=\"x()\">kept</span>", "kept"},
      {"[text](https://example.com/long/url)", "text"},
      {"a\n\n\n\tb\r\nc", "a b c"},
      {"a&nbsp;&nbsp;b",
       "a\xC2\xA0\xC2\xA0"
       "b"},                         // no-break spaces stay inside
      {"&nbsp;a\xE3\x80\x80", "a"},  // and go at the ends
      {"a\xE3\x80\x80\xE3\x80\x80"
       "b",
       "a\xE3\x80\x80\xE3\x80\x80"
       "b"},                    // ideographic space
      {"x<b>y</b>z", "x y z"},  // a tag is one space
      {"| h |\n|---|\n| c |", "h c"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PlainText(c.source), c.plain) << c.source;
  }
}

// 中 repeated: one code point per character, no marks, no spaces.
std::string han(size_t n) { return repeat("\xE4\xB8\xAD", n); }
const std::string kFullStop = "\xE3\x80\x82";  // 。
const std::string kEllipsis = "\xE2\x80\xA6";

// Builds length code points with mark at index pos. For example, withMarkAt(200, 99, kFullStop) is
// 99 han, the mark, then 100 han. pos must be below length, since length - pos - 1 is unsigned.
std::string withMarkAt(size_t length, size_t pos, const std::string& mark) {
  return han(pos) + mark + han(length - pos - 1);
}

// Text of at most n code points comes back whole. Otherwise the excerpt ends just after the last
// sentence mark whose index lies above n/2 and below n, or else at n code points plus kEllipsis.
// With n of 120, a mark at 61 counts but one at 60 falls to the hard cut; with n of 5, n/2 is 2,
// so a mark at 3 ends it. A colon is not a mark: 100 han, ':', then 19 han make the 120 code
// points.
TEST(Excerpt, BoundaryCases) {
  struct Case {
    const char* name;
    std::string source;
    int n;
    std::string want;
  } cases[] = {
      {"shorter than n", han(10), 120, han(10)},
      {"exactly n", han(120), 120, han(120)},
      {"one over n", han(121), 120, han(120) + kEllipsis},
      {"mark at 99 ends it", withMarkAt(200, 99, kFullStop), 120, han(99) + kFullStop},
      {"mark at 119 ends it", withMarkAt(200, 119, kFullStop), 120, han(119) + kFullStop},
      {"mark at 120 is past the cut", withMarkAt(200, 120, kFullStop), 120, han(120) + kEllipsis},
      {"mark at 61 still counts", withMarkAt(200, 61, kFullStop), 120, han(61) + kFullStop},
      {"mark at 60 is too early", withMarkAt(200, 60, kFullStop), 120,
       han(60) + kFullStop + han(59) + kEllipsis},
      {"nearest mark to n wins", han(70) + "," + han(30) + "!" + han(99), 120,
       han(70) + "," + han(30) + "!"},
      {"ascii marks count", han(100) + "?" + han(99), 120, han(100) + "?"},
      {"fullwidth marks count", han(100) + "\xEF\xBC\x9B" + han(99), 120,
       han(100) + "\xEF\xBC\x9B"},
      {"other punctuation does not", han(100) + ":" + han(99), 120,
       han(100) + ":" + han(19) + kEllipsis},
      {"odd n halves down", withMarkAt(20, 3, kFullStop), 5, han(3) + kFullStop},
      {"n of one", han(5), 1, han(1) + kEllipsis},
      {"n of zero", han(5), 0, kEllipsis},
      {"negative n acts as zero", han(5), -3, kEllipsis},
      {"huge n", han(5), 2147483647, han(5)},
      {"counts code points, not bytes", "\xF0\x9F\x98\x80" + han(5), 3,
       "\xF0\x9F\x98\x80" + han(2) + kEllipsis},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Excerpt(c.source, c.n), c.want) << c.name;
  }
}

// Each Han character is a word of its own, while a run of letters or digits counts as one.
// Apostrophes, underscores and hyphens split words, so "don't" is 2. Only rendered text counts:
// link URLs and attribute values are left out, but code content is counted. Minutes are words over
// 400, rounded up: 400 gives 1, 401 gives 2, 801 characters give 3, and zero words give 0.
TEST(Stats, CountsWordsOfTheRenderedText) {
  std::string words400 = repeat("word ", 400);
  struct Case {
    std::string source;
    int64_t words;
    int64_t minutes;
  } cases[] = {
      {"abc123 def", 2, 1},
      {"\xE4\xB8\xAD\xE6\x96\x87"
       "abc",
       3, 1},  // 中文abc
      {"don't", 2, 1},
      {words400, 400, 1},
      {words400 + "more", 401, 2},
      {repeat("\xE5\xAD\x97", 800), 800, 2},
      {repeat("\xE5\xAD\x97", 801), 801, 3},
      {"\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF \xE4\xB8\x96\xE7\x95\x8C", 3,
       1},  // こんにちは 世界
      {"\xEC\x95\x88\xEB\x85\x95 \xED\x95\x98\xEC\x84\xB8\xEC\x9A\x94", 2, 1},  // 안녕 하세요
      {"\xD9\xA1\xD9\xA2\xD9\xA3 x", 2, 1},  // Arabic-Indic digits are one word
      {"snake_case kebab-case", 4, 1},
      {"!!! ... ???", 0, 0},
      {"**bold** [link text](https://example.com/a/b/c) <span title=\"x y z\">t</span>", 4, 1},
      {"`code_here` here", 3, 1},
  };
  for (const auto& c : cases) {
    TextStats st = Stats(c.source);
    EXPECT_EQ(st.words, c.words) << c.source.substr(0, 60);
    EXPECT_EQ(st.reading_minutes, c.minutes) << c.source.substr(0, 60);
  }
}

// The sources cover empty input, Han text past the excerpt limit, a removed script, and a table,
// task list and footnote together. Each runs with n of 0, 5 and 120, so RenderAll's results must
// match every separate call in all of these cases.
TEST(RenderAll, EqualsTheSeparateCalls) {
  const std::vector<std::string> sources = {
      "",
      "# T\n\nSome *text*, with a [link](https://example.com). " + han(150) + "\xE3\x80\x82",
      "<script>x</script>" + repeat("word ", 500),
      "| a |\n|---|\n| <b>1</b> |\n\n- [ ] t\n\nx[^1]\n\n[^1]: n",
  };
  for (const auto& s : sources) {
    for (int n : {0, 5, 120}) {
      Rendered r = RenderAll(s, n);
      EXPECT_EQ(r.html, Render(s));
      EXPECT_EQ(r.plain, PlainText(s));
      EXPECT_EQ(r.excerpt, Excerpt(s, n));
      TextStats st = Stats(s);
      EXPECT_EQ(r.stats.words, st.words);
      EXPECT_EQ(r.stats.reading_minutes, st.reading_minutes);
    }
  }
}

// Checks byte structure only. The lead byte sets the length (0xxxxxxx is 1, 110xxxxx 2, 1110xxxx
// 3, 11110xxx 4), and every following byte must be 10xxxxxx. For example, 0xE4 shifted right by 4
// is 14, so three bytes. A lone 0xFF, or a sequence cut short by the end of input, returns false.
bool validUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
    }
    i += len;
  }
  return true;
}

// Hostile shapes of input: each must come back as a safe, valid result. The
// sizes keep the test quick; bench/ measures how the cost grows.
TEST(Render, MalformedInputAlwaysGivesAResult) {
  // Exact output is not checked: each case only has to yield HTML that FindUnsafe accepts and
  // valid UTF-8 in html, plain and excerpt. Inputs reach 1 MiB (kMB) or 20000 levels of nesting.
  const size_t kMB = 1 << 20;
  struct Case {
    const char* name;
    std::string source;
  } cases[] = {
      {"invalid utf-8", "ok \xFF\xFE bad \xC3 \xE4\xB8 \xF0\x9F end\xC0\xAF"},
      {"nul bytes", std::string("a\0b <p>\0</p> [x](\0)", 20)},
      {"deep blockquotes", repeat(">", 20000) + " x"},
      {"deep lists", repeat("- ", 20000) + "x"},
      {"megabyte of nested html", repeat("<div>", kMB / 5)},
      {"deep inline html", "x " + repeat("<b><i>", 20000)},
      {"formatting then many blocks", repeat("<b id=a>", 50) + repeat("<p>x", 20000)},
      {"nested emphasis", repeat("*a ", 20000)},
      {"open brackets", repeat("[", 50000)},
      {"megabyte line", repeat("abcdefgh", kMB / 8)},
      {"many links", repeat("[a](/b) ", 10000)},
      {"unterminated comment", "<!--" + repeat("x", kMB)},
      {"unterminated tag", "<a href=\"" + repeat("x", kMB)},
      {"very wide table", "|" + repeat("a|", 40000) + "\n|" + repeat("-|", 40000)},
      {"deep svg", repeat("<svg><g>", 20000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rendered r = RenderAll(c.source, 120);
    EXPECT_EQ(testing::FindUnsafe(r.html), "");
    EXPECT_TRUE(validUtf8(r.html));
    EXPECT_TRUE(validUtf8(r.plain));
    EXPECT_TRUE(validUtf8(r.excerpt));
  }
}

// Four threads each render the same source 200 times and compare against one single-threaded
// result. The last check makes sure that result really holds a strikethrough, so lost formatting
// cannot hide by being missing from want as well.
TEST(Render, SafeToCallFromManyThreads) {
  // cmark-gfm shares a table of special characters between parsers; a race
  // shows as a lost strikethrough or table.
  const std::string src = "~~s~~ | a |\n|---|\n| b |\n\n~~t~~ x\n";
  const std::string want = Render(src);
  std::vector<std::thread> threads;
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        if (Render(src) != want) ++mismatches;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_NE(want.find("<del>s</del>"), std::string::npos);
}

}  // namespace
}  // namespace fablor::text

namespace fablor::text {
namespace {

// The bounded render gives exactly what the in-process one gives, and stops
// a render that runs past its limit with an error the author can act on.
TEST(RenderBounded, SameAnswerAndATimeLimit) {
  // Mixes Han text, smart quotes, guillemets, code and a table with an excerpt of 20, so the
  // bounded path is compared on each kind of substitution.
  const std::string md = "# 标题\n\n正文 **粗** \"引号\" <<书名>> `代码`\n\n| a | b |\n|---|---|\n| 1 | 2 |\n";
  Rendered in = RenderAll(md, 20);
  auto out = RenderBounded(md, 20, std::chrono::seconds(10));
  ASSERT_TRUE(out) << out.error().Message();
  EXPECT_EQ(out->html, in.html);
  EXPECT_EQ(out->plain, in.plain);
  EXPECT_EQ(out->excerpt, in.excerpt);
  EXPECT_EQ(out->stats.words, in.stats.words);
  EXPECT_EQ(out->stats.reading_minutes, in.stats.reading_minutes);

  // Repeats the paragraph until past 2 MiB ((2u << 20) bytes), far more than renders in 1 ms, so
  // the limit must trip. The error must carry an app error with Status 400, not just a bare
  // failure.
  std::string big;
  while (big.size() < (2u << 20)) big += "段落 **粗体** 和 *斜体* 与 [链接](https://example.com)\n\n";
  auto refused = RenderBounded(big, 20, std::chrono::milliseconds(1));
  ASSERT_FALSE(refused);
  ASSERT_NE(refused.error().FindApp(), nullptr);
  EXPECT_EQ(refused.error().FindApp()->Status, 400);
}

// Inputs that used to take minutes inside the parser or our own guillemet
// pass still render, with the meaning kept: many quotes stay quotes, and
// every "<<a>" pair still becomes a guillemet.
TEST(RenderBounded, PathologicalInputsStillRender) {
  // About 100000 bytes of alternating double and single quotes. None may become an opening curly
  // double quote, and the HTML must be longer than the source, which shows the quotes were not
  // dropped.
  std::string quotes;
  while (quotes.size() < 100000) quotes += "\"'";
  std::string html = Render(quotes);
  EXPECT_EQ(html.find("\xE2\x80\x9C"), std::string::npos) << html.substr(0, 80);  // no curly quotes
  EXPECT_GT(html.size(), quotes.size());

  std::string tags;
  for (int i = 0; i < 20000; ++i) tags += "<<a>";
  html = Render(tags);
  // Counts non-overlapping occurrences of the opening guillemet's bytes, advancing one byte past
  // each hit; 20000 "<<a>" units must give exactly 20000.
  size_t guillemets = 0;
  for (size_t at = html.find("\xC2\xAB"); at != std::string::npos; at = html.find("\xC2\xAB", at + 1))
    ++guillemets;
  EXPECT_EQ(guillemets, 20000u);
  // The ordinary paired form still gives both guillemets after the pathological inputs.
  EXPECT_EQ(Render("a <<b>> c"), "<p>a \xC2\xAB" "b\xC2\xBB c</p>\n");
}

}  // namespace
}  // namespace fablor::text
