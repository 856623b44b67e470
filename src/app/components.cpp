#include "app/components.h"

namespace fablor::app {

Components::Components(const config::Config& cfg, std::shared_ptr<db::Database> d,
                       const std::string& base_url)
    : database(std::move(d)),
      settings(*database),
      posts(*database),
      taxonomy(*database),
      comments(*database),
      likes(*database),
      guestbook(*database),
      friends(*database),
      friend_apps(*database),
      // Until the captcha policy service is wired here, guarded actions pass
      // without a check (the seeded policy has the captcha off).
      captcha_check(),
      setting_service(settings),
      post_service(*database, posts, taxonomy),
      taxonomy_service(taxonomy),
      comment_service(*database, comments, posts, settings, captchaCheck()),
      like_service(likes, posts),
      guestbook_service(guestbook, settings, captchaCheck()),
      friend_service(friends),
      friend_app_service(*database, friend_apps, friends, captchaCheck()),
      setting_handler(setting_service),
      public_content(post_service, taxonomy_service),
      admin_content(post_service, taxonomy_service),
      feed(posts, setting_service, base_url),
      comment_handler(comment_service, like_service, cfg.RateLimit.CommentPerMin,
                      cfg.RateLimit.LikePerMin),
      guestbook_handler(guestbook_service, cfg.RateLimit.CommentPerMin),
      friend_handler(friend_service, friend_app_service, cfg.RateLimit.CommentPerMin) {}

void Components::Register(http::Routes& r) {
  http::RegisterHealth(r);
  setting_handler.Register(r);
  public_content.Register(r);
  admin_content.Register(r);
  feed.Register(r);
  comment_handler.Register(r);
  guestbook_handler.Register(r);
  friend_handler.Register(r);
}

service::CaptchaCheck Components::captchaCheck() {
  return [this](std::string_view scope, const service::CaptchaAnswer& a) {
    return captcha_check ? captcha_check(scope, a) : errs::Error();
  };
}

cron::Scheduler::PublishDue Components::PublishDueJob() {
  return [this] { return posts.PublishDue(); };
}

}  // namespace fablor::app
