#include "app/components.h"

#include "update/remote.h"

namespace fablor::app {

handler::SystemHandler::Options SystemOptions(const config::Config& cfg) {
  handler::SystemHandler::Options o;
  o.service_base = update::ServiceBase(cfg.Update.BaseURL);
  return o;
}

Components::Components(const config::Config& cfg, std::shared_ptr<db::Database> d,
                       const std::string& base_url)
    : database(std::move(d)),
      settings(*database),
      posts(*database),
      taxonomy(*database),
      setting_service(settings),
      post_service(*database, posts, taxonomy),
      taxonomy_service(taxonomy),
      setting_handler(setting_service),
      public_content(post_service, taxonomy_service),
      admin_content(post_service, taxonomy_service),
      feed(posts, setting_service, base_url),
      system(SystemOptions(cfg)) {}

void Components::Register(http::Routes& r) {
  http::RegisterHealth(r);
  setting_handler.Register(r);
  public_content.Register(r);
  admin_content.Register(r);
  feed.Register(r);
  system.Register(r);
}

cron::Scheduler::PublishDue Components::PublishDueJob() {
  return [this] { return post_service.PublishDue(); };
}

}  // namespace fablor::app
