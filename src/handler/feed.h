#pragma once
// RSS, sitemap and robots.txt at the site root. Settings are read on every
// request, so a changed site address or name shows in the next document. No
// failure reaches the reader: the documents fall back to defaults and to an
// empty post list, and are always answered 200.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/object.hpp>

#include "http/context.h"
#include "http/routes.h"
#include "repo/post_repo.h"
#include "seo/seo.h"
#include "service/setting_service.h"

namespace fablor::handler {

class FeedHandler {
 public:
  // `base_url`: BLOG_BASE_URL when set, else http://localhost:<port>; used
  // while the site_url setting is empty.
  FeedHandler(repo::PostRepo& posts, service::SettingService& settings, std::string base_url,
              repo::NowFunc now = timeutil::Clock::now)
      : posts_(posts), settings_(settings), base_url_(std::move(base_url)), now_(std::move(now)) {}

  void Register(http::Routes& r);

  // GET /rss.xml: the 20 newest visible posts, pinned ones first.
  void RSS(http::Context& c);
  // GET /sitemap.xml: home, up to 5000 posts, about, friends, guestbook.
  void Sitemap(http::Context& c);
  // GET /robots.txt
  void Robots(http::Context& c);

  // The public address the documents link to: the site_url setting without
  // surrounding blanks and trailing "/", else the configured base URL.
  std::string effectiveBase();

 private:
  struct Meta {
    std::string title;
    std::string description;
  };
  std::optional<boost::json::object> site();
  std::string baseFrom(const std::optional<boost::json::object>& site) const;
  static Meta metaFrom(const std::optional<boost::json::object>& site);
  std::vector<seo::FeedPost> feedPosts(int64_t limit);

  repo::PostRepo& posts_;
  service::SettingService& settings_;
  std::string base_url_;
  repo::NowFunc now_;
};

std::unique_ptr<FeedHandler> NewFeedHandler(repo::PostRepo& posts,
                                            service::SettingService& settings,
                                            std::string base_url);

}  // namespace fablor::handler
