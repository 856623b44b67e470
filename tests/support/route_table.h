/*
 * Holds the documented route list as TableRow entries and turns each into an http::Route or a
 * comparable line of text. RouteTable builds the list once, as a function-local static, and hands
 * out the same reference each time. RouteFor copies one row into a Route: it resolves the row's
 * rate-limit key through RatePerMin against a config and attaches the upload size limit. Describe
 * renders a Route with the middleware names http::MiddlewareNames reports, so two route sets can
 * be compared as strings.
 */
#pragma once
// The route table as the product documents it: every API and feed route with
// the middleware it runs after the global chain. Tests compare what the
// features register against it, and build stand-in routers from it.
#include <string>
#include <vector>

#include "config/config.h"
#include "http/routes.h"

namespace fablor::testsupport {

// An aggregate whose last three members have defaults, so rows list four, six or seven values and
// the members left out keep false, nullptr and false.
struct TableRow {
  const char* method;
  const char* path;
  // The handler's name as text only; nothing here binds it to a function, and one name can appear
  // in two groups, as ListPosts does under kApi and kAdmin.
  const char* handler;
  http::Group group;
  bool optional_auth = false;
  const char* limit = nullptr;  // rate-limit key, or none
  bool upload = false;          // takes a large body, without the API limit
};

inline const std::vector<TableRow>& RouteTable() {
  using G = http::Group;
  // Built on first call and shared afterwards. Login and refresh sit in kApi while the other auth
  // routes are in kAdmin, and health and the three feed files are in kRoot.
  static const std::vector<TableRow> rows = {
      {"GET", "/api/v1/health", "Health", G::kRoot},
      {"GET", "/api/v1/site", "Site", G::kApi},
      {"GET", "/api/v1/captcha/config", "CaptchaConfig", G::kApi},
      {"GET", "/api/v1/captcha/image", "CaptchaImage", G::kApi, false, "captcha_per_min"},
      {"GET", "/api/v1/posts", "ListPosts", G::kApi},
      {"GET", "/api/v1/posts/top", "TopPosts", G::kApi},
      {"GET", "/api/v1/posts/:slug", "PostDetail", G::kApi},
      {"GET", "/api/v1/posts/:slug/comments", "Comments", G::kApi},
      {"POST", "/api/v1/posts/:slug/comments", "SubmitComment", G::kApi, true, "comment_per_min"},
      {"POST", "/api/v1/posts/:slug/like", "LikePost", G::kApi, false, "like_per_min"},
      {"GET", "/api/v1/search", "Search", G::kApi},
      {"GET", "/api/v1/categories", "Categories", G::kApi},
      {"GET", "/api/v1/tags", "Tags", G::kApi},
      {"GET", "/api/v1/series", "Series", G::kApi},
      {"GET", "/api/v1/series/:slug", "SeriesDetail", G::kApi},
      {"GET", "/api/v1/guestbook", "Guestbook", G::kApi},
      {"POST", "/api/v1/guestbook", "SubmitGuestbook", G::kApi, true, "comment_per_min"},
      {"GET", "/api/v1/friends", "Friends", G::kApi},
      {"POST", "/api/v1/friends/apply", "ApplyFriend", G::kApi, false, "comment_per_min"},
      {"GET", "/api/v1/pages", "Pages", G::kApi},
      {"GET", "/api/v1/nav", "Nav", G::kApi},
      {"GET", "/api/v1/pages/:slug", "PageBySlug", G::kApi},
      {"POST", "/api/v1/admin/auth/login", "Login", G::kApi, false, "login_per_min"},
      {"POST", "/api/v1/admin/auth/refresh", "Refresh", G::kApi},
      {"POST", "/api/v1/admin/auth/logout", "Logout", G::kAdmin},
      {"GET", "/api/v1/admin/auth/me", "Me", G::kAdmin},
      {"PUT", "/api/v1/admin/auth/password", "ChangePassword", G::kAdmin},
      {"GET", "/api/v1/admin/dashboard", "Dashboard", G::kAdmin},
      {"GET", "/api/v1/admin/posts", "ListPosts", G::kAdmin},
      {"GET", "/api/v1/admin/posts/:id", "GetPost", G::kAdmin},
      {"POST", "/api/v1/admin/posts", "CreatePost", G::kAdmin},
      {"PUT", "/api/v1/admin/posts/:id", "UpdatePost", G::kAdmin},
      {"PATCH", "/api/v1/admin/posts/:id/status", "SetPostStatus", G::kAdmin},
      {"PATCH", "/api/v1/admin/posts/:id/top", "SetPostTop", G::kAdmin},
      {"PATCH", "/api/v1/admin/posts/:id/taxonomy", "SetPostTaxonomy", G::kAdmin},
      {"DELETE", "/api/v1/admin/posts/:id", "DeletePost", G::kAdmin},
      {"GET", "/api/v1/admin/posts/check-slug", "CheckSlug", G::kAdmin},
      {"GET", "/api/v1/admin/categories", "Categories", G::kAdmin},
      {"POST", "/api/v1/admin/categories", "CreateCategory", G::kAdmin},
      {"PUT", "/api/v1/admin/categories/:id", "UpdateCategory", G::kAdmin},
      {"DELETE", "/api/v1/admin/categories/:id", "DeleteCategory", G::kAdmin},
      {"GET", "/api/v1/admin/tags", "Tags", G::kAdmin},
      {"POST", "/api/v1/admin/tags", "CreateTag", G::kAdmin},
      {"PUT", "/api/v1/admin/tags/:id", "UpdateTag", G::kAdmin},
      {"DELETE", "/api/v1/admin/tags/:id", "DeleteTag", G::kAdmin},
      {"GET", "/api/v1/admin/series", "Series", G::kAdmin},
      {"POST", "/api/v1/admin/series", "CreateSeries", G::kAdmin},
      {"PUT", "/api/v1/admin/series/:id", "UpdateSeries", G::kAdmin},
      {"DELETE", "/api/v1/admin/series/:id", "DeleteSeries", G::kAdmin},
      {"GET", "/api/v1/admin/comments", "ListComments", G::kAdmin},
      {"PATCH", "/api/v1/admin/comments/status", "SetCommentStatus", G::kAdmin},
      {"POST", "/api/v1/admin/comments/:id/reply", "ReplyComment", G::kAdmin},
      {"DELETE", "/api/v1/admin/comments/:id", "DeleteComment", G::kAdmin},
      {"GET", "/api/v1/admin/settings", "GetSettings", G::kAdmin},
      {"PUT", "/api/v1/admin/settings", "SaveSettings", G::kAdmin},
      {"POST", "/api/v1/admin/media/upload", "UploadMedia", G::kAdmin, false, nullptr, true},
      {"GET", "/api/v1/admin/media", "ListMedia", G::kAdmin},
      {"DELETE", "/api/v1/admin/media/:id", "DeleteMedia", G::kAdmin},
      {"GET", "/api/v1/admin/guestbook", "ListGuestbook", G::kAdmin},
      {"PATCH", "/api/v1/admin/guestbook/:id/status", "SetGuestbookStatus", G::kAdmin},
      {"DELETE", "/api/v1/admin/guestbook/:id", "DeleteGuestbook", G::kAdmin},
      {"GET", "/api/v1/admin/friends", "ListFriends", G::kAdmin},
      {"POST", "/api/v1/admin/friends", "CreateFriend", G::kAdmin},
      {"PUT", "/api/v1/admin/friends/:id", "UpdateFriend", G::kAdmin},
      {"DELETE", "/api/v1/admin/friends/:id", "DeleteFriend", G::kAdmin},
      {"GET", "/api/v1/admin/friend-apps", "ListFriendApps", G::kAdmin},
      {"POST", "/api/v1/admin/friend-apps/:id/approve", "ApproveFriendApp", G::kAdmin},
      {"POST", "/api/v1/admin/friend-apps/:id/reject", "RejectFriendApp", G::kAdmin},
      {"DELETE", "/api/v1/admin/friend-apps/:id", "DeleteFriendApp", G::kAdmin},
      {"GET", "/api/v1/admin/pages", "ListPages", G::kAdmin},
      {"GET", "/api/v1/admin/pages/:id", "GetPage", G::kAdmin},
      {"POST", "/api/v1/admin/pages", "CreatePage", G::kAdmin},
      {"PUT", "/api/v1/admin/pages/:id", "UpdatePage", G::kAdmin},
      {"PATCH", "/api/v1/admin/pages/:id/nav", "UpdateNav", G::kAdmin},
      {"DELETE", "/api/v1/admin/pages/:id", "DeletePage", G::kAdmin},
      {"GET", "/api/v1/admin/system/info", "Info", G::kAdmin},
      {"POST", "/api/v1/admin/system/update", "Update", G::kAdmin, false, nullptr, true},
      {"GET", "/api/v1/admin/system/check-update", "CheckUpdate", G::kAdmin},
      {"POST", "/api/v1/admin/system/online-update", "OnlineUpdate", G::kAdmin},
      {"GET", "/rss.xml", "RSS", G::kRoot},
      {"GET", "/sitemap.xml", "Sitemap", G::kRoot},
      {"GET", "/robots.txt", "Robots", G::kRoot},
  };
  return rows;
}

// The per-minute rate of a rate-limit key.
inline int64_t RatePerMin(const config::RateLimitConfig& rl, const std::string& key) {
  // Each known key maps to its own config field. Any other key falls through to 0, so a row naming
  // an unlisted key would get a RateLimit whose rate is 0.
  if (key == "comment_per_min") return rl.CommentPerMin;
  if (key == "like_per_min") return rl.LikePerMin;
  if (key == "login_per_min") return rl.LoginPerMin;
  if (key == "captcha_per_min") return rl.CaptchaPerMin;
  return 0;
}

// A route as the table describes it, answered by `handler`.
inline http::Route RouteFor(const TableRow& row, http::HandlerFunc handler,
                            const config::RateLimitConfig& rl, uint64_t upload_limit = 1ull << 30) {
  // C++20 designated initializers must follow http::Route's member order; the remaining members
  // are assigned one by one below.
  http::Route r{.method = row.method, .path = row.path, .group = row.group,
                .handler = std::move(handler)};
  r.optional_auth = row.optional_auth;
  // Only rows with a key get a limit, stored as key plus rate, e.g. the comment route becomes
  // RateLimit{"comment_per_min", rl.CommentPerMin}.
  if (row.limit) r.limit = http::RateLimit{row.limit, RatePerMin(rl, row.limit)};
  // Only the media upload and system update rows set upload. They switch to the upload body class
  // and take upload_limit, by default 1ull << 30 = 1073741824 bytes.
  if (row.upload) {
    r.body = http::BodyClass::kUpload;
    r.upload_limit = upload_limit;
  }
  // row.path is a const char*, so it is wrapped in std::string to compare text rather than pointer
  // addresses; only the health row gets inline_ok.
  r.inline_ok = std::string(row.path) == "/api/v1/health";
  return r;
}

// "METHOD path [middleware...]" for comparisons.
inline std::string Describe(const http::Route& r) {
  // Each middleware name is followed by a semicolon, e.g. "GET /robots.txt []" for a route with
  // none, so lists of different lengths never compare equal.
  std::string s = r.method + " " + r.path + " [";
  for (const auto& m : http::MiddlewareNames(r)) s += m + ";";
  return s + "]";
}

}  // namespace fablor::testsupport
