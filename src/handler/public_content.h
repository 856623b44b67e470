#pragma once
// Public read-only content endpoints under /api/v1: post lists, pinned
// posts, post detail (counts a view), search, and the category, tag and
// series lists with the series page.
#include <chrono>
#include <semaphore>

#include "core/strings.h"
#include "http/context.h"
#include "http/routes.h"
#include "service/post_service.h"
#include "service/taxonomy_service.h"

namespace fablor::handler {

class PublicContent {
 public:
  PublicContent(service::PostService& posts, service::TaxonomyService& taxonomy)
      : posts_(posts), taxonomy_(taxonomy) {}

  void Register(http::Routes& r);

  // GET /api/v1/posts
  void ListPosts(http::Context& c);
  // GET /api/v1/posts/top
  void TopPosts(http::Context& c);
  // GET /api/v1/posts/:slug
  void PostDetail(http::Context& c);
  // GET /api/v1/search
  void Search(http::Context& c);
  // GET /api/v1/categories, /tags, /series
  void Categories(http::Context& c);
  void Tags(http::Context& c);
  void Series(http::Context& c);
  // GET /api/v1/series/:slug
  void SeriesDetail(http::Context& c);

 // Searches scan every visible post's text, so only a few run at once; the
  // rest wait briefly for a turn, then get 503 with Retry-After. Other
  // requests keep the worker pool.
  static constexpr int kSearchSlots = 4;
  static constexpr std::chrono::milliseconds kSearchWait{2000};

 private:
  service::PostService& posts_;
  service::TaxonomyService& taxonomy_;
  std::counting_semaphore<kSearchSlots> search_slots_{kSearchSlots};
};

using strings::ParseID;
using strings::ValidUTF8;

}  // namespace fablor::handler
