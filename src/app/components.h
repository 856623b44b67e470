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
#include "handler/dashboard_handler.h"
#include "handler/auth_handler.h"
#include "handler/captcha_handler.h"
#include "handler/feed.h"
#include "handler/media_handler.h"
#include "handler/page_handler.h"
#include "handler/comments.h"
#include "handler/friends.h"
#include "handler/guestbook.h"
#include "handler/public_content.h"
#include "handler/setting_handler.h"
#include "handler/system_handler.h"
#include "http/routes.h"
#include "repo/dashboard_repo.h"
#include "repo/media_repo.h"
#include "repo/page_repo.h"
#include "repo/post_repo.h"
#include "repo/setting_repo.h"
#include "repo/taxonomy_repo.h"
#include "service/dashboard_service.h"
#include "service/media_service.h"
#include "service/page_service.h"
#include "jwt/jwtutil.h"
#include "password/pool.h"
#include "repo/admin_repo.h"
#include "service/auth_service.h"
#include "service/captcha_service.h"
#include "repo/comment_repo.h"
#include "repo/friend_repo.h"
#include "repo/guestbook_repo.h"
#include "repo/like_repo.h"
#include "service/captcha_check.h"
#include "service/comment_service.h"
#include "service/friend_service.h"
#include "service/guestbook_service.h"
#include "service/like_service.h"
#include "service/post_service.h"
#include "service/setting_service.h"
#include "service/taxonomy_service.h"
#include "storage/storage.h"

namespace fablor::app {

struct Components {
  // `base_url`: the feeds' address while the site_url setting is empty.
  // `files`: where uploads are kept; must outlive the components.
  Components(const config::Config& cfg, std::shared_ptr<db::Database> d,
             const jwtutil::Manager& jwt, const std::string& base_url,
             storage::Storage& files);
  Components(const Components&) = delete;
  Components& operator=(const Components&) = delete;

  // Every handler's routes, in the order of the route table.
  void Register(http::Routes& r);
  // The scheduled-publishing job.
  cron::Scheduler::PublishDue PublishDueJob();
  // What services call for a human check: `captcha_check` as it stands at
  // the time of the call.
  service::CaptchaCheck captchaCheck();

  std::shared_ptr<db::Database> database;

  repo::SettingRepo settings;
  repo::PostRepo posts;
  repo::TaxonomyRepo taxonomy;
  repo::PageRepo pages;
  repo::MediaRepo media;
  repo::DashboardRepo dashboard;
  repo::AdminRepo admins;

  // Picture captchas live five minutes; bcrypt runs on its own pool.
  captcha::MemoryStore captcha_store;
  captcha::Issuer captcha_issuer;
  captcha::GeetestClient geetest;
  password::Pool password_pool;
  repo::CommentRepo comments;
  repo::LikeRepo likes;
  repo::GuestbookRepo guestbook;
  repo::FriendRepo friends;
  repo::FriendAppRepo friend_apps;

  // The human check of guarded visitor actions (comment, guestbook, friend).
  service::CaptchaCheck captcha_check;

  service::SettingService setting_service;
  service::PostService post_service;
  service::TaxonomyService taxonomy_service;
  service::PageService page_service;
  service::MediaService media_service;
  service::DashboardService dashboard_service;
  service::CaptchaService captcha_service;
  service::AuthService auth_service;
  service::CommentService comment_service;
  service::LikeService like_service;
  service::GuestbookService guestbook_service;
  service::FriendService friend_service;
  service::FriendAppService friend_app_service;

  handler::SettingHandler setting_handler;
  handler::PublicContent public_content;
  handler::AdminContent admin_content;
  handler::FeedHandler feed;
  handler::PageHandler page_handler;
  handler::MediaHandler media_handler;
  handler::DashboardHandler dashboard_handler;
  // Its restart hook is set once the server exists (Serve).
  handler::SystemHandler system;
  handler::CaptchaHandler captcha_handler;
  handler::AuthHandler auth_handler;
  handler::CommentHandler comment_handler;
  handler::GuestbookHandler guestbook_handler;
  handler::FriendHandler friend_handler;
};

// The system endpoints' settings from the configuration.
handler::SystemHandler::Options SystemOptions(const config::Config& cfg);

}  // namespace fablor::app
