#pragma once
// What start-up needs from the authoring side: the administration content
// routes, the feed routes and the scheduled-publishing job.
#include <memory>
#include <vector>

#include "config/config.h"
#include "cron/scheduler.h"
#include "handler/admin_content.h"
#include "handler/content_wiring.h"
#include "handler/feed.h"
#include "repo/post_repo.h"

namespace fablor::handler {

// Same shape as the public routes: method, path, handler.
using Route = PublicRoute;

// Routes relative to "/api/v1/admin", all behind Auth. "/posts/check-slug"
// must win over "/posts/:id" (a static segment before a parameter).
std::vector<Route> AdminContentRoutes(AdminContent& h);

// "/rss.xml", "/sitemap.xml", "/robots.txt" at the site root, no Auth.
std::vector<Route> FeedRoutes(FeedHandler& h);

// Scheduled publishing as configured: nullptr when cron.enabled is false, or
// when the schedule does not parse ("start cron failed" is logged and the
// server serves on without the job). Call Stop() on the result at shutdown,
// after the HTTP server has stopped.
std::unique_ptr<cron::Scheduler> StartPublishing(const config::CronConfig& cfg,
                                                 repo::PostRepo& posts);

}  // namespace fablor::handler
