// The user-content allow-list. The tree comes from gumbo; the policy, the
// value tests and the serialiser are ours.
#include "text/sanitize.h"

#include <gumbo.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>
#include <unordered_map>
#include <vector>

#include "text/unicode.h"

namespace fablor::text {
namespace {

// ---- attribute value tests -------------------------------------------------

enum class Check {
  kAny,              // free text (titles, alt texts, summaries)
  kUrl,              // href/src/cite: rewritten or dropped by CleanUrl
  kDirection,        // ltr | rtl
  kLang,             // contains a run of two ASCII letters
  kId,               // contains one of [A-Za-z0-9:._-]
  kInteger,          // [0-9]+
  kNumber,           // a decimal number with optional sign and exponent
  kNumberOrPercent,  // [0-9]+%?
  kListType,         // circle | disc | square | a | i | 1
  kCellAlign,        // center | justify | left | right | char
  kCellVAlign,       // baseline | bottom | middle | top
  kImageAlign,       // the legacy img alignments
  kIso8601,          // the W3C date-time subset
  kSpaceTokens,      // letters, digits, "_", "-" and spaces
  kMapName,          // letters, digits, "_", "-"
  kCoords,           // n,n(,n)*
  kShape,            // default | circle | rect | poly
  kUseMap,           // "#" and a map name
  kOpen,             // "" | open
  kScope,            // mentions row or col
};

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool isAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  }
  return true;
}

bool oneOf(std::string_view v, std::initializer_list<std::string_view> words) {
  for (auto w : words) {
    if (equalsIgnoreCase(v, w)) return true;
  }
  return false;
}

bool containsIgnoreCase(std::string_view hay, std::string_view needle) {
  if (needle.size() > hay.size()) return false;
  for (size_t i = 0; i + needle.size() <= hay.size(); ++i) {
    if (equalsIgnoreCase(hay.substr(i, needle.size()), needle)) return true;
  }
  return false;
}

bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!isAsciiDigit(c)) return false;
  }
  return true;
}

size_t countDigits(std::string_view s, size_t pos, size_t max) {
  size_t n = 0;
  while (pos + n < s.size() && n < max && isAsciiDigit(s[pos + n])) ++n;
  return n;
}

bool isNumber(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t int_digits = countDigits(s, i, s.size());
  i += int_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    size_t frac = countDigits(s, i, s.size());
    if (frac == 0) return false;
    i += frac;
  } else if (int_digits == 0) {
    return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp = countDigits(s, i, s.size());
    if (exp == 0) return false;
    i += exp;
  }
  return i == s.size();
}

bool isNumberOrPercent(std::string_view s) {
  if (!s.empty() && s.back() == '%') s.remove_suffix(1);
  return allDigits(s);
}

bool isCoords(std::string_view s) {
  // ([0-9]+,)+[0-9]+
  int groups = 0;
  size_t i = 0;
  while (true) {
    size_t n = countDigits(s, i, s.size());
    if (n == 0) return false;
    i += n;
    ++groups;
    if (i == s.size()) return groups >= 2;
    if (s[i] != ',') return false;
    ++i;
  }
}

// The tail of a time of day: optional fraction (any separator, 1-6 digits),
// optional "Z", optional numeric zone, then the end.
bool isTimeTail(std::string_view s, size_t i) {
  auto zoneAndEnd = [&](size_t j) {
    if (j < s.size() && s[j] == 'Z') ++j;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) {
      if (countDigits(s, j + 1, 2) != 2 || j + 3 >= s.size() || s[j + 3] != ':' ||
          countDigits(s, j + 4, 2) != 2) {
        return false;
      }
      j += 6;
    }
    return j == s.size();
  };
  if (zoneAndEnd(i)) return true;
  if (i < s.size()) {
    // The separator of the fraction is any single character (UTF-8 aware).
    size_t j = i;
    UChar32 c;
    U8_NEXT(s.data(), j, s.size(), c);
    (void)c;
    size_t digits = countDigits(s, j, 6);
    for (size_t d = digits; d >= 1; --d) {
      if (zoneAndEnd(j + d)) return true;
    }
  }
  return false;
}

