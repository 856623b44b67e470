#include "app/components.h"

namespace fablor::app {

Components::Components(const config::Config& cfg, std::shared_ptr<db::Database> d,
                       const jwtutil::Manager& jwt, const std::string& base_url)
    : database(std::move(d)),
      settings(*database),
      posts(*database),
      taxonomy(*database),
      admins(*database),
      captcha_issuer(captcha_store, std::chrono::minutes(5)),
      geetest(cfg.Captcha.GeetestAPI),
      setting_service(settings),
      post_service(*database, posts, taxonomy),
      taxonomy_service(taxonomy),
      captcha_service([this] { return settings.All(false); }, captcha_issuer, geetest),
      auth_service(*database, admins, jwt, password_pool),
      setting_handler(setting_service),
      public_content(post_service, taxonomy_service),
      admin_content(post_service, taxonomy_service),
      feed(posts, setting_service, base_url),
      captcha_handler(captcha_service, cfg.RateLimit.CaptchaPerMin),
      auth_handler(auth_service, captcha_service, cfg.Server.CookieSecure,
                   cfg.RateLimit.LoginPerMin) {}

void Components::Register(http::Routes& r) {
  http::RegisterHealth(r);
  setting_handler.Register(r);
  public_content.Register(r);
  admin_content.Register(r);
  feed.Register(r);
  captcha_handler.Register(r);
  auth_handler.Register(r);
}

cron::Scheduler::PublishDue Components::PublishDueJob() {
  return [this] { return post_service.PublishDue(); };
}

}  // namespace fablor::app
