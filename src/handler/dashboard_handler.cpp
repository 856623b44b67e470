/*
 * Serves the administrator's overview counts from DashboardService as one JSON object.
 */
#include "handler/dashboard_handler.h"

#include <boost/json.hpp>

#include "http/response.h"

namespace fablor::handler {

void DashboardHandler::Register(http::Routes& r) {
  r.Add({.method = "GET", .path = "/api/v1/admin/dashboard", .group = http::Group::kAdmin,
         .handler = [this](http::Context& c) { Dashboard(c); }});
}

// Maps each count to a snake_case key; the client depends on these exact names.
boost::json::value ToJSON(const repo::DashboardStats& s) {
  return boost::json::object{{"total_posts", s.TotalPosts},
                             {"published_posts", s.PublishedPosts},
                             {"draft_posts", s.DraftPosts},
                             {"pending_comments", s.PendingComments},
                             {"total_comments", s.TotalComments},
                             {"total_views", s.TotalViews},
                             {"pending_guestbook", s.PendingGuestbook},
                             {"pending_friend_apps", s.PendingFriendApps}};
}

// The service result goes straight to the response with no error branch.
void DashboardHandler::Dashboard(http::Context& c) { response::OK(c, ToJSON(dashboard_.Stats())); }

}  // namespace fablor::handler
