#pragma once
// What start-up needs from the authoring side: the administration content
// handlers and the feeds for the route table, and the scheduled-publishing job.
#include <memory>

#include "config/config.h"
#include "cron/scheduler.h"
#include "handler/admin_content.h"
#include "handler/feed.h"
#include "http/routes.h"
#include "repo/post_repo.h"

namespace fablor::handler {

// Fills the post, category, tag and series members of the admin handlers
// (ListPosts ... DeleteSeries); `h` must outlive the router.
void FillAdminContent(AdminContent& h, http::AdminHandlers& out);

// Fills RSS, Sitemap and Robots; `h` must outlive the router.
void FillFeeds(FeedHandler& h, http::FeedHandlers& out);

// Scheduled publishing as configured: nullptr when cron.enabled is false, or
// when the schedule does not parse ("start cron failed" is logged and the
// server serves on without the job). Call Stop() on the result at shutdown,
// after the HTTP server has stopped.
std::unique_ptr<cron::Scheduler> StartPublishing(const config::CronConfig& cfg,
                                                 repo::PostRepo& posts);

}  // namespace fablor::handler