bool isIso8601(std::string_view s) {
  if (countDigits(s, 0, 4) != 4) return false;
  if (s.size() == 4) return true;
  if (s[4] != '-' || countDigits(s, 5, 2) != 2) return false;
  if (s.size() == 7) return true;
  if (s[7] != '-' || countDigits(s, 8, 2) != 2) return false;
  if (s.size() == 10) return true;
  if ((s[10] != ' ' && s[10] != 'T') || countDigits(s, 11, 2) != 2) return false;
  // One or two ":mm" groups, each way tried.
  size_t i = 13;
  if (i + 3 > s.size() || s[i] != ':' || countDigits(s, i + 1, 2) != 2) return false;
  i += 3;
  if (i + 3 <= s.size() && s[i] == ':' && countDigits(s, i + 1, 2) == 2 && isTimeTail(s, i + 3)) {
    return true;
  }
  return isTimeTail(s, i);
}

// Every code point is a letter, a number, "_", "-" or (when allowed) ASCII
// white space; at least one code point.
bool isTokens(std::string_view s, bool allow_space) {
  if (s.empty()) return false;
  size_t i = 0;
  while (i < s.size()) {
    UChar32 c;
    U8_NEXT(s.data(), i, s.size(), c);
    if (c < 0) return false;
    if (c == '_' || c == '-') continue;
    if (allow_space && (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r')) continue;
    if (u_isalpha(c)) continue;
    int8_t t = u_charType(c);
    if (t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER) continue;
    return false;
  }
  return true;
}

bool passes(Check check, std::string_view v) {
  switch (check) {
    case Check::kAny:
    case Check::kUrl:
      return true;
    case Check::kDirection:
      return oneOf(v, {"ltr", "rtl"});
    case Check::kLang:
      for (size_t i = 0; i + 1 < v.size(); ++i) {
        if (isAsciiAlpha(v[i]) && isAsciiAlpha(v[i + 1])) return true;
      }
      return false;
    case Check::kId:
      for (char c : v) {
        if (isAsciiAlpha(c) || isAsciiDigit(c) || c == ':' || c == '-' || c == '_' || c == '.') {
          return true;
        }
      }
      return false;
    case Check::kInteger:
      return allDigits(v);
    case Check::kNumber:
      return isNumber(v);
    case Check::kNumberOrPercent:
      return isNumberOrPercent(v);
    case Check::kListType:
      return oneOf(v, {"circle", "disc", "square", "a", "i", "1"});
    case Check::kCellAlign:
      return oneOf(v, {"center", "justify", "left", "right", "char"});
    case Check::kCellVAlign:
      return oneOf(v, {"baseline", "bottom", "middle", "top"});
    case Check::kImageAlign:
      return oneOf(v, {"left", "right", "top", "texttop", "middle", "absmiddle", "baseline",
                       "bottom", "absbottom"});
    case Check::kIso8601:
      return isIso8601(v);
    case Check::kSpaceTokens:
      return isTokens(v, true);
    case Check::kMapName:
      return isTokens(v, false);
    case Check::kCoords:
      return isCoords(v);
    case Check::kShape:
      return oneOf(v, {"default", "circle", "rect", "poly"});
    case Check::kUseMap:
      return v.size() > 1 && v[0] == '#' && isTokens(v.substr(1), false);
    case Check::kOpen:
      return v.empty() || equalsIgnoreCase(v, "open");
    case Check::kScope:
      return containsIgnoreCase(v, "row") || containsIgnoreCase(v, "col");
  }
  return false;
}

// ---- the policy --------------------------------------------------------------

struct AttrRule {
  std::string_view name;
  Check check;
};

struct ElementRule {
  std::vector<AttrRule> attrs;
  // Links and images mean nothing without their attributes; such a bare tag
  // is dropped (its content stays).
  bool needs_attrs = false;
};

using Policy = std::unordered_map<std::string_view, ElementRule>;

const Policy& policy() {
  static const Policy p = [] {
    Policy m;
    for (std::string_view e :
         {"article",    "aside", "figure", "section", "summary", "h1",     "h2",  "h3",
          "h4",         "h5",    "h6",     "hgroup",  "br",      "div",    "hr",  "p",
          "span",       "wbr",   "abbr",   "acronym", "cite",    "code",   "dfn", "em",
          "figcaption", "mark",  "s",      "samp",    "strong",  "sub",    "sup", "var",
          "b",          "i",     "pre",    "small",   "strike",  "tt",     "u",   "rp",
          "rt",         "ruby",  "dl",     "dt",      "dd",      "caption"}) {
      m[e] = {};
    }
    m["details"] = {{{"open", Check::kOpen}}};
    m["blockquote"] = {{{"cite", Check::kUrl}}};
    m["q"] = {{{"cite", Check::kUrl}}};
    m["a"] = {{{"href", Check::kUrl}}, true};
    m["map"] = {{{"name", Check::kMapName}}, true};
    m["area"] = {{{"alt", Check::kAny},
                  {"coords", Check::kCoords},
                  {"href", Check::kUrl},
                  {"rel", Check::kSpaceTokens},
                  {"shape", Check::kShape}},
                 true};
    m["img"] = {{{"usemap", Check::kUseMap},
                 {"align", Check::kImageAlign},
                 {"alt", Check::kAny},
                 {"height", Check::kNumberOrPercent},
                 {"width", Check::kNumberOrPercent},
                 {"src", Check::kUrl}},
                true};
    m["time"] = {{{"datetime", Check::kIso8601}}};
    m["bdi"] = {{{"dir", Check::kDirection}}};
    m["bdo"] = {{{"dir", Check::kDirection}}, true};
    for (std::string_view e : {"del", "ins"}) {
      m[e] = {{{"cite", Check::kUrl}, {"datetime", Check::kIso8601}}};
    }
    for (std::string_view e : {"ol", "ul"}) m[e] = {{{"type", Check::kListType}}};
    m["li"] = {{{"type", Check::kListType}, {"value", Check::kInteger}}};
    m["table"] = {{{"height", Check::kNumberOrPercent},
                   {"width", Check::kNumberOrPercent},
                   {"summary", Check::kAny}}};
    for (std::string_view e : {"col", "colgroup"}) {
      m[e] = {{{"align", Check::kCellAlign},
               {"height", Check::kNumberOrPercent},
               {"width", Check::kNumberOrPercent},
               {"span", Check::kInteger},
               {"valign", Check::kCellVAlign}}};
    }
    for (std::string_view e : {"thead", "tbody", "tfoot", "tr"}) {
      m[e] = {{{"align", Check::kCellAlign}, {"valign", Check::kCellVAlign}}};
    }
    for (std::string_view e : {"td", "th"}) {
      m[e] = {{{"abbr", Check::kAny},
               {"align", Check::kCellAlign},
               {"colspan", Check::kInteger},
               {"rowspan", Check::kInteger},
               {"headers", Check::kSpaceTokens},
               {"height", Check::kNumberOrPercent},
               {"width", Check::kNumberOrPercent},
               {"scope", Check::kScope},
               {"valign", Check::kCellVAlign},
               {"nowrap", Check::kAny}}};
    }
    m["meter"] = {{{"value", Check::kNumber},
                   {"min", Check::kNumber},
                   {"max", Check::kNumber},
                   {"low", Check::kNumber},
                   {"high", Check::kNumber},
                   {"optimum", Check::kNumber}}};
    m["progress"] = {{{"value", Check::kNumber}, {"max", Check::kNumber}}};
    return m;
  }();
  return p;
}

constexpr AttrRule kGlobalAttrs[] = {
    {"dir", Check::kDirection}, {"lang", Check::kLang}, {"id", Check::kId}, {"title", Check::kAny}};

// Elements whose whole content goes with them.
bool dropsContent(GumboTag tag, std::string_view name) {
  switch (tag) {
    case GUMBO_TAG_FRAME:
    case GUMBO_TAG_FRAMESET:
    case GUMBO_TAG_IFRAME:
    case GUMBO_TAG_NOEMBED:
    case GUMBO_TAG_NOFRAMES:
    case GUMBO_TAG_NOSCRIPT:
    case GUMBO_TAG_OBJECT:
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_TITLE:
      return true;
    default:
      return equalsIgnoreCase(name, "nostyle");
  }
}

bool isUrlAttr(std::string_view element, std::string_view attr) {
  if (attr == "href") return element == "a" || element == "area";
  if (attr == "cite") {
    return element == "blockquote" || element == "del" || element == "ins" || element == "q";
  }
  if (attr == "src") return element == "img";
  return false;
}

bool isHtmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

bool hasToken(std::string_view list, std::string_view token) {
  size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && isHtmlSpace(list[i])) ++i;
    size_t j = i;
    while (j < list.size() && !isHtmlSpace(list[j])) ++j;
    if (j > i && equalsIgnoreCase(list.substr(i, j - i), token)) return true;
    i = j;
  }
  return false;
}

