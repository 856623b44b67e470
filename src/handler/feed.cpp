/*
 * Builds the RSS feed, sitemap and robots.txt at the site root from public posts and the site
 * settings. Each request reads the settings once through site(), and baseFrom and metaFrom turn
 * the result into a link base, title and description with fallbacks. feedPosts turns a page of
 * public posts into seo::FeedPost records, giving an empty list on failure.
 */
#include "handler/feed.h"

#include <boost/json.hpp>

namespace fablor::handler {

void FeedHandler::Register(http::Routes& r) {
  auto get = [&](const char* path, void (FeedHandler::*m)(http::Context&)) {
    // Every route here is marked cacheable and sits in the root group, not under /api/v1.
    r.Add({.method = "GET", .path = path, .group = http::Group::kRoot,
           .handler = [this, m](http::Context& c) { (this->*m)(c); },
           .cacheable = true});
  };
  get("/rss.xml", &FeedHandler::RSS);
  get("/sitemap.xml", &FeedHandler::Sitemap);
  get("/robots.txt", &FeedHandler::Robots);
}

namespace json = boost::json;

namespace {

constexpr std::string_view kBlanks = " \t\n\v\f\r";

// A non-empty string setting, else nullopt.
std::optional<std::string> stringSetting(const std::optional<json::object>& site,
                                         std::string_view key) {
  if (!site) return std::nullopt;
  const json::value* v = site->if_contains(key);
  // An empty string setting counts as unset, so defaults take over.
  if (!v || !v->is_string() || v->get_string().empty()) return std::nullopt;
  return std::string(v->get_string());
}

}  // namespace

std::optional<json::object> FeedHandler::site() {
  auto r = settings_.Site();
  // A failed settings read yields nullopt, and every setting falls back to its default.
  if (!r) return std::nullopt;
  return std::move(*r);
}

std::string FeedHandler::baseFrom(const std::optional<json::object>& site) const {
  std::string url = stringSetting(site, "site_url").value_or("");
  size_t first = url.find_first_not_of(kBlanks);
  if (first == std::string::npos) return base_url_;
  url = url.substr(first, url.find_last_not_of(kBlanks) - first + 1);
  while (!url.empty() && url.back() == '/') url.pop_back();
  // Nothing but slashes is no address; links relative to nothing help no reader.
  return url.empty() ? base_url_ : url;
}

FeedHandler::Meta FeedHandler::metaFrom(const std::optional<json::object>& site) {
  return {stringSetting(site, "site_name").value_or("我的博客"),
          stringSetting(site, "tagline").value_or("个人博客")};
}

std::string FeedHandler::effectiveBase() { return baseFrom(site()); }

std::vector<seo::FeedPost> FeedHandler::feedPosts(int64_t limit) {
  std::vector<seo::FeedPost> out;
  // A failed listing gives an empty list instead of an error page.
  auto page = posts_.ListPublic(0, 0, 0, "", "", 0, limit);
  if (!page) return out;
  out.reserve(page->posts.size());
  for (auto& p : page->posts)
    out.push_back({std::move(p.Title), std::move(p.Slug), std::move(p.Excerpt), p.PublishedAt});
  return out;
}

void FeedHandler::RSS(http::Context& c) {
  // The settings are read once and shared by the base and meta, so both come from the same
  // snapshot.
  auto s = site();
  Meta meta = metaFrom(s);
  c.Data(200, "application/rss+xml; charset=utf-8",
         seo::RSS(baseFrom(s), meta.title, meta.description, feedPosts(20), now_()));
}

void FeedHandler::Sitemap(http::Context& c) {
  // The three static pages are listed after the posts under the same base.
  c.Data(200, "application/xml; charset=utf-8",
         seo::Sitemap(effectiveBase(), feedPosts(5000), {"/about", "/friends", "/guestbook"}));
}

void FeedHandler::Robots(http::Context& c) {
  c.Data(200, "text/plain; charset=utf-8", seo::Robots(effectiveBase()));
}

std::unique_ptr<FeedHandler> NewFeedHandler(repo::PostRepo& posts,
                                            service::SettingService& settings,
                                            std::string base_url) {
  return std::make_unique<FeedHandler>(posts, settings, std::move(base_url));
}

}  // namespace fablor::handler
