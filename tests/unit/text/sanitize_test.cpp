/*
 * Tests the HTML sanitiser and the URL cleaner. Sanitize is checked against a table of exact
 * outputs for elements, attributes, links, images, lists, tables and serialisation,
 * SanitizeWithText for the text it derives, and CleanUrl for which URLs survive and how they are
 * normalised. A second group re-parses Sanitize's output with Gumbo through depthOf, showing that
 * nesting stays bounded however end tags are disguised. Ordinary documents, including 300 nested
 * blockquotes, must still come back unchanged.
 */
#include "text/sanitize.h"

#include <gtest/gtest.h>

#include <gumbo.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "unit/text/text_test_util.h"

namespace fablor::text {
namespace {

// Unknown and form elements are unwrapped with their text kept, while script, style, iframe and
// the like go with their content. Each kept attribute is checked by value and dropped when the
// value is bad: dir="up", width="10px" and ol start all go. Links end with nofollow in rel,
// appended to an allowed rel on area, and an a left with no allowed attributes is unwrapped.
TEST(Sanitize, AllowListTable) {
  struct Case {
    const char* name;
    const char* in;
    const char* out;
  } cases[] = {
      // elements
      {"kept element", "<article><h2>t</h2><p>p</p></article>",
       "<article><h2>t</h2><p>p</p></article>"},
      {"unknown element keeps text", "<custom-el>text</custom-el>", "text"},
      {"form controls go, text stays",
       "<form><label>L</label><input value=v><button>B</button></form>", "LB"},
      {"select keeps option text", "<select><option>o</option></select>", "o"},
      {"textarea text stays as text", "<textarea><b>x</b></textarea>", "&lt;b&gt;x&lt;/b&gt;"},
      {"content dropped with element",
       "a<script>s</script><style>s</style><title>t</title><noscript>n</noscript>"
       "<iframe>i</iframe><object>o</object><noembed>n</noembed><nostyle>n</nostyle>b",
       "ab"},
      {"svg goes, its text stays", "<svg><text>hi</text></svg>", "hi"},
      {"comments go", "a<!-- c -->b", "ab"},
      {"void elements", "a<br>b<hr><wbr>", "a<br>b<hr><wbr>"},
      // global attributes
      {"global attributes", "<p dir=\"RTL\" lang=\"zh-CN\" id=\"x.1\" title=\"T &amp; t\">p</p>",
       "<p dir=\"RTL\" lang=\"zh-CN\" id=\"x.1\" title=\"T &amp; t\">p</p>"},
      {"bad dir", "<p dir=\"up\">p</p>", "<p>p</p>"},
      {"lang needs two letters", "<p lang=\"1\">p</p>", "<p>p</p>"},
      {"id needs one id character", "<p id=\"!!\">p</p>", "<p>p</p>"},
      {"class style and events go", "<p class=c style=\"x:y\" onclick=f data-x=1>p</p>",
       "<p>p</p>"},
      // links
      {"link gets nofollow", "<a href=\"/x\">a</a>", "<a href=\"/x\" rel=\"nofollow\">a</a>"},
      {"link rel and target are not allowed",
       "<a href=\"https://x.test/\" rel=\"me\" target=\"_blank\">a</a>",
       "<a href=\"https://x.test/\" rel=\"nofollow\">a</a>"},
      {"link without href is unwrapped", "<a name=\"n\">a</a>", "a"},
      {"link with id only keeps the id", "<a id=\"n\">a</a>", "<a id=\"n\">a</a>"},
      {"bad href leaves an unwrapped link", "<a href=\"javascript:x\">a</a>", "a"},
      {"area rel gets nofollow added",
       "<map name=\"m\"><area href=\"/a\" rel=\"tag\" shape=\"RECT\" coords=\"1,2,3,4\" alt=\"A\">"
       "</map>",
       "<map name=\"m\"><area href=\"/a\" rel=\"tag nofollow\" shape=\"RECT\" coords=\"1,2,3,4\" "
       "alt=\"A\"></map>"},
      {"bad area values", "<area href=\"/a\" shape=\"star\" coords=\"1\" rel=\"a;b\">",
       "<area href=\"/a\" rel=\"nofollow\">"},
      // images
      {"image attributes",
       "<img src=\"/a.png\" alt=\"A\" width=\"10\" height=\"50%\" align=\"left\">",
       "<img src=\"/a.png\" alt=\"A\" width=\"10\" height=\"50%\" align=\"left\">"},
      {"bad image values", "<img src=\"/a.png\" width=\"10px\" align=\"center\" usemap=\"m\">",
       "<img src=\"/a.png\">"},
      {"image usemap", "<img src=\"/a.png\" usemap=\"#map_1\">",
       "<img src=\"/a.png\" usemap=\"#map_1\">"},
      {"image without attributes goes", "a<img onerror=x>b", "ab"},
      {"image without source keeps its alt", "<img alt=\"A\">", "<img alt=\"A\">"},
      // lists and tables
      {"list attributes", "<ol type=\"A\" start=\"3\"><li value=\"4\" type=\"disc\">x</li></ol>",
       "<ol type=\"A\"><li value=\"4\" type=\"disc\">x</li></ol>"},
      {"bad list values", "<ul type=\"star\"><li value=\"-1\">x</li></ul>", "<ul><li>x</li></ul>"},
      {"table cell attributes",
       "<table width=\"100%\" summary=\"S\"><tr valign=\"top\"><td colspan=\"2\" rowspan=\"x\" "
       "align=\"justify\" scope=\"colgroup\" headers=\"h1 h2\" nowrap "
       "abbr=\"A\">c</td></tr></table>",
       "<table width=\"100%\" summary=\"S\"><tbody><tr valign=\"top\"><td colspan=\"2\" "
       "align=\"justify\" scope=\"colgroup\" headers=\"h1 h2\" nowrap=\"\" abbr=\"A\">c</td></tr>"
       "</tbody></table>"},
      {"col span", "<table><colgroup span=\"2\"><col span=\"x\" align=\"char\"></colgroup></table>",
       "<table><colgroup span=\"2\"><col align=\"char\"></colgroup></table>"},
      // other attribute tests
      {"details open",
       "<details open=\"open\"><summary>s</summary></details><details open=\"no\">"
       "</details>",
       "<details open=\"open\"><summary>s</summary></details><details></details>"},
      {"time",
       "<time datetime=\"2024-05-01T10:20:30.5+08:00\">t</time><time datetime=\"May\">u</time>",
       "<time datetime=\"2024-05-01T10:20:30.5+08:00\">t</time><time>u</time>"},
      {"del and ins",
       "<del cite=\"/why\" datetime=\"2024-05-01\">d</del><ins cite=\"vbscript:x\">i</ins>",
       "<del cite=\"/why\" datetime=\"2024-05-01\">d</del><ins>i</ins>"},
      {"blockquote and q cite",
       "<blockquote cite=\"https://x.test/\">b</blockquote><q cite=\"data:x\">q</q>",
       "<blockquote cite=\"https://x.test/\">b</blockquote><q>q</q>"},
      {"bdo", "<bdo dir=\"rtl\">x</bdo><bdo>y</bdo><bdi dir=\"ltr\">z</bdi>",
       "<bdo dir=\"rtl\">x</bdo>y<bdi dir=\"ltr\">z</bdi>"},
      {"meter and progress",
       "<meter value=\"0.5\" min=\"-1e3\" max=\"x\">m</meter><progress value=\"5\" max=\"10\" "
       "min=\"1\">p</progress>",
       "<meter value=\"0.5\" min=\"-1e3\">m</meter><progress value=\"5\" max=\"10\">p</progress>"},
      // serialisation
      {"text escaping", "<p>a &amp; b &lt; c &gt; d \" e ' f</p>",
       "<p>a &amp; b &lt; c &gt; d &#34; e &#39; f</p>"},
      {"attribute escaping", "<p title='a\"b&lt;c&gt;'>x</p>",
       "<p title=\"a&#34;b&lt;c&gt;\">x</p>"},
      {"entities decode", "<p>&copy;&#x4E2D;&#20013;&nbsp;</p>",
       "<p>\xC2\xA9\xE4\xB8\xAD\xE4\xB8\xAD\xC2\xA0</p>"},
      {"pre keeps a leading newline", "<pre>\n\nx</pre>", "<pre>\n\nx</pre>"},
      {"broken markup is repaired", "<p><b>a<i>b</b>c</i>", "<p><b>a<i>b</i></b><i>c</i></p>"},
      {"duplicate attributes keep the first", "<p title=a title=b>x</p>", "<p title=\"a\">x</p>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Sanitize(c.in), c.out) << c.name;
  }
}

// Each tag, opening or closing, becomes one space, removed elements add nothing, and entities are
// decoded once. "<p>" gives " ", "a &amp;lt; " gives "a &lt; ", and "<b>b</b>" adds " b ". "</p>"
// and "<i>" then add two more spaces before "c", and "</i>" adds the final one.
TEST(Sanitize, TextIsTheOutputWithoutTags) {
  SanitizedHtml s = SanitizeWithText("<p>a &amp;lt; <b>b</b></p><script>x</script><i>c</i>");
  EXPECT_EQ(s.html, "<p>a &amp;lt; <b>b</b></p><i>c</i>");
  EXPECT_EQ(s.text, " a &lt;  b   c ");
}

// http, https, mailto and URLs with no scheme are kept. The scheme is lowercased while the host
// keeps its case, and surrounding spaces, no-break and ideographic spaces included, are trimmed.
// Non-ASCII in the path and fragment is percent-encoded, but the query is left as is. nullopt
// comes back for blank input and other schemes (in any case, or split by a space, tab or control
// byte). It also comes back for a colon in a relative first segment, raw spaces, bad escapes, a
// non-numeric port, an unclosed IPv6 bracket and braces in the host.
TEST(CleanUrl, Table) {
  struct Case {
    const char* in;
    std::optional<std::string> out;
  } cases[] = {
      {"https://example.com/a?b=c#d", "https://example.com/a?b=c#d"},
      {"HTTP://Example.com/", "http://Example.com/"},
      {"mailto:me@example.com", "mailto:me@example.com"},
      {"/relative/path", "/relative/path"},
      {"relative", "relative"},
      {"#fragment", "#fragment"},
      {"?q=1", "?q=1"},
      {"//cdn.example.com/x.png", "//cdn.example.com/x.png"},
      {"  https://x.test/  ", "https://x.test/"},
      {"\xC2\xA0/x\xE3\x80\x80", "/x"},
      {"/\xE4\xB8\xAD?\xE4\xB8\xAD#\xE4\xB8\xAD", "/%E4%B8%AD?\xE4\xB8\xAD#%E4%B8%AD"},
      {"http://x.test:8080/", "http://x.test:8080/"},
      {"http://[::1]:80/", "http://[::1]:80/"},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"JAVASCRIPT:alert(1)", std::nullopt},
      {"data:text/html,x", std::nullopt},
      {"vbscript:x", std::nullopt},
      {"ftp://x.test/", std::nullopt},
      {"java script:x", std::nullopt},
      {"java\tscript:x", std::nullopt},
      {"\x01javascript:x", std::nullopt},
      {":nothing", std::nullopt},
      {"jav%61script:x", std::nullopt},  // a colon in the first segment of a relative URL
      {"/a b", std::nullopt},
      {"/%zz", std::nullopt},
      {"#%zz", std::nullopt},
      {"http://x.test:port/", std::nullopt},
      {"http://[::1/", std::nullopt},
      {"http://x{y}.test/", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CleanUrl(c.in), c.out) << c.in;
  }
}

}  // namespace
}  // namespace fablor::text

