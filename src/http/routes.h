#pragma once
// The complete route table and its set-up.
//
// Handlers come in as plain functions grouped like the handler objects built at
// start-up. Every member is optional: a route whose handler is empty is not
// registered, so its path falls to the no-route handler. Wiring a new handler
// is therefore one assignment at start-up, e.g.
//   handlers.publicH.Site = [h](http::Context& c) { h->Site(c); };
// and the route table (routes.cpp) keeps its order and middleware untouched.
#include <memory>
#include <string>

#include "config/config.h"
#include "http/context.h"
#include "http/middleware/middleware.h"
#include "http/ratelimit.h"
#include "http/router.h"
#include "http/static_files.h"

namespace fablor::jwtutil {
class Manager;
}

namespace fablor::http {

struct PublicHandlers {
  HandlerFunc Site, CaptchaConfig, CaptchaImage, ListPosts, TopPosts, PostDetail, Comments,
      SubmitComment, LikePost, Search, Categories, Tags, Series, SeriesDetail, Guestbook,
      SubmitGuestbook, Friends, ApplyFriend, Pages, Nav, PageBySlug;
};

struct FeedHandlers {
  HandlerFunc RSS, Sitemap, Robots;
};

struct AdminHandlers {
  // Without authentication.
  HandlerFunc Login, Refresh;
  // Behind Auth.
  HandlerFunc Logout, Me, ChangePassword, Dashboard, ListPosts, GetPost, CreatePost, UpdatePost,
      SetPostStatus, SetPostTop, SetPostTaxonomy, DeletePost, CheckSlug, Categories, CreateCategory,
      UpdateCategory, DeleteCategory, Tags, CreateTag, UpdateTag, DeleteTag, Series, CreateSeries,
      UpdateSeries, DeleteSeries, ListComments, SetCommentStatus, ReplyComment, DeleteComment,
      GetSettings, SaveSettings, UploadMedia, ListMedia, DeleteMedia, ListGuestbook,
      SetGuestbookStatus, DeleteGuestbook, ListFriends, CreateFriend, UpdateFriend, DeleteFriend,
      ListFriendApps, ApproveFriendApp, RejectFriendApp, DeleteFriendApp, ListPages, GetPage,
      CreatePage, UpdatePage, UpdateNav, DeletePage;
};

struct SystemHandlers {
  HandlerFunc Info, Update, CheckUpdate, OnlineUpdate;
};

struct RouterDeps {
  config::Config cfg;
  PublicHandlers publicH;
  FeedHandlers feedH;
  AdminHandlers adminH;
  SystemHandlers systemH;                 // all empty: the system routes are left out
  const jwtutil::Manager* jwt = nullptr;  // must outlive the router
  // The front-end tree (EmbeddedWebTree()), or null.
  std::shared_ptr<const FileSystem> webAssets;
  std::string uploadDir = "./uploads";
  middleware::SiteOrigins siteOrigins;
  // Clock of the rate limiters; null means the steady clock (tests move time).
  ratelimit::Clock limiterClock;
};

// Builds the router and runs Setup on it.
std::unique_ptr<Router> NewRouter(RouterDeps deps);
// Trusted proxies, the global middleware, the route table in its order, the
// upload routes and the front-end serving.
void Setup(Router& r, const RouterDeps& deps);

// GET /api/v1/health: {"status":"ok","time":...} without envelope.
void Health(Context& c);

// The embedded front-end as a tree, or null when the build carried none.
std::shared_ptr<const FileSystem> EmbeddedWebTree();

// Upload routes and the front-end (assets and the no-route handler).
void setupUploads(Router& r, const std::string& upload_dir);
void setupSPA(Router& r, std::shared_ptr<const FileSystem> web_assets,
              const std::string& web_dist_dir);

}  // namespace fablor::http