struct Attr {
  std::string_view name;
  std::string value;
};

// The attributes of an allowed element that survive, in source order, with
// rel="nofollow" on every link.
std::vector<Attr> cleanAttrs(std::string_view element, const ElementRule& rule,
                             const GumboVector& attrs) {
  std::vector<Attr> out;
  for (unsigned i = 0; i < attrs.length; ++i) {
    auto* a = static_cast<const GumboAttribute*>(attrs.data[i]);
    if (a->attr_namespace != GUMBO_ATTR_NAMESPACE_NONE) continue;
    std::string_view name = a->name;
    std::string_view value = a->value;
    bool ok = false;
    for (const auto& r : rule.attrs) {
      if (r.name == name && passes(r.check, value)) {
        ok = true;
        break;
      }
    }
    if (!ok) {
      for (const auto& r : kGlobalAttrs) {
        if (r.name == name && passes(r.check, value)) {
          ok = true;
          break;
        }
      }
    }
    if (!ok) continue;
    if (isUrlAttr(element, name)) {
      auto url = CleanUrl(value);
      if (!url) continue;
      out.push_back({name, std::move(*url)});
    } else {
      out.push_back({name, std::string(value)});
    }
  }
  if (element == "a" || element == "area") {
    bool has_href = false;
    Attr* rel = nullptr;
    for (auto& a : out) {
      if (a.name == "href") has_href = true;
      if (a.name == "rel") rel = &a;
    }
    if (has_href) {
      if (rel == nullptr) {
        out.push_back({"rel", "nofollow"});
      } else if (!hasToken(rel->value, "nofollow")) {
        rel->value += " nofollow";
      }
    }
  }
  return out;
}

