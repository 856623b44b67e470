#include "http/routes.h"

#include <boost/json.hpp>

#include "core/timeutil.h"
#include "http/response.h"

namespace fablor::http {

void Health(Context& c) {
  boost::json::object o;
  o["status"] = "ok";
  o["time"] = timeutil::RFC3339Nano(timeutil::Clock::now());
  response::RawJSON(c, 200, o);
}

std::unique_ptr<Router> NewRouter(RouterDeps deps) {
  auto r = std::make_unique<Router>();
  Setup(*r, deps);
  return r;
}

void Setup(Router& r, const RouterDeps& d) {
  const config::Config& cfg = d.cfg;
  r.SetTrustedProxies(TrustedProxies(cfg.Server.TrustedProxies));

  r.Use(middleware::Recovery());
  r.Use(middleware::RequestID());
  r.Use(middleware::Logger());
  r.Use(middleware::CORS(cfg.Server.AllowedOrigins));
  r.Use(middleware::SecurityHeaders(middleware::SitePolicy(d.siteOrigins)));

  using MW = std::vector<HandlerFunc>;
  // Registers a route when its handler exists; the middleware list is built
  // only then, so an absent route starts no limiter.
  auto add = [&r](std::string_view method, std::string_view pattern, auto middleware_of,
                  const HandlerFunc& h) {
    if (!h) return;
    MW chain = middleware_of();
    chain.push_back(h);
    r.Add(method, pattern, std::move(chain));
  };
  auto limit = [&d](int64_t per_min) {
    return ratelimit::Middleware(std::make_shared<ratelimit::Limiter>(per_min, d.limiterClock));
  };
  const auto& rl = cfg.RateLimit;

  r.Add("GET", "/api/v1/health", {Health}, /*inline_ok=*/true);

  // Group "/api/v1": body limit on every route.
  auto api = [] { return MW{middleware::BodyLimit(kAPIBodyLimit)}; };
  // The rate-limited write routes, some also marking the administrator.
  auto apiLimited = [&](int64_t per_min, bool optional_auth) {
    return [&, per_min, optional_auth] {
      MW mw{middleware::BodyLimit(kAPIBodyLimit)};
      if (optional_auth) mw.push_back(middleware::OptionalAuth(d.jwt));
      mw.push_back(limit(per_min));
      return mw;
    };
  };
  auto apiOptAuthLimit = [&](int64_t per_min) { return apiLimited(per_min, true); };
  auto apiLimit = [&](int64_t per_min) { return apiLimited(per_min, false); };
  const PublicHandlers& p = d.publicH;
  add("GET", "/api/v1/site", api, p.Site);
  add("GET", "/api/v1/captcha/config", api, p.CaptchaConfig);
  add("GET", "/api/v1/captcha/image", api, p.CaptchaImage);
  add("GET", "/api/v1/posts", api, p.ListPosts);
  add("GET", "/api/v1/posts/top", api, p.TopPosts);
  add("GET", "/api/v1/posts/:slug", api, p.PostDetail);
  add("GET", "/api/v1/posts/:slug/comments", api, p.Comments);
  add("POST", "/api/v1/posts/:slug/comments", apiOptAuthLimit(rl.CommentPerMin), p.SubmitComment);
  add("POST", "/api/v1/posts/:slug/like", apiLimit(rl.LikePerMin), p.LikePost);
  add("GET", "/api/v1/search", api, p.Search);
  add("GET", "/api/v1/categories", api, p.Categories);
  add("GET", "/api/v1/tags", api, p.Tags);
  add("GET", "/api/v1/series", api, p.Series);
  add("GET", "/api/v1/series/:slug", api, p.SeriesDetail);
  add("GET", "/api/v1/guestbook", api, p.Guestbook);
  add("POST", "/api/v1/guestbook", apiOptAuthLimit(rl.CommentPerMin), p.SubmitGuestbook);
  add("GET", "/api/v1/friends", api, p.Friends);
  add("POST", "/api/v1/friends/apply", apiLimit(rl.CommentPerMin), p.ApplyFriend);
  add("GET", "/api/v1/pages", api, p.Pages);
  add("GET", "/api/v1/nav", api, p.Nav);
  add("GET", "/api/v1/pages/:slug", api, p.PageBySlug);

  // Group "/api/v1/admin", first without authentication.
  const AdminHandlers& a = d.adminH;
  add("POST", "/api/v1/admin/auth/login", apiLimit(rl.LoginPerMin), a.Login);
  add("POST", "/api/v1/admin/auth/refresh", api, a.Refresh);

  // Then behind Auth.
  auto adm = [&d] { return MW{middleware::BodyLimit(kAPIBodyLimit), middleware::Auth(d.jwt)}; };
  add("POST", "/api/v1/admin/auth/logout", adm, a.Logout);
  add("GET", "/api/v1/admin/auth/me", adm, a.Me);
  add("PUT", "/api/v1/admin/auth/password", adm, a.ChangePassword);
  add("GET", "/api/v1/admin/dashboard", adm, a.Dashboard);
  add("GET", "/api/v1/admin/posts", adm, a.ListPosts);
  add("GET", "/api/v1/admin/posts/:id", adm, a.GetPost);
  add("POST", "/api/v1/admin/posts", adm, a.CreatePost);
  add("PUT", "/api/v1/admin/posts/:id", adm, a.UpdatePost);
  add("PATCH", "/api/v1/admin/posts/:id/status", adm, a.SetPostStatus);
  add("PATCH", "/api/v1/admin/posts/:id/top", adm, a.SetPostTop);
  add("PATCH", "/api/v1/admin/posts/:id/taxonomy", adm, a.SetPostTaxonomy);
  add("DELETE", "/api/v1/admin/posts/:id", adm, a.DeletePost);
  add("GET", "/api/v1/admin/posts/check-slug", adm, a.CheckSlug);
  add("GET", "/api/v1/admin/categories", adm, a.Categories);
  add("POST", "/api/v1/admin/categories", adm, a.CreateCategory);
  add("PUT", "/api/v1/admin/categories/:id", adm, a.UpdateCategory);
  add("DELETE", "/api/v1/admin/categories/:id", adm, a.DeleteCategory);
  add("GET", "/api/v1/admin/tags", adm, a.Tags);
  add("POST", "/api/v1/admin/tags", adm, a.CreateTag);
  add("PUT", "/api/v1/admin/tags/:id", adm, a.UpdateTag);
  add("DELETE", "/api/v1/admin/tags/:id", adm, a.DeleteTag);
  add("GET", "/api/v1/admin/series", adm, a.Series);
  add("POST", "/api/v1/admin/series", adm, a.CreateSeries);
  add("PUT", "/api/v1/admin/series/:id", adm, a.UpdateSeries);
  add("DELETE", "/api/v1/admin/series/:id", adm, a.DeleteSeries);
  add("GET", "/api/v1/admin/comments", adm, a.ListComments);
  add("PATCH", "/api/v1/admin/comments/status", adm, a.SetCommentStatus);
  add("POST", "/api/v1/admin/comments/:id/reply", adm, a.ReplyComment);
  add("DELETE", "/api/v1/admin/comments/:id", adm, a.DeleteComment);
  add("GET", "/api/v1/admin/settings", adm, a.GetSettings);
  add("PUT", "/api/v1/admin/settings", adm, a.SaveSettings);
  add("POST", "/api/v1/admin/media/upload", adm, a.UploadMedia);
  add("GET", "/api/v1/admin/media", adm, a.ListMedia);
  add("DELETE", "/api/v1/admin/media/:id", adm, a.DeleteMedia);
  add("GET", "/api/v1/admin/guestbook", adm, a.ListGuestbook);
  add("PATCH", "/api/v1/admin/guestbook/:id/status", adm, a.SetGuestbookStatus);
  add("DELETE", "/api/v1/admin/guestbook/:id", adm, a.DeleteGuestbook);
  add("GET", "/api/v1/admin/friends", adm, a.ListFriends);
  add("POST", "/api/v1/admin/friends", adm, a.CreateFriend);
  add("PUT", "/api/v1/admin/friends/:id", adm, a.UpdateFriend);
  add("DELETE", "/api/v1/admin/friends/:id", adm, a.DeleteFriend);
  add("GET", "/api/v1/admin/friend-apps", adm, a.ListFriendApps);
  add("POST", "/api/v1/admin/friend-apps/:id/approve", adm, a.ApproveFriendApp);
  add("POST", "/api/v1/admin/friend-apps/:id/reject", adm, a.RejectFriendApp);
  add("DELETE", "/api/v1/admin/friend-apps/:id", adm, a.DeleteFriendApp);
  add("GET", "/api/v1/admin/pages", adm, a.ListPages);
  add("GET", "/api/v1/admin/pages/:id", adm, a.GetPage);
  add("POST", "/api/v1/admin/pages", adm, a.CreatePage);
  add("PUT", "/api/v1/admin/pages/:id", adm, a.UpdatePage);
  add("PATCH", "/api/v1/admin/pages/:id/nav", adm, a.UpdateNav);
  add("DELETE", "/api/v1/admin/pages/:id", adm, a.DeletePage);
  const SystemHandlers& s = d.systemH;
  add("GET", "/api/v1/admin/system/info", adm, s.Info);
  add("POST", "/api/v1/admin/system/update", adm, s.Update);
  add("GET", "/api/v1/admin/system/check-update", adm, s.CheckUpdate);
  add("POST", "/api/v1/admin/system/online-update", adm, s.OnlineUpdate);

  // Outside any group again: no body limit.
  const FeedHandlers& f = d.feedH;
  auto none = [] { return MW{}; };
  add("GET", "/rss.xml", none, f.RSS);
  add("GET", "/sitemap.xml", none, f.Sitemap);
  add("GET", "/robots.txt", none, f.Robots);

  setupUploads(r, d.uploadDir);
  setupSPA(r, d.webAssets, cfg.Server.WebDistDir);
}

}  // namespace fablor::http
