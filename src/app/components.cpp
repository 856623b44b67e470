/*
 * Builds the component graph from the configuration, the shared database handle and the upload
 * storage, then connects the parts that depend on one another. Members are constructed in their
 * declaration order in the header, not in the order of the initializer list, so a member may only
 * use members declared above it. Register, captchaCheck and PublishDueJob all hand out lambdas
 * that capture `this`, so the Components object must outlive the routes, services and scheduler
 * that hold them.
 */
#include "app/components.h"

#include "http/mime_sniff.h"
#include "update/remote.h"

namespace fablor::app {

// Only service_base is filled in, from the configured update base URL; every other option keeps
// its default.
handler::SystemHandler::Options SystemOptions(const config::Config& cfg) {
  handler::SystemHandler::Options o;
  o.service_base = update::ServiceBase(cfg.Update.BaseURL);
  return o;
}

Components::Components(const config::Config& cfg, std::shared_ptr<db::Database> d,
                       const jwtutil::Manager& jwt, const std::string& base_url,
                       storage::Storage& files)
    : database(std::move(d)),
      response_cache(http::ResponseCache::Options{}),
      settings(*database),
      posts(*database),
      taxonomy(*database),
      pages(*database),
      media(*database),
      dashboard(*database),
      admins(*database),
      views(*database, posts),
      captcha_issuer(captcha_store, std::chrono::minutes(5)),
      geetest(cfg.Captcha.GeetestAPI),
      comments(*database),
      likes(*database),
      guestbook(*database),
      friends(*database),
      friend_apps(*database),
      // Read at call time, so the policy service declared below is in place.
      captcha_check([this](std::string_view scope, const service::CaptchaAnswer& a) {
        // Reaching captcha_service from here is sound only because this lambda runs after
        // construction; calling it while members are still being initialized would touch an
        // unbuilt service.
        return captcha_service.Verify(scope, a.token, a.code, a.geetest ? &*a.geetest : nullptr);
      }),
      setting_service(settings),
      post_service(*database, posts, taxonomy),
      taxonomy_service(taxonomy),
      page_service(pages),
      media_service(media, files, cfg.Upload.MaxSizeMB, cfg.Upload.AllowedTypes,
                    http::DetectContentType),
      dashboard_service(dashboard),
      captcha_service([this] { return settings.All(false); }, captcha_issuer, geetest),
      auth_service(*database, admins, jwt, password_pool),
      comment_service(*database, comments, posts, settings, captchaCheck()),
      like_service(likes, posts),
      guestbook_service(guestbook, settings, captchaCheck()),
      friend_service(friends),
      friend_app_service(*database, friend_apps, friends, captchaCheck()),
      setting_handler(setting_service),
      public_content(post_service, taxonomy_service),
      admin_content(post_service, taxonomy_service),
      feed(posts, setting_service, base_url),
      page_handler(page_service),
      media_handler(media_service),
      dashboard_handler(dashboard_service),
      system(SystemOptions(cfg)),
      captcha_handler(captcha_service, cfg.RateLimit.CaptchaPerMin),
      auth_handler(auth_service, captcha_service, cfg.Server.CookieSecure,
                   cfg.RateLimit.LoginPerMin),
      comment_handler(comment_service, like_service, cfg.RateLimit.CommentPerMin,
                      cfg.RateLimit.LikePerMin),
      guestbook_handler(guestbook_service, cfg.RateLimit.CommentPerMin),
      friend_handler(friend_service, friend_app_service, cfg.RateLimit.CommentPerMin) {
  // From here on, the post service records views through the `views` member.
  post_service.CountViewsIn(&views);
  // Counts show in details and lists: written views age those answers. A
  // count may lag a moment, so they stand in while computed anew.
  views.OnFlushed([this] { response_cache.Refresh(); });
  // The cache asks the post repository for the next scheduled post, so it knows when a cached
  // answer will go stale.
  response_cache.SetNextChange([this] { return posts.NextScheduled(); });
}

// Each handler adds its routes to `r` in this fixed sequence, with the health route first, so
// moving a line changes the order of the route table.
void Components::Register(http::Routes& r) {
  http::RegisterHealth(r);
  setting_handler.Register(r);
  public_content.Register(r);
  admin_content.Register(r);
  feed.Register(r);
  page_handler.Register(r);
  media_handler.Register(r);
  dashboard_handler.Register(r);
  system.Register(r);
  captcha_handler.Register(r);
  auth_handler.Register(r);
  comment_handler.Register(r);
  guestbook_handler.Register(r);
  friend_handler.Register(r);
}

service::CaptchaCheck Components::captchaCheck() {
  return [this](std::string_view scope, const service::CaptchaAnswer& a) {
    // When captcha_check is empty, a default errs::Error is returned and no check is made.
    return captcha_check ? captcha_check(scope, a) : errs::Error();
  };
}

cron::Scheduler::PublishDue Components::PublishDueJob() {
  return [this] {
    auto r = post_service.PublishDue();
    // The cache is cleared on an error or when at least one post was published. For example, r = 0
    // keeps the cache, while r = 3 or a failed run clears it.
    if (!r || *r > 0) response_cache.Invalidate();
    return r;
  };
}

}  // namespace fablor::app
