/*
 * Builds the content repositories and services on one shared database handle, exposes the public
 * content routes as relative paths bound to a PublicContent object, and wraps the post store's
 * publishing step as a scheduler job.
 */
#include "handler/content_wiring.h"

namespace fablor::handler {

// Members are constructed in declaration order, so the repositories exist before the services
// built from them; reordering the struct's fields would break this.
ContentComponents::ContentComponents(std::shared_ptr<db::Database> db)
    : posts(db),
      taxonomy(db),
      post_service(posts, taxonomy),
      taxonomy_service(taxonomy),
      public_content(post_service, taxonomy_service) {}

std::unique_ptr<ContentComponents> NewContentComponents(std::shared_ptr<db::Database> db) {
  return std::make_unique<ContentComponents>(std::move(db));
}

std::vector<PublicRoute> PublicContentRoutes(PublicContent& h) {
  // Handlers capture h by reference, so it must outlive the returned routes.
  auto bind = [&h](void (PublicContent::*m)(http::Context&)) {
    return http::HandlerFunc([&h, m](http::Context& c) { (h.*m)(c); });
  };
  return {
      {"GET", "/posts", bind(&PublicContent::ListPosts)},
      {"GET", "/posts/top", bind(&PublicContent::TopPosts)},
      {"GET", "/posts/:slug", bind(&PublicContent::PostDetail)},
      {"GET", "/search", bind(&PublicContent::Search)},
      {"GET", "/categories", bind(&PublicContent::Categories)},
      {"GET", "/tags", bind(&PublicContent::Tags)},
      {"GET", "/series", bind(&PublicContent::Series)},
      {"GET", "/series/:slug", bind(&PublicContent::SeriesDetail)},
  };
}

// The job holds posts by reference and runs PublishDue on each call.
cron::Scheduler::PublishDue PublishDueJob(repo::PostRepo& posts) {
  return [&posts] { return posts.PublishDue(); };
}

}  // namespace fablor::handler