// ---- nesting guard -------------------------------------------------------------
//
// HTML5 tree construction scans the stack of open elements and the list of
// active formatting elements on many tags, so thousands of open elements make
// parsing quadratic (and gumbo frees its tree recursively), and unclosed
// formatting elements are re-opened in every following block. Before parsing,
// a small tokeniser keeps a model of the open elements; a start tag that would
// take the model past the limits has its "<" written as "&lt;", so it reaches
// the parser as text.
//
// The model must never hold fewer elements than the parser will: it pushes
// every start tag except those the parser never keeps open (void elements and
// ones the next sibling closes), pops only on an end tag naming the element on
// top, and treats comments and CDATA as boxes that end tags inside cannot
// reach into. Where it is wrong it holds more, which only turns more markup
// into text, and only in documents far beyond what anyone writes.

constexpr size_t kMaxOpenElements = 512;
constexpr int kMaxOpenFormatting = 12;

bool inList(std::string_view name, std::initializer_list<std::string_view> list) {
  for (auto n : list) {
    if (n == name) return true;
  }
  return false;
}

bool neverStaysOpen(std::string_view name) {
  return inList(name, {"area",  "base",     "basefont", "bgsound", "br",       "col",      "embed",
                       "frame", "hr",       "image",    "img",     "input",    "keygen",   "link",
                       "meta",  "param",    "source",   "track",   "wbr",      "menuitem", "p",
                       "li",    "dd",       "dt",       "option",  "optgroup", "rb",       "rp",
                       "rt",    "rtc",      "td",       "th",      "tr",       "tbody",    "thead",
                       "tfoot", "colgroup", "caption",  "html",    "head",     "body"});
}

bool isFormatting(std::string_view name) {
  return inList(name, {"a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small", "strike",
                       "strong", "tt", "u"});
}

// Where the tag that starts at `lt` ends (one past its ">", or the end of the
// input), reading attribute values with their quotes as the tokeniser does.
size_t tagEnd(std::string_view in, size_t i) {
  while (i < in.size()) {
    char c = in[i];
    if (c == '>') return i + 1;
    if (isHtmlSpace(c) || c == '/') {
      ++i;
      continue;
    }
    // An attribute name (its first character may be "=")...
    ++i;
    while (i < in.size() && !isHtmlSpace(in[i]) && in[i] != '/' && in[i] != '>' && in[i] != '=') {
      ++i;
    }
    while (i < in.size() && isHtmlSpace(in[i])) ++i;
    if (i >= in.size() || in[i] != '=') continue;
    // ...and its value.
    ++i;
    while (i < in.size() && isHtmlSpace(in[i])) ++i;
    if (i < in.size() && (in[i] == '"' || in[i] == '\'')) {
      size_t close = in.find(in[i], i + 1);
      if (close == std::string_view::npos) return in.size();
      i = close + 1;
    } else {
      while (i < in.size() && !isHtmlSpace(in[i]) && in[i] != '>') ++i;
    }
  }
  return in.size();
}

