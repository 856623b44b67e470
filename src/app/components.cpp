#include "app/components.h"

#include "http/mime_sniff.h"
#include "update/remote.h"

namespace fablor::app {

handler::SystemHandler::Options SystemOptions(const config::Config& cfg) {
  handler::SystemHandler::Options o;
  o.service_base = update::ServiceBase(cfg.Update.BaseURL);
  return o;
}

Components::Components(const config::Config& cfg, std::shared_ptr<db::Database> d,
                       const jwtutil::Manager& jwt, const std::string& base_url,
                       storage::Storage& files)
    : database(std::move(d)),
      settings(*database),
      posts(*database),
      taxonomy(*database),
      pages(*database),
      media(*database),
      dashboard(*database),
      admins(*database),
      captcha_issuer(captcha_store, std::chrono::minutes(5)),
      geetest(cfg.Captcha.GeetestAPI),
      setting_service(settings),
      post_service(*database, posts, taxonomy),
      taxonomy_service(taxonomy),
      page_service(pages),
      media_service(media, files, cfg.Upload.MaxSizeMB, cfg.Upload.AllowedTypes,
                    http::DetectContentType),
      dashboard_service(dashboard),
      captcha_service([this] { return settings.All(false); }, captcha_issuer, geetest),
      auth_service(*database, admins, jwt, password_pool),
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
                   cfg.RateLimit.LoginPerMin) {}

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
}

cron::Scheduler::PublishDue Components::PublishDueJob() {
  return [this] { return post_service.PublishDue(); };
}

}  // namespace fablor::app
