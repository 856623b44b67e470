#pragma once
// The component graph: every repository, service and handler, built once at
// start-up on the one database handle and kept for the life of the process.
// Handlers share it without locks.
//
// Adding a feature: its members here, in construction order, and one line in
// Register (components.cpp) that lets its handler add its routes.
#include <memory>
#include <string>

#include "config/config.h"
#include "cron/scheduler.h"
#include "db/db.h"
#include "handler/admin_content.h"
#include "handler/comments.h"
#include "handler/feed.h"
#include "handler/friends.h"
#include "handler/guestbook.h"
#include "handler/public_content.h"
#include "handler/setting_handler.h"
#include "http/routes.h"
#include "repo/comment_repo.h"
#include "repo/friend_repo.h"
#include "repo/guestbook_repo.h"
#include "repo/like_repo.h"
#include "repo/post_repo.h"
#include "repo/setting_repo.h"
#include "repo/taxonomy_repo.h"
#include "service/captcha_check.h"
#include "service/comment_service.h"
#include "service/friend_service.h"
#include "service/guestbook_service.h"
#include "service/like_service.h"
#include "service/post_service.h"
#include "service/setting_service.h"
#include "service/taxonomy_service.h"

namespace fablor::app {

struct Components {
  // `base_url`: the feeds' address while the site_url setting is empty.
  Components(const config::Config& cfg, std::shared_ptr<db::Database> d,
             const std::string& base_url);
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
  service::CommentService comment_service;
  service::LikeService like_service;
  service::GuestbookService guestbook_service;
  service::FriendService friend_service;
  service::FriendAppService friend_app_service;

  handler::SettingHandler setting_handler;
  handler::PublicContent public_content;
  handler::AdminContent admin_content;
  handler::FeedHandler feed;
  handler::CommentHandler comment_handler;
  handler::GuestbookHandler guestbook_handler;
  handler::FriendHandler friend_handler;
};

}  // namespace fablor::app
