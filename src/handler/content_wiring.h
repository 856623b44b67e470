#pragma once
// The content part of the component graph, built once at start-up on the
// shared database handle and kept for the life of the process, plus the
// public routes it serves and the publishing job for the scheduler.
#include <memory>
#include <string>
#include <vector>

#include "cron/scheduler.h"
#include "db/db.h"
#include "handler/public_content.h"
#include "repo/post_repo.h"
#include "repo/taxonomy_repo.h"
#include "service/post_service.h"
#include "service/taxonomy_service.h"

namespace fablor::handler {

struct ContentComponents {
  explicit ContentComponents(std::shared_ptr<db::Database> db);
  ContentComponents(const ContentComponents&) = delete;
  ContentComponents& operator=(const ContentComponents&) = delete;

  repo::PostRepo posts;
  repo::TaxonomyRepo taxonomy;
  service::PostService post_service;
  service::TaxonomyService taxonomy_service;
  PublicContent public_content;
};

std::unique_ptr<ContentComponents> NewContentComponents(std::shared_ptr<db::Database> db);

// One GET route of the public API, relative to "/api/v1".
struct PublicRoute {
  std::string method;
  std::string path;  // ":slug" marks the path parameter
  http::HandlerFunc handler;
};

// The public content routes. "/posts/top" must win over "/posts/:slug"
// (a static segment before a parameter).
std::vector<PublicRoute> PublicContentRoutes(PublicContent& h);

// The scheduled-publishing job over the post store (for cron::New).
cron::Scheduler::PublishDue PublishDueJob(repo::PostRepo& posts);

}  // namespace fablor::handler
