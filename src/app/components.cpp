#include "app/components.h"

namespace fablor::app {

Components::Components(const config::Config&, std::shared_ptr<db::Database> d,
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
      feed(posts, setting_service, base_url) {}

void Components::Register(http::Routes& r) {
  http::RegisterHealth(r);
  setting_handler.Register(r);
  public_content.Register(r);
  admin_content.Register(r);
  feed.Register(r);
}

cron::Scheduler::PublishDue Components::PublishDueJob() {
  return [this] { return posts.PublishDue(); };
}

}  // namespace fablor::app
