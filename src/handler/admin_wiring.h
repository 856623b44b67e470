#pragma once
// What start-up needs from the authoring side: the administration content
// handlers and the feeds for the route table.
#include "handler/admin_content.h"
#include "handler/feed.h"
#include "http/routes.h"

namespace fablor::handler {

// Fills the post, category, tag and series members of the admin handlers
// (ListPosts ... DeleteSeries); `h` must outlive the router.
void FillAdminContent(AdminContent& h, http::AdminHandlers& out);

// Fills RSS, Sitemap and Robots; `h` must outlive the router.
void FillFeeds(FeedHandler& h, http::FeedHandlers& out);

}  // namespace fablor::handler