std::string limitNesting(std::string_view in) {
  constexpr std::string_view kComment = "!--";
  constexpr std::string_view kCdata = "![CDATA[";
  std::string out;
  out.reserve(in.size() + 16);
  std::vector<std::string> open;
  int formatting = 0;
  size_t i = 0;
  auto copyTo = [&](size_t end) {  // copies in[i, end) and moves on
    end = std::min(end, in.size());
    out.append(in.substr(i, end - i));
    i = end;
  };
  auto pop = [&] {
    if (isFormatting(open.back())) --formatting;
    open.pop_back();
  };
  while (i < in.size()) {
    // Inside a comment or CDATA box only its end and tags matter.
    if (!open.empty() && (open.back() == kComment || open.back() == kCdata)) {
      std::string_view close = open.back() == kComment ? "-->" : "]]>";
      size_t lt = in.find('<', i);
      size_t end = in.find(close, i);
      if (end != std::string_view::npos && (lt == std::string_view::npos || end < lt)) {
        copyTo(end + close.size());
        open.pop_back();
        continue;
      }
      if (lt == std::string_view::npos) {
        copyTo(lt);
        break;
      }
      copyTo(lt);
    } else {
      copyTo(in.find('<', i));
      if (i >= in.size()) break;
    }
    std::string_view rest = in.substr(i);
    if (rest.substr(0, 4) == "<!--" || rest.substr(0, 9) == "<![CDATA[") {
      bool comment = rest[2] == '-';
      copyTo(i + (comment ? 2 : 9));  // "<!--->" ends where it starts
      open.emplace_back(comment ? kComment : kCdata);
      continue;
    }
    bool closing = rest.size() > 1 && rest[1] == '/';
    size_t name_at = closing ? 2 : 1;
    if (rest.size() <= name_at) {
      copyTo(in.size());
      break;
    }
    if (!isAsciiAlpha(rest[name_at])) {
      // "<!x", "<?x" and "</ x" are bogus comments up to the next ">"; a
      // lone "<" is text.
      if (closing || rest[1] == '!' || rest[1] == '?') {
        size_t gt = in.find('>', i + 2);
        copyTo(gt == std::string_view::npos ? gt : gt + 1);
      } else {
        copyTo(i + 1);
      }
      continue;
    }
    size_t name_end = name_at;
    while (name_end < rest.size() && !isHtmlSpace(rest[name_end]) && rest[name_end] != '/' &&
           rest[name_end] != '>') {
      ++name_end;
    }
    std::string name(rest.substr(name_at, name_end - name_at));
    for (auto& c : name) c = asciiLower(c);
    size_t end = tagEnd(in, i + name_end);
    if (closing) {
      if (!open.empty() && open.back() == name) pop();
      copyTo(end);
      continue;
    }
    if (!neverStaysOpen(name)) {
      bool fmt = isFormatting(name);
      if (open.size() >= kMaxOpenElements || (fmt && formatting >= kMaxOpenFormatting)) {
        out += "&lt;";
        ++i;
        continue;
      }
      open.push_back(name);
      if (fmt) ++formatting;
    }
    copyTo(end);
  }
  return out;
}

// ---- serialiser ------------------------------------------------------------------

void appendEscaped(std::string& out, std::string_view s) {
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char* rep = nullptr;
    switch (s[i]) {
      case '&':
        rep = "&amp;";
        break;
      case '<':
        rep = "&lt;";
        break;
      case '>':
        rep = "&gt;";
        break;
      case '"':
        rep = "&#34;";
        break;
      case '\'':
        rep = "&#39;";
        break;
      case '\r':
        rep = "&#13;";
        break;
      case '\0':
        rep = "\xEF\xBF\xBD";
        break;
      default:
        continue;
    }
    out.append(s.substr(start, i - start));
    out += rep;
    start = i + 1;
  }
  out.append(s.substr(start));
}

