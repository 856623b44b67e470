#pragma once
// The component graph: every repository, service and handler, built once at
// start-up on the one database handle and kept for the life of the process.
// Handlers share it without locks.
//
// Adding a feature: its members here, in construction order, and one line in
// Register (components.cpp) that lets its handler add its routes.
#include <memory>
#include <string>

#include "captcha/geetest.h"
#include "captcha/issuer.h"
#include "captcha/store.h"
#include "config/config.h"
#include "cron/scheduler.h"
#include "db/db.h"
#include "handler/admin_content.h"
#include "handler/auth_handler.h"
#include "handler/captcha_handler.h"
#include "handler/feed.h"
#include "handler/public_content.h"
#include "handler/setting_handler.h"
#include "http/routes.h"
#include "jwt/jwtutil.h"
#include "password/pool.h"
#include "repo/admin_repo.h"
#include "repo/post_repo.h"
#include "repo/setting_repo.h"
#include "repo/taxonomy_repo.h"
#include "service/auth_service.h"
#include "service/captcha_service.h"
#include "service/post_service.h"
#include "service/setting_service.h"
#include "service/taxonomy_service.h"

namespace fablor::app {

struct Components {
  // `base_url`: the feeds' address while the site_url setting is empty.
  Components(const config::Config& cfg, std::shared_ptr<db::Database> d,
             const jwtutil::Manager& jwt, const std::string& base_url);
  Components(const Components&) = delete;
  Components& operator=(const Components&) = delete;

  // Every handler's routes, in the order of the route table.
  void Register(http::Routes& r);
  // The scheduled-publishing job.
  cron::Scheduler::PublishDue PublishDueJob();

  std::shared_ptr<db::Database> database;

  repo::SettingRepo settings;
  repo::PostRepo posts;
  repo::TaxonomyRepo taxonomy;
  repo::AdminRepo admins;

  // Picture captchas live five minutes; bcrypt runs on its own pool.
  captcha::MemoryStore captcha_store;
  captcha::Issuer captcha_issuer;
  captcha::GeetestClient geetest;
  password::Pool password_pool;

  service::SettingService setting_service;
  service::PostService post_service;
  service::TaxonomyService taxonomy_service;
  service::CaptchaService captcha_service;
  service::AuthService auth_service;

  handler::SettingHandler setting_handler;
  handler::PublicContent public_content;
  handler::AdminContent admin_content;
  handler::FeedHandler feed;
  handler::CaptchaHandler captcha_handler;
  handler::AuthHandler auth_handler;
};

}  // namespace fablor::app
