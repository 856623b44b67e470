#pragma once
// URL slugs for posts, pages, categories, tags and series, and the fall-back
// slugs the services use when a title gives nothing usable.
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace fablor::text {

// The slug of a title or typed slug: lower-case ASCII letters, digits, Han
// characters and single inner hyphens, at most 120 code points; `fallback`
// (returned as given) when nothing usable is left.
std::string Make(std::string_view text, std::string_view fallback);

// The server's local wall-clock time, broken down.
using LocalClock = std::function<std::tm()>;
std::tm LocalNow();

// Time-stamped fall-back slugs, read from an injectable clock.
class FallbackSlugs {
 public:
  explicit FallbackSlugs(LocalClock clock = LocalNow) : clock_(std::move(clock)) {}

  std::string Post() const;      // "post-YYYYMMDDhhmmss"
  std::string Page() const;      // "page-YYYYMMDDhhmmss"
  std::string Category() const;  // "cat-hhmmss"
  std::string Tag() const;       // "tag-hhmmss"
  std::string Series() const;    // "series-hhmmss"
  // Appended to a tag slug that another tag already holds: "-mmss".
  std::string TakenTagSuffix() const;

 private:
  LocalClock clock_;
};

}  // namespace fablor::text