bool isVoid(std::string_view name) {
  return inList(name, {"br", "hr", "wbr", "img", "area", "col"});
}

std::string_view unknownTagName(const GumboElement& el) {
  GumboStringPiece piece = el.original_tag;
  gumbo_tag_from_original_text(&piece);
  return {piece.data ? piece.data : "", piece.data ? piece.length : 0};
}

class Writer {
 public:
  explicit Writer(bool with_text) : with_text_(with_text) {}

  void Walk(const GumboNode* root) {
    struct Frame {
      const GumboNode* node;
      unsigned next = 0;
      std::string_view close;  // the end tag to write after the children, if any
    };
    std::vector<Frame> stack;
    stack.push_back({root, 0, {}});
    while (!stack.empty()) {
      Frame& top = stack.back();
      const GumboVector& children = top.node->v.element.children;
      if (top.next >= children.length) {
        if (!top.close.empty()) {
          html_ += "</";
          html_ += top.close;
          html_ += '>';
          if (with_text_) text_ += ' ';
        }
        stack.pop_back();
        continue;
      }
      auto* child = static_cast<const GumboNode*>(children.data[top.next++]);
      switch (child->type) {
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_WHITESPACE:
        case GUMBO_NODE_CDATA:
          Text(child->v.text.text);
          break;
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE: {
          std::string_view close = Open(child->v.element);
          if (close.data() != nullptr) stack.push_back({child, 0, close});
          break;
        }
        default:  // comments, the document
          break;
      }
    }
  }

  std::string TakeHtml() { return std::move(html_); }
  std::string TakeText() { return std::move(text_); }

 private:
  void Text(std::string_view s) {
    appendEscaped(html_, s);
    if (!with_text_) return;
    for (char c : s) {
      if (c == '\0') {
        text_ += "\xEF\xBF\xBD";  // as written to the HTML
      } else {
        text_ += c;
      }
    }
  }

  // Writes the start tag when the element is allowed. Returns the end tag to
  // write after the children ("" for a dropped tag whose content stays), or a
  // null view when neither the element nor its content goes out.
  std::string_view Open(const GumboElement& el) {
    std::string_view name =
        el.tag == GUMBO_TAG_UNKNOWN ? unknownTagName(el) : gumbo_normalized_tagname(el.tag);
    if (dropsContent(el.tag, name)) return {};
    if (el.tag_namespace != GUMBO_NAMESPACE_HTML || el.tag == GUMBO_TAG_UNKNOWN) return "";
    auto it = policy().find(name);
    if (it == policy().end()) return "";
    std::vector<Attr> attrs = cleanAttrs(it->first, it->second, el.attributes);
    if (attrs.empty() && it->second.needs_attrs) return "";
    html_ += '<';
    html_ += it->first;
    for (const auto& a : attrs) {
      html_ += ' ';
      html_ += a.name;
      html_ += "=\"";
      appendEscaped(html_, a.value);
      html_ += '"';
    }
    html_ += '>';
    if (with_text_) text_ += ' ';
    if (isVoid(it->first)) return "";
    // The parser drops a newline right after <pre>; keep the content's own.
    if (el.tag == GUMBO_TAG_PRE && el.children.length > 0) {
      auto* first = static_cast<const GumboNode*>(el.children.data[0]);
      if ((first->type == GUMBO_NODE_TEXT || first->type == GUMBO_NODE_WHITESPACE) &&
          first->v.text.text[0] == '\n') {
        html_ += '\n';
        if (with_text_) text_ += '\n';
      }
    }
    return it->first;
  }

  bool with_text_;
  std::string html_;
  std::string text_;
};

SanitizedHtml sanitize(std::string_view html, bool with_text) {
  std::string input = limitNesting(html);
  GumboOptions options = kGumboDefaultOptions;
  options.fragment_context = GUMBO_TAG_BODY;
  options.fragment_namespace = GUMBO_NAMESPACE_HTML;
  options.max_errors = 0;  // we never read the error list
  GumboOutput* output = gumbo_parse_with_options(&options, input.data(), input.size());
  if (output == nullptr) return {};
  Writer w(with_text);
  w.Walk(output->root);
  gumbo_destroy_output(&options, output);
  return {w.TakeHtml(), w.TakeText()};
}