namespace fablor::text {
namespace {

using testing::repeat;

// Depth of the deepest element once the HTML is parsed again.
size_t depthOf(const std::string& html) {
  // The same fragment parse as FindUnsafe, so depth is measured on the tree a browser would build,
  // not by counting tags in the string.
  GumboOptions options = kGumboDefaultOptions;
  options.fragment_context = GUMBO_TAG_BODY;
  GumboOutput* out = gumbo_parse_with_options(&options, html.data(), html.size());
  size_t deepest = 0;
  // Node and depth pairs on an explicit stack, so deep trees are walked without recursion. The
  // root is depth 0 and each child one deeper.
  std::vector<std::pair<const GumboNode*, size_t>> todo = {{out->root, 0}};
  while (!todo.empty()) {
    auto [n, d] = todo.back();
    todo.pop_back();
    deepest = std::max(deepest, d);
    // Text, comment and template nodes count toward depth, but their children are not visited.
    if (n->type != GUMBO_NODE_ELEMENT) continue;
    for (unsigned i = 0; i < n->v.element.children.length; ++i) {
      todo.push_back({static_cast<const GumboNode*>(n->v.element.children.data[i]), d + 1});
    }
  }
  gumbo_destroy_output(&options, out);
  return deepest;
}

// Markup that keeps elements open while looking closed to a naive counter.
TEST(Sanitize, NestingStaysBoundedHoweverTheTagsAreDisguised) {
  // Each case repeats 20000 times, and the bound of 2100 is far below that, so keeping every level
  // fails. The disguises put end tags where the parser ignores them: in comments, attribute
  // values, CDATA, raw text or a select. One case instead reopens formatting inside every block,
  // so a counter of literal end tags would wrongly think the nesting closed.
  const size_t n = 20000;
  struct Case {
    const char* name;
    std::string html;
  } cases[] = {
      {"plain nesting", repeat("<div>", n)},
      {"end tags that close nothing", repeat("<div></span>", n)},
      {"end tags inside comments", repeat("<div><!--</div>-->", n)},
      {"end tags inside bogus comments", repeat("<div><!x </div>><? </div>></ </div>>", n)},
      {"end tags inside attribute values", repeat("<div><i title=\"></i></div>\">", n)},
      {"end tags inside cdata", repeat("<svg><![CDATA[</svg>]]>", n)},
      {"end tags a select ignores", repeat("<div><select></div></select>", n)},
      {"end tags inside raw text", repeat("<div><textarea></div></textarea>", n)},
      {"self-closing syntax", repeat("<div/>", n)},
      {"foreign elements", repeat("<svg><g><td>", n)},
      {"formatting re-opened in blocks", repeat("<b id=1><i id=2>", 200) + repeat("<p>x", n)},
  };
  for (const auto& c : cases) {
    std::string out = Sanitize(c.html);
    EXPECT_LT(depthOf(out), 2100u) << c.name;
  }
}

// The bound must leave normal input alone: 2000 sibling divs lose only their comments, and 300
// nested blockquotes, well under the bound, come back byte for byte. Comparing with == inside
// EXPECT_TRUE reports a mismatch without printing the long strings.
TEST(Sanitize, OrdinaryDocumentsKeepAllTheirMarkup) {
  std::string many = repeat("<div><p>x <b>y</b></p><!-- <span></span> --></div>", 2000);
  EXPECT_TRUE(Sanitize(many) == repeat("<div><p>x <b>y</b></p></div>", 2000));
  std::string deep = repeat("<blockquote>", 300) + "q" + repeat("</blockquote>", 300);
  EXPECT_TRUE(Sanitize(deep) == deep);
}

}  // namespace
}  // namespace fablor::text
