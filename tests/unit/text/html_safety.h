/*
 * Parses sanitised HTML again with Gumbo as a body fragment and walks every node, stopping at the
 * first problem. A problem is a comment, an element outside safeElements or outside the HTML
 * namespace, or an attribute outside safeAttributes. It is also an href, src or cite whose
 * browser-visible scheme is not http, https or mailto, or an a or area with href whose rel lacks
 * nofollow. FindUnsafe does the walk and calls browserScheme for each URL attribute. Both sets are
 * built once, on first use, and shared by every later call.
 */
#pragma once
// An independent check of sanitised HTML, shared by the unit tests and the
// fuzz target: parse the output again as a browser would and report the first
// element, attribute or URL scheme that user content must never carry.
// Header-only so that the fuzz build can include it without the test tree.
#include <gumbo.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace fablor::text::testing {

// A function-local static, so the set is built on the first call and reused afterwards. The
// std::less<> comparator makes lookups transparent.
inline const std::set<std::string, std::less<>>& safeElements() {
  static const std::set<std::string, std::less<>> s = {
      "article", "aside",  "details", "figure", "section", "summary",    "h1",       "h2",
      "h3",      "h4",     "h5",      "h6",     "hgroup",  "blockquote", "br",       "div",
      "hr",      "p",      "span",    "wbr",    "a",       "map",        "area",     "abbr",
      "acronym", "cite",   "code",    "dfn",    "em",      "figcaption", "mark",     "s",
      "samp",    "strong", "sub",     "sup",    "var",     "q",          "time",     "b",
      "i",       "pre",    "small",   "strike", "tt",      "u",          "bdi",      "bdo",
      "rp",      "rt",     "ruby",    "del",    "ins",     "ol",         "ul",       "li",
      "dl",      "dt",     "dd",      "table",  "caption", "col",        "colgroup", "thead",
      "tbody",   "tfoot",  "tr",      "th",     "td",      "meter",      "progress", "img"};
  return s;
}

// Names are checked without regard to the element that carries them, so any name here passes on
// any safe element.
inline const std::set<std::string, std::less<>>& safeAttributes() {
  static const std::set<std::string, std::less<>> s = {
      "dir",    "lang", "id",     "title",    "open",    "cite",    "href",    "name",  "alt",
      "coords", "rel",  "shape",  "datetime", "type",    "value",   "height",  "width", "summary",
      "align",  "span", "valign", "abbr",     "colspan", "rowspan", "headers", "scope", "nowrap",
      "min",    "max",  "low",    "high",     "optimum", "src",     "usemap"};
  return s;
}

// The scheme a browser would see: leading/trailing C0 controls and spaces
// stripped, tabs and newlines removed anywhere, then letters up to ":".
inline std::string browserScheme(std::string_view url) {
  // Tab, newline and carriage return are removed before trimming, so "\tjava\nscript:x" becomes
  // "javascript:x" just as the plain form does.
  std::string s;
  for (char c : url) {
    if (c != '\t' && c != '\n' && c != '\r') s += c;
  }
  // Bytes up to 0x20 cover every C0 control and the space, so "\x01javascript:x" trims to the same
  // scheme as "javascript:x".
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 0x20) --e;
  s = s.substr(b, e - b);
  std::string scheme;
  // The first character must be a letter; digits, '+', '-' and '.' may only follow it. Uppercase
  // letters are lowered by adding 32. A scheme is returned only when ':' follows at least one such
  // character, so " HTTP:x" gives "http". ":x", "/a:b" and a string with no colon give "", which
  // the caller treats as having no scheme.
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    bool more = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (alpha || (i > 0 && more)) {
      scheme += static_cast<char>(alpha && c < 'a' ? c + 32 : c);
      continue;
    }
    if (c == ':' && i > 0) return scheme;
    break;
  }
  return "";
}

// "" when the HTML is safe, else a description of the first problem.
inline std::string FindUnsafe(std::string_view html) {
  GumboOptions options = kGumboDefaultOptions;
  options.fragment_context = GUMBO_TAG_BODY;
  GumboOutput* out = gumbo_parse_with_options(&options, html.data(), html.size());
  std::string problem;
  // An explicit stack instead of recursion, so very deep trees are walked without using the call
  // stack.
  std::vector<const GumboNode*> todo = {out->root};
  // The first node popped is the parser's own wrapper around the fragment, not user content, so
  // its name and attributes are not checked.
  bool root = true;
  while (!todo.empty() && problem.empty()) {
    const GumboNode* n = todo.back();
    todo.pop_back();
    if (n->type == GUMBO_NODE_COMMENT) {
      problem = "comment";
      break;
    }
    // Text, whitespace, CDATA and document nodes are skipped; template nodes keep their data in
    // v.element and are checked like elements.
    if (n->type != GUMBO_NODE_ELEMENT && n->type != GUMBO_NODE_TEMPLATE) continue;
    const GumboElement& el = n->v.element;
    if (!root) {
      // Unknown tags are named "?", which is never in the safe set, so any unknown tag is
      // reported.
      std::string name = el.tag == GUMBO_TAG_UNKNOWN ? "?" : gumbo_normalized_tagname(el.tag);
      if (!safeElements().count(name)) {
        problem = "element " + name;
      } else if (el.tag_namespace != GUMBO_NAMESPACE_HTML) {
        problem = "foreign element " + name;
      }
      bool link = name == "a" || name == "area";
      bool has_href = false, nofollow = false;
      // The loop stops at the first problem, so has_href and nofollow may stay incomplete once
      // something else has been reported.
      for (unsigned i = 0; i < el.attributes.length && problem.empty(); ++i) {
        auto* a = static_cast<const GumboAttribute*>(el.attributes.data[i]);
        std::string an = a->name;
        if (!safeAttributes().count(an)) problem = "attribute " + an + " on " + name;
        if (an == "href" || an == "src" || an == "cite") {
          std::string scheme = browserScheme(a->value);
          if (!scheme.empty() && scheme != "http" && scheme != "https" && scheme != "mailto") {
            problem = "scheme " + scheme + " in " + an;
          }
          if (an == "href") has_href = true;
        }
        // A substring match, so "tag nofollow" counts as nofollow.
        if (an == "rel" && std::string_view(a->value).find("nofollow") != std::string_view::npos) {
          nofollow = true;
        }
      }
      // Only links that carry an href need nofollow; an a with just an id passes.
      if (problem.empty() && link && has_href && !nofollow) problem = "link without nofollow";
    }
    root = false;
    for (unsigned i = 0; i < el.children.length; ++i) {
      todo.push_back(static_cast<const GumboNode*>(el.children.data[i]));
    }
  }
  // The output is freed on every path, including the early break for a comment.
  gumbo_destroy_output(&options, out);
  return problem;
}

}  // namespace fablor::text::testing
