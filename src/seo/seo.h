#pragma once
// RSS 2.0, sitemap 0.9 and robots.txt documents built from plain values.
#include <optional>
#include <string>
#include <vector>

#include "core/timeutil.h"

namespace fablor::seo {

struct FeedPost {
  std::string title;
  std::string slug;
  std::string excerpt;
  std::optional<timeutil::Time> published_at;
};

std::string RSS(std::string base, const std::string& title, const std::string& description,
                const std::vector<FeedPost>& posts, timeutil::Time now);
std::string Sitemap(std::string base, const std::vector<FeedPost>& posts,
                    const std::vector<std::string>& extra_paths);
std::string Robots(std::string base);

// "Sat, 01 Mar 2025 14:05:09 +0800" in the server's local zone.
std::string RFC1123Z(timeutil::Time t);
// Text escaped for XML character data and attribute values.
std::string EscapeXML(std::string_view s);

}  // namespace fablor::seo
