#pragma once
// The component graph: every repository, service and handler, built once at
// start-up on the one database handle and kept for the life of the process.
// Handlers share it without locks.
#include <memory>
#include <string>

#include "config/config.h"
#include "db/db.h"
#include "handler/admin_content.h"
#include "handler/content_wiring.h"
#include "handler/feed.h"
#include "handler/setting_handler.h"
#include "http/routes.h"
#include "repo/setting_repo.h"
#include "service/setting_service.h"

namespace fablor::app {

struct Components {
  Components(std::shared_ptr<db::Database> d, const std::string& base_url)
      : database(std::move(d)),
        settings(database),
        setting_service(settings),
        setting_handler(setting_service),
        content(handler::NewContentComponents(database)),
        admin_content(content->post_service, content->taxonomy_service),
        feed(handler::NewFeedHandler(content->posts, setting_service, base_url)) {}
  Components(const Components&) = delete;
  Components& operator=(const Components&) = delete;

  std::shared_ptr<db::Database> database;
  repo::SettingRepo settings;
  service::SettingService setting_service;
  handler::SettingHandler setting_handler;
  std::unique_ptr<handler::ContentComponents> content;
  handler::AdminContent admin_content;
  std::unique_ptr<handler::FeedHandler> feed;
};

// Builds the graph (step D of start-up).
std::unique_ptr<Components> BuildComponents(const config::Config& cfg,
                                            std::shared_ptr<db::Database> database,
                                            const std::string& base_url);
// Hands every built handler to the route table.
void FillHandlers(Components& c, http::RouterDeps& deps);

}  // namespace fablor::app
