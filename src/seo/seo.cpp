/*
 * Builds RSS, sitemap and robots.txt text by string concatenation. RSS and Sitemap strip trailing
 * slashes from the base URL, percent-encode each slug into a /post/ path, and emit elements
 * through Writer, which starts from the XML declaration and indents two spaces per level with
 * escaped leaf text. EscapeXML replaces bytes that are not valid UTF-8 or not allowed XML
 * characters, so arbitrary titles and excerpts still give well-formed documents. Dates are
 * formatted in the server's local zone.
 */
#include "seo/seo.h"


#include "core/utf8.h"

#include <ctime>

namespace fablor::seo {

namespace {

constexpr std::string_view kHeader = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// Strips every trailing slash, so a base ending in "//" loses both and joined paths such as
// "/post/a" get exactly one separator; a base of only slashes becomes empty.
std::string trimSlashes(std::string base) {
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

// The XML 1.0 character ranges: tab, newline, carriage return and the rest without surrogates or
// U+FFFE and U+FFFF; other control characters are not allowed even as references.
bool xmlChar(uint32_t r) {
  return r == 0x09 || r == 0x0A || r == 0x0D || (r >= 0x20 && r <= 0xD7FF) ||
         (r >= 0xE000 && r <= 0xFFFD) || (r >= 0x10000 && r <= 0x10FFFF);
}

struct Writer {
  std::string out{kHeader};
  void open(int depth, std::string_view tag, std::string_view attrs = {}) {
    indent(depth);
    out += "<";
    out += tag;
    out += attrs;
    out += ">";
  }
  void close(int depth, std::string_view tag) {
    indent(depth);
    out += "</";
    out += tag;
    out += ">";
  }
  void leaf(int depth, std::string_view tag, std::string_view text) {
    indent(depth);
    out += "<";
    out += tag;
    out += ">";
    out += EscapeXML(text);
    out += "</";
    out += tag;
    out += ">";
  }
  void indent(int depth) {
    // A newline goes before every element except the first, found by out having grown past the
    // header, which already ends in a newline.
    if (out.size() > kHeader.size()) out += "\n";
    out.append(static_cast<size_t>(depth) * 2, ' ');
  }
};

}  // namespace

std::string EscapeXML(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    uint32_t cp = 0;
    // A zero length is treated as a malformed byte, and the loop then skips one byte so it always
    // advances.
    size_t n = utf8::Decode(s, i, cp);
    if (n == 0 || !xmlChar(cp)) {
      out += "\xEF\xBF\xBD";  // U+FFFD
      i += n ? n : 1;
      continue;
    }
    switch (cp) {
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      // Tab, newline and carriage return become references so attribute-value normalisation cannot
      // turn them into spaces.
      case '\t': out += "&#x9;"; break;
      case '\n': out += "&#xA;"; break;
      case '\r': out += "&#xD;"; break;
      // Allowed characters are copied as their original bytes, so multi-byte UTF-8 passes through
      // unchanged.
      default: out.append(s.data() + i, n);
    }
    i += n;
  }
  return out;
}

std::string RFC1123Z(timeutil::Time t) {
  time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  char buf[64];
  size_t n = std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S %z", &tm);
  return std::string(buf, n);
}

static std::string dateOnly(timeutil::Time t) {
  time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  char buf[16];
  size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return std::string(buf, n);
}

// The slug as one URL path segment: everything but the unreserved characters
// percent-encoded, so no slug can break out of its segment or the document.
static std::string pathSegment(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Each byte is encoded on its own, so a two-byte UTF-8 character becomes two %XX triples and a
  // slash (0x2F) becomes %2F.
  for (unsigned char c : s) {
    bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (alnum || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string RSS(std::string base, const std::string& title, const std::string& description,
                const std::vector<FeedPost>& posts, timeutil::Time now) {
  base = trimSlashes(std::move(base));
  Writer w;
  w.open(0, "rss", " version=\"2.0\"");
  w.open(1, "channel");
  w.leaf(2, "title", title);
  w.leaf(2, "link", base + "/");
  w.leaf(2, "description", description);
  w.leaf(2, "language", "zh-CN");
  w.leaf(2, "lastBuildDate", RFC1123Z(now));
  for (const auto& p : posts) {
    std::string link = base + "/post/" + pathSegment(p.slug);
    w.open(2, "item");
    w.leaf(3, "title", p.title);
    w.leaf(3, "link", link);
    w.leaf(3, "guid", link);
    w.leaf(3, "description", p.excerpt);
    // A post without a publication time still gets a pubDate element, left empty.
    w.leaf(3, "pubDate", p.published_at ? RFC1123Z(*p.published_at) : "");
    w.close(2, "item");
  }
  w.close(1, "channel");
  w.close(0, "rss");
  return std::move(w.out);
}

std::string Sitemap(std::string base, const std::vector<FeedPost>& posts,
                    const std::vector<std::string>& extra_paths) {
  base = trimSlashes(std::move(base));
  Writer w;
  w.open(0, "urlset", " xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\"");
  auto url = [&](const std::string& loc, const std::string& lastmod) {
    w.open(1, "url");
    w.leaf(2, "loc", loc);
    // lastmod is a date only and is left out when empty, which covers the home page, extra paths
    // and posts without a publication time.
    if (!lastmod.empty()) w.leaf(2, "lastmod", lastmod);
    w.close(1, "url");
  };
  url(base + "/", "");
  for (const auto& p : posts)
    url(base + "/post/" + pathSegment(p.slug), p.published_at ? dateOnly(*p.published_at) : "");
  // Extra paths are joined to base as given, without percent-encoding, so each needs its own
  // leading slash.
  for (const auto& path : extra_paths) url(base + path, "");
  w.close(0, "urlset");
  return std::move(w.out);
}

std::string Robots(std::string base) {
  base = trimSlashes(std::move(base));
  // Crawlers are pointed at /sitemap.xml under the trimmed base, and /admin is the only disallowed
  // prefix.
  return "User-agent: *\nAllow: /\nDisallow: /admin\nSitemap: " + base + "/sitemap.xml\n";
}

}  // namespace fablor::seo
