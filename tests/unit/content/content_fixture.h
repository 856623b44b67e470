/*
 * Test fixture that migrates the scratch database provided by EngineTest and wires the post and
 * taxonomy repos, their services and the public content handler to one shared clock. now_ is a
 * shared_ptr whose copy lives in the clock lambda, so SetNow and Advance move time for every
 * component at once. Helpers insert posts, categories, tags and series, reload posts and run raw
 * SQL, recording a test failure when a step fails.
 */
#pragma once
// A migrated scratch database on either engine with the content stores and
// services on a clock the test controls.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/json.h"
#include "db/schema.h"
#include "handler/public_content.h"
#include "repo/post_repo.h"
#include "repo/taxonomy_repo.h"
#include "service/post_service.h"
#include "service/taxonomy_service.h"
#include "support/scratch_db.h"

namespace fablor::contenttest {

using namespace std::chrono_literals;
using timeutil::Time;

// 2026-03-01 09:05:07 local time, whole seconds.
inline Time localInstant(int year, int mon, int day, int h, int m, int s) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = mon - 1;
  tm.tm_mday = day;
  tm.tm_hour = h;
  tm.tm_min = m;
  tm.tm_sec = s;
  // A value of -1 lets mktime decide whether daylight saving applies on that date.
  tm.tm_isdst = -1;
  return timeutil::Clock::from_time_t(std::mktime(&tm));
}

class ContentTest : public testsupport::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // When the engine is unavailable the test is skipped, and every member stays null.
    if (IsSkipped()) return;
    ASSERT_FALSE(db::AutoMigrate(DB())) << "migrate";
    now_ = std::make_shared<Time>(localInstant(2026, 3, 1, 9, 5, 7));
    repo::NowFunc clock = [now = now_] { return *now; };
    // Repos are created before the services that take them by reference, and the handler comes
    // last. unique_ptr members are destroyed in reverse declaration order, so the handler goes
    // first.
    posts = std::make_unique<repo::PostRepo>(DB(), clock);
    taxonomy = std::make_unique<repo::TaxonomyRepo>(DB(), clock);
    post_service = std::make_unique<service::PostService>(DB(), *posts, *taxonomy, clock);
    taxonomy_service = std::make_unique<service::TaxonomyService>(*taxonomy, clock);
    handler = std::make_unique<handler::PublicContent>(*post_service, *taxonomy_service);
  }

  Time Now() const { return *now_; }
  void SetNow(Time t) { *now_ = t; }
  void Advance(std::chrono::milliseconds d) { *now_ += d; }

  // Stores a post directly; returns it with its id.
  model::Post AddPost(const std::string& slug, const std::string& status = "published",
                      std::optional<Time> published_at = std::nullopt) {
    model::Post p;
    p.Slug = slug;
    p.Title = "Title " + slug;
    p.Excerpt = "Excerpt of " + slug;
    p.ContentMD = "Body of " + slug;
    p.ContentHTML = "<p>Body of " + slug + "</p>";
    p.ContentText = "Body of " + slug;
    p.Status = status;
    // An explicit published_at wins for any status. Otherwise published posts get the current fake
    // time and all other posts get none.
    p.PublishedAt =
        published_at ? published_at : (status == "published" ? std::optional(Now()) : std::nullopt);
    auto err = posts->Create(p);
    // A failed Create is recorded, but p is still returned so the caller can continue.
    EXPECT_FALSE(err) << err.Message();
    return p;
  }

  model::Post Reload(uint64_t id) {
    auto r = posts->GetByID(id);
    EXPECT_TRUE(r && *r) << "post " << id;
    // A missing post records a failure and yields an empty Post, so callers keep running.
    return r && *r ? **r : model::Post{};
  }

  void Exec(const std::string& sql, const db::Values& args = {}) {
    auto r = DB().Exec(sql, args);
    // An ASSERT inside this void helper returns only from Exec, not from the calling test.
    ASSERT_TRUE(r) << sql << ": " << r.error().Message();
  }

  model::Category AddCategory(const std::string& name, const std::string& slug) {
    auto c = taxonomy_service->CreateCategory(name, slug, "", 0);
    EXPECT_TRUE(c) << (c ? "" : c.error().Message());
    return c ? *c : model::Category{};
  }
  model::Tag AddTag(const std::string& name, const std::string& slug) {
    auto t = taxonomy_service->CreateTag(name, slug);
    EXPECT_TRUE(t) << (t ? "" : t.error().Message());
    return t ? *t : model::Tag{};
  }
  model::Series AddSeries(const std::string& name, const std::string& slug) {
    auto s = taxonomy_service->CreateSeries(name, slug, "", "");
    EXPECT_TRUE(s) << (s ? "" : s.error().Message());
    return s ? *s : model::Series{};
  }

  static std::vector<std::string> Slugs(const std::vector<model::Post>& posts) {
    std::vector<std::string> out;
    for (const auto& p : posts) out.push_back(p.Slug);
    return out;
  }
  static std::vector<std::string> Slugs(const std::vector<service::PostCard>& cards) {
    std::vector<std::string> out;
    for (const auto& c : cards) out.push_back(c.Slug);
    return out;
  }

  std::unique_ptr<repo::PostRepo> posts;
  std::unique_ptr<repo::TaxonomyRepo> taxonomy;
  std::unique_ptr<service::PostService> post_service;
  std::unique_ptr<service::TaxonomyService> taxonomy_service;
  std::unique_ptr<handler::PublicContent> handler;

 private:
  // Shared with the clock lambda that the repos and services hold.
  std::shared_ptr<Time> now_;
};

}  // namespace fablor::contenttest