// ---- URLs --------------------------------------------------------------------------

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool validEscapes(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    if (i + 2 >= s.size() || hexValue(s[i + 1]) < 0 || hexValue(s[i + 2]) < 0) return false;
    i += 2;
  }
  return true;
}

bool validPort(std::string_view port) {
  // "" or ":" followed by digits only
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1)) {
    if (!isAsciiDigit(c)) return false;
  }
  return true;
}

bool validHost(std::string_view host) {
  if (!host.empty() && host[0] == '[') {
    size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    return validPort(host.substr(close + 1)) && validEscapes(host.substr(0, close));
  }
  size_t colon = host.rfind(':');
  if (colon != std::string_view::npos) {
    if (!validPort(host.substr(colon))) return false;
    host = host.substr(0, colon);
  }
  for (unsigned char c : host) {
    if (c >= 0x80 || isAsciiAlpha(c) || isAsciiDigit(c)) continue;
    if (!std::strchr("-._~!$&'()*+,;=:[]<>\"%", c)) return false;
  }
  return validEscapes(host);
}

bool validUserinfo(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80 || isAsciiAlpha(c) || isAsciiDigit(c)) continue;
    if (!std::strchr("-._:~!$&'()*+,;=%@", c)) return false;
  }
  return true;
}

// Percent-encodes the non-ASCII bytes of a path or fragment.
void appendEncoded(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : s) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
}

// Moves what follows the first `sep` of `s` into `tail`; false without one.
bool splitOff(std::string_view& s, char sep, std::string_view& tail) {
  size_t at = s.find(sep);
  if (at == std::string_view::npos) return false;
  tail = s.substr(at + 1);
  s = s.substr(0, at);
  return true;
}

}  // namespace

std::optional<std::string> CleanUrl(std::string_view raw) {
  std::string_view s = trimUnicodeSpace(raw);
  if (s.empty()) return std::nullopt;
  for (unsigned char c : s) {
    // White space inside a URL and control characters never belong there;
    // browsers silently drop some of them, which is how schemes get hidden.
    if (c <= 0x20 || c == 0x7f) return std::nullopt;
  }
  std::string_view fragment;
  bool has_fragment = splitOff(s, '#', fragment);
  if (has_fragment && !validEscapes(fragment)) return std::nullopt;
  // Scheme: a letter, then letters, digits, "+", "-", ".", up to ":".
  std::string scheme;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (isAsciiAlpha(c)) continue;
    if ((isAsciiDigit(c) || c == '+' || c == '-' || c == '.') && i > 0) continue;
    if (c == ':') {
      if (i == 0) return std::nullopt;  // missing scheme
      scheme.assign(s.substr(0, i));
      for (auto& ch : scheme) ch = asciiLower(ch);
      s = s.substr(i + 1);
    }
    break;
  }
  if (!scheme.empty() && scheme != "http" && scheme != "https" && scheme != "mailto") {
    return std::nullopt;
  }
  std::string_view query;
  bool has_query = splitOff(s, '?', query);
  std::string out;
  if (!scheme.empty()) out = scheme + ":";
  if (!scheme.empty() && (s.empty() || s[0] != '/')) {
    out.append(s);  // opaque, as in mailto:someone@example.com
  } else {
    if (scheme.empty()) {
      size_t slash = s.find('/');
      if (s.substr(0, slash).find(':') != std::string_view::npos) return std::nullopt;
    }
    if (s.substr(0, 2) == "//") {
      size_t end = s.find('/', 2);
      std::string_view authority = s.substr(2, end == std::string_view::npos ? end : end - 2);
      std::string_view host = authority;
      if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
        if (!validUserinfo(authority.substr(0, at))) return std::nullopt;
        host = authority.substr(at + 1);
      }
      if (!validHost(host)) return std::nullopt;
      out += "//";
      out.append(authority);
      s = end == std::string_view::npos ? std::string_view() : s.substr(end);
    }
    if (!validEscapes(s)) return std::nullopt;
    appendEncoded(out, s);
  }
  if (has_query) {
    out += '?';
    out.append(query);
  }
  if (has_fragment) {
    out += '#';
    appendEncoded(out, fragment);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::string Sanitize(std::string_view html) { return sanitize(html, false).html; }

SanitizedHtml SanitizeWithText(std::string_view html) { return sanitize(html, true); }

}  // namespace fablor::text
