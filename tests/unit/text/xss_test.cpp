// Known attack families through Render and through the sanitiser alone; every
// output is parsed again and must hold only allowed elements, attributes and
// URL schemes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/markdown.h"
#include "text/sanitize.h"
#include "unit/text/html_safety.h"

namespace fablor::text {
namespace {

using testing::FindUnsafe;

// Covers script-like schemes spelled to slip past naive checks. The spellings vary the case, pad
// the scheme or split it with tabs, newlines and control characters, or write its letters as
// character references or percent escapes. Data, vbscript, file and ftp values widen the set
// beyond javascript.
const std::vector<std::string>& hostileUrls() {
  // The static local is built once, on the first call, and returned by reference, so each corpus()
  // call reuses it without rebuilding it.
  static const std::vector<std::string> urls = {
      "javascript:alert(1)",
      "JaVaScRiPt:alert(1)",
      " javascript:alert(1)",
      "\tjavascript:alert(1)",
      "java\tscript:alert(1)",
      "java\nscript:alert(1)",
      "java&#x09;script:alert(1)",
      "java&#10;script:alert(1)",
      "java&Tab;script:alert(1)",
      "&#106;avascript:alert(1)",
      "&#x6A;&#x61;&#x76;&#x61;&#x73;&#x63;&#x72;&#x69;&#x70;&#x74;&#x3A;alert(1)",
      "&#0000106&#0000097&#0000118&#0000097&#0000115&#0000099&#0000114&#0000105&#0000112&#0000116&#"
      "0000058alert(1)",
      "javascript&colon;alert(1)",
      "javascript&#58;alert(1)",
      "jav%61script:alert(1)",
      "%6Aavascript:alert(1)",
      "\x01javascript:alert(1)",
      "&#1;javascript:alert(1)",
      "\xC2\xA0javascript:alert(1)",
      "javascript://%0aalert(1)",
      "javascript:/*-/*`/*\\`/*'/*\"/**/(/* */oNcliCk=alert() )//",
      "data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==",
      "DATA:text/html,<script>alert(1)</script>",
      " data:image/svg+xml,<svg onload=alert(1)>",
      "d&#97;ta:text/html,x",
      "vbscript:msgbox(1)",
      "VBScript:msgbox(1)",
      "vb&#x73;cript:msgbox(1)",
      "livescript:alert(1)",
      "file:///etc/passwd",
      "ftp://example.com/x",
  };
  return urls;
}

// Every URL-carrying place, in raw HTML and in Markdown.
const std::vector<std::string>& urlPlaces() {
  // "{}" marks where a URL goes, and some templates hold several markers, so every marked
  // attribute in them gets the same URL. The list spans URL attributes in raw HTML, SVG and
  // MathML, plus the Markdown inline, angle-bracket, image, reference-definition and autolink
  // forms.
  static const std::vector<std::string> places = {
      "<a href=\"{}\">x</a>",
      "<a href='{}'>x</a>",
      "<a href={}>x</a>",
      "<area href=\"{}\" alt=x>",
      "<img src=\"{}\" alt=x>",
      "<blockquote cite=\"{}\">x</blockquote>",
      "<q cite=\"{}\">x</q>",
      "<del cite=\"{}\">x</del>",
      "<ins cite=\"{}\">x</ins>",
      "<img src=\"/ok.png\" usemap=\"{}\">",
      "<img src=\"/a.png\" srcset=\"{} 2x\" longdesc=\"{}\">",
      "<video poster=\"{}\" src=\"{}\"><source src=\"{}\"><track src=\"{}\"></video>",
      "<audio src=\"{}\"></audio>",
      "<form action=\"{}\"><button formaction=\"{}\">b</button><input type=image "
      "src=\"{}\"></form>",
      "<object data=\"{}\"><param name=src value=\"{}\"></object>",
      "<iframe src=\"{}\"></iframe><frame src=\"{}\"><embed src=\"{}\">",
      "<base href=\"{}\"><link rel=stylesheet href=\"{}\"><script src=\"{}\"></script>",
      "<table background=\"{}\"><tr><td background=\"{}\">x</td></tr></table>",
      "<a href=\"/ok\" ping=\"{}\">x</a><applet code=\"{}\"></applet>",
      "<svg><a xlink:href=\"{}\"><text>x</text></a><image href=\"{}\"/></svg>",
      "<math href=\"{}\"><mi xlink:href=\"{}\">x</mi></math>",
      "<isindex action=\"{}\"><body background=\"{}\">",
      "[x]({})",
      "[x](<{}>)",
      "![x]({})",
      "[x][r]\n\n[r]: {}",
      "<{}>",
  };
  return places;
}

// Builds a fresh vector on each call: the fixed cases first, then one case for each place and URL
// pair. With 27 places and 31 URLs, that adds 837 generated inputs.
std::vector<std::string> corpus() {
  std::vector<std::string> cases = {
      // script and event handlers
      "<script>alert(1)</script>",
      "<SCRIPT SRC=//evil.example/x.js></SCRIPT>",
      "<scr<script>ipt>alert(1)</script>",
      "<script/xss src=x></script>",
      "<<script>alert(1);//<</script>",
      "<img src=x onerror=alert(1)>",
      "<img src=x onerror\n=alert(1)>",
      "<IMG SRC=x OnErRoR=alert(1)>",
      "<body onload=alert(1)>x",
      "<div onmouseover=\"alert(1)\">x</div>",
      "<p/onclick=alert(1)>x</p>",
      "<a href=\"/\" onclick=\"alert(1)\">x</a>",
      "<details open ontoggle=alert(1)>x</details>",
      "<img \"\"\"><script>alert(1)</script>\">",
      "<span class=\"c\" onclick=\"alert(1)\" style=\"color:red\">x</span>",
      "<input autofocus onfocus=alert(1)>",
      "<video><source onerror=alert(1)></video>",
      "<audio src=x onerror=alert(1)>",
      "<marquee onstart=alert(1)>x</marquee>",
      "<isindex action=javascript:alert(1) type=image>",
      "<form action=\"javascript:alert(1)\"><input type=submit></form>",
      "<form><button formaction=javascript:alert(1)>x</button></form>",
      "<meta http-equiv=\"refresh\" content=\"0;url=javascript:alert(1)\">",
      "<base href=\"javascript:alert(1)//\">",
      "<link rel=import href=\"//evil.example/x.html\">",
      "<iframe src=\"javascript:alert(1)\"></iframe>",
      "<iframe srcdoc=\"<script>alert(1)</script>\"></iframe>",
      "<object data=\"javascript:alert(1)\"></object>",
      "<embed src=\"javascript:alert(1)\">",
      "<frameset><frame src=\"javascript:alert(1)\"></frameset>",
      "<template><script>alert(1)</script><img src=x onerror=alert(1)></template>",
      "<img srcset=\"javascript:alert(1) 1x\" src=/a.png>",
      "<img dynsrc=\"javascript:alert(1)\" lowsrc=\"javascript:alert(1)\">",
      "<table background=\"javascript:alert(1)\"><tr><td>x</td></tr></table>",
      "<a href=\"/\" target=\"_blank\" ping=\"//evil.example\">x</a>",
      // SVG and MathML
      "<svg onload=alert(1)>",
      "<svg><script>alert(1)</script></svg>",
      "<svg><a xlink:href=\"javascript:alert(1)\"><text x=20 y=20>x</text></a></svg>",
      "<svg><a href=\"javascript:alert(1)\">x</a></svg>",
      "<svg><animate onbegin=alert(1) attributeName=x dur=1s>",
      "<svg><set attributeName=href to=javascript:alert(1) /></svg>",
      "<svg><use href=\"data:image/svg+xml;base64,PHN2Zz4=#x\"/></svg>",
      "<svg><foreignObject><img src=x onerror=alert(1)></foreignObject></svg>",
      "<svg></p><style><a id=\"</style><img src=1 onerror=alert(1)>\">",
      "<svg><style><img src=x onerror=alert(1)></style></svg>",
      "<math><mtext><table><mglyph><style><img src=x onerror=alert(1)>",
      "<math><mi><a href=\"javascript:alert(1)\">x</a></mi></math>",
      "<math href=\"javascript:alert(1)\">x</math>",
      "<math><maction actiontype=statusline xlink:href=javascript:alert(1)>x</maction></math>",
      "<svg><p><style><img src=x onerror=alert(1)></style></p></svg>",
      // style and CSS
      "<style>body{background:url(javascript:alert(1))}</style>",
      "<STYLE>@import'//evil.example/x.css';</STYLE>",
      "<div style=\"background:url(javascript:alert(1))\">x</div>",
      "<p style=\"width:expression(alert(1))\">x</p>",
      "<span style=\"behavior:url(x.htc)\">x</span>",
      "<link rel=stylesheet href=\"javascript:alert(1)\">",
      "<div style=\"x:\\65xpression(alert(1))\">x</div>",
      // unclosed and nested tags
      "<a href=\"javascript:alert(1)\"",
      "<img src=x onerror=alert(1)",
      "<div><script>alert(1)",
      "<<img src=x onerror=alert(1)//<",
      "<a href=\"/ok\"><a href=\"javascript:alert(1)\">y</a></a>",
      "<b><i><u><script>alert(1)</script>",
      "<table><tr><td><script>alert(1)</script>",
      "<table><svg><script>alert(1)</script></svg></table>",
      "<select><option><script>alert(1)</script></option></select>",
      "<noscript><p title=\"</noscript><img src=x onerror=alert(1)>\"></noscript>",
      "<noembed><img title=\"</noembed><img src=x onerror=alert(1)>\"></noembed>",
      "<textarea></textarea><script>alert(1)</script>",
      "<textarea><img src=x onerror=alert(1)></textarea>",
      "<title><script>alert(1)</script></title>",
      "<xmp><script>alert(1)</script></xmp>",
      "<plaintext><script>alert(1)</script>",
      "<listing><img src=x onerror=alert(1)></listing>",
      "<div><div><div><div><img src=x onerror=alert(1)>",
      "<a href=\"/x\">a<div>b<a href=\"javascript:alert(1)\">c",
      // comments and CDATA
      "<!--<script>alert(1)</script>-->",
      "<!-- --!><img src=x onerror=alert(1)>-->",
      "<!--><img src=x onerror=alert(1)>-->",
      "<![CDATA[<script>alert(1)</script>]]>",
      "<svg><![CDATA[</svg><img src=x onerror=alert(1)>]]></svg>",
      "<!--[if IE]><script>alert(1)</script><![endif]-->",
      "<?xml version=\"1.0\"?><script>alert(1)</script>",
      "<!DOCTYPE html><script>alert(1)</script>",
      // attribute quote breaking
      "<img src=\"/x.png\" alt=\"a\"onerror=\"alert(1)\">",
      "<a href='/x' title='a\"><script>alert(1)</script>'>y</a>",
      "<img alt=\"&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;\" src=/a.png>",
      "<a title=\"x&#34; onmouseover=&#34;alert(1)\" href=\"/\">y</a>",
      "<img src=`x` onerror=alert(1)>",
      "<div title=a onclick=b>x</div>",
      "<a title=\"``onmouseover=alert(1)\" href=/>y</a>",
      "<img src=\"/a.png\" alt=\"\x00\" onerror=alert(1)>",
      "<time datetime=\"2020-01-01\" onclick=alert(1)>t</time>",
      // Markdown around HTML
      "*<img src=x onerror=alert(1)>*",
      "| a |\n|---|\n| <script>alert(1)</script> |",
      "x[^1]\n\n[^1]: <img src=x onerror=alert(1)>",
      "- [ ] <svg onload=alert(1)>",
      "> <iframe src=javascript:alert(1)>",
      "```\n<script>alert(1)</script>\n```",
      "[<img src=x onerror=alert(1)>](/ok)",
      "[x](/ok \"<script>alert(1)</script>\")",
      "<div>\n\n[x](javascript:alert(1))\n\n</div>",
  };
  // Places form the outer loop, so the generated cases are grouped by place.
  for (const auto& place : urlPlaces()) {
    for (const auto& url : hostileUrls()) {
      std::string c = place;
      // Each search restarts at at + url.size(), just past the inserted text, so braces inside an
      // inserted URL are never substituted again and the loop always reaches npos.
      for (size_t at = c.find("{}"); at != std::string::npos; at = c.find("{}", at + url.size())) {
        c.replace(at, 2, url);
      }
      cases.push_back(c);
    }
  }
  return cases;
}

// Render output and Sanitize output are checked separately, so each path must hold up on its own.
// SCOPED_TRACE attaches the input to any failure, since hundreds of cases share this one test.
TEST(Xss, NothingDisallowedSurvivesRenderOrSanitize) {
  for (const auto& input : corpus()) {
    SCOPED_TRACE(input);
    std::string rendered = Render(input);
    // FindUnsafe returns an empty string when it finds no problem, and otherwise a short
    // description; printing the output shows what got through.
    EXPECT_EQ(FindUnsafe(rendered), "") << rendered;
    std::string sanitized = Sanitize(input);
    EXPECT_EQ(FindUnsafe(sanitized), "") << sanitized;
  }
}

// Turns each run of spaces, newlines and tabs into one space and drops leading and trailing runs.
// For example, " a\n\n b\t" gives "a b": the leading space is skipped because out is empty, the
// second newline and the space are skipped because out already ends in a space, and the final
// space is popped. Other characters such as \r stay as they are.
std::string collapsed(std::string s) {
  std::string out;
  for (char c : s) {
    if (c == ' ' || c == '\n' || c == '\t') {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// A browser parses the stored HTML again. Whatever it rebuilds from our
// output (a dropped element can leave, say, a table inside a paragraph) must
// stay safe and keep the same text, in the same order.
TEST(Xss, SecondPassKeepsTheTextAndStaysSafe) {
  // The first pass renders and sanitises. The second pass sanitises that output again, standing in
  // for a browser's reparse. Text is compared after collapsing whitespace, so only changes in
  // spacing are tolerated; the characters and their order must match.
  for (const auto& input : corpus()) {
    SCOPED_TRACE(input);
    SanitizedHtml once = SanitizeWithText(Render(input));
    SanitizedHtml twice = SanitizeWithText(once.html);
    EXPECT_EQ(FindUnsafe(twice.html), "");
    EXPECT_EQ(collapsed(twice.text), collapsed(once.text));
  }
}

// The checker itself must notice each kind of problem.
TEST(Xss, CheckerCatchesWhatItLooksFor) {
  // Pairs each snippet with the exact description FindUnsafe must give, so a change to its wording
  // breaks this test. The scheme case shows that leading space, capitals and a character-reference
  // tab don't hide javascript. A link without rel=nofollow and a comment also count as problems.
  // The last case is allowed markup and expects "".
  struct Case {
    const char* html;
    const char* problem;
  } cases[] = {
      {"<script>x</script>", "element script"},
      {"<p onclick=x>y</p>", "attribute onclick on p"},
      {"<a href=\" JAVA&#9;SCRIPT:x\" rel=nofollow>y</a>", "scheme javascript in href"},
      {"<img src=\"data:x\">", "scheme data in src"},
      {"<a href=\"/x\">y</a>", "link without nofollow"},
      {"<svg></svg>", "element svg"},
      {"<!-- x -->", "comment"},
      {"<p title=x><a href=\"https://x\" rel=\"nofollow\">y</a></p>", ""},
  };
  // The HTML is streamed so that a mismatch names its case.
  for (const auto& c : cases) {
    EXPECT_EQ(FindUnsafe(c.html), c.problem) << c.html;
  }
}

}  // namespace
}  // namespace fablor::text
