#include "handler/admin_wiring.h"

#include "core/log.h"

namespace fablor::handler {

namespace {

template <class H>
http::HandlerFunc method(H& h, void (H::*m)(http::Context&)) {
  return [&h, m](http::Context& c) { (h.*m)(c); };
}

}  // namespace

std::vector<Route> AdminContentRoutes(AdminContent& h) {
  using A = AdminContent;
  return {
      {"GET", "/posts", method(h, &A::ListPosts)},
      {"GET", "/posts/check-slug", method(h, &A::CheckSlug)},
      {"GET", "/posts/:id", method(h, &A::GetPost)},
      {"POST", "/posts", method(h, &A::CreatePost)},
      {"PUT", "/posts/:id", method(h, &A::UpdatePost)},
      {"PATCH", "/posts/:id/status", method(h, &A::SetPostStatus)},
      {"PATCH", "/posts/:id/top", method(h, &A::SetPostTop)},
      {"PATCH", "/posts/:id/taxonomy", method(h, &A::SetPostTaxonomy)},
      {"DELETE", "/posts/:id", method(h, &A::DeletePost)},
      {"GET", "/categories", method(h, &A::Categories)},
      {"POST", "/categories", method(h, &A::CreateCategory)},
      {"PUT", "/categories/:id", method(h, &A::UpdateCategory)},
      {"DELETE", "/categories/:id", method(h, &A::DeleteCategory)},
      {"GET", "/tags", method(h, &A::Tags)},
      {"POST", "/tags", method(h, &A::CreateTag)},
      {"PUT", "/tags/:id", method(h, &A::UpdateTag)},
      {"DELETE", "/tags/:id", method(h, &A::DeleteTag)},
      {"GET", "/series", method(h, &A::Series)},
      {"POST", "/series", method(h, &A::CreateSeries)},
      {"PUT", "/series/:id", method(h, &A::UpdateSeries)},
      {"DELETE", "/series/:id", method(h, &A::DeleteSeries)},
  };
}

std::vector<Route> FeedRoutes(FeedHandler& h) {
  return {
      {"GET", "/rss.xml", method(h, &FeedHandler::RSS)},
      {"GET", "/sitemap.xml", method(h, &FeedHandler::Sitemap)},
      {"GET", "/robots.txt", method(h, &FeedHandler::Robots)},
  };
}

std::unique_ptr<cron::Scheduler> StartPublishing(const config::CronConfig& cfg,
                                                 repo::PostRepo& posts) {
  if (!cfg.Enabled) return nullptr;
  auto scheduler = cron::New(PublishDueJob(posts));
  if (auto err = scheduler->Start(cfg.PublishSpec)) {
    log::Error("start cron failed", {{"err", err}});
    return nullptr;
  }
  return scheduler;
}

}  // namespace fablor::handler
