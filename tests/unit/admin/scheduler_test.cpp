#include <gtest/gtest.h>

#include <thread>

#include "admin_fixture.h"
#include "cron/scheduler.h"
#include "app/components.h"
#include "storage/local_storage.h"

namespace fablor::admintest {
namespace {

using namespace std::chrono_literals;

// The job as start-up builds it, on the real clock against the real post store.
class PublishingTest : public testsupport::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_FALSE(db::AutoMigrate(DB()));
    posts = std::make_unique<repo::PostRepo>(DB());
    components =
        std::make_unique<app::Components>(config::Config{}, Shared(), jwt, "http://localhost", files);
  }

  jwtutil::Manager jwt{std::string(32, 'k'), 120, 168};

  uint64_t AddScheduled(const std::string& slug, std::optional<timeutil::Time> at) {
    model::Post p;
    p.Slug = slug;
    p.Title = slug;
    p.Status = "scheduled";
    p.ScheduledAt = at;
    EXPECT_FALSE(posts->Create(p));
    return p.ID;
  }
  model::Post Load(uint64_t id) {
    auto r = posts->GetByID(id);
    return r && *r ? **r : model::Post{};
  }

  std::unique_ptr<repo::PostRepo> posts;
  storage::LocalStorage files{"/nonexistent-upload-dir", "/uploads"};  // never used here
  std::unique_ptr<app::Components> components;
};

TEST_P(PublishingTest, AShortScheduleSwitchesDuePosts) {
  testsupport::LogCapture logs;
  uint64_t due = AddScheduled("due", timeutil::Clock::now() - 1s);
  uint64_t later = AddScheduled("later", timeutil::Clock::now() + 24h);
  uint64_t undated = AddScheduled("undated", std::nullopt);

  auto scheduler = cron::New(components->PublishDueJob());
  ASSERT_FALSE(scheduler->Start("@every 1s"));
  // The run logs after it has switched the post; once the line is there the
  // run is over, so stopping leaves no run behind that outlives the store.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (logs.Text().find("published scheduled posts") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(50ms);
  scheduler->Stop();

  model::Post published = Load(due);
  EXPECT_EQ(published.Status, "published");
  EXPECT_TRUE(published.PublishedAt);
  EXPECT_EQ(Load(later).Status, "scheduled");
  EXPECT_EQ(Load(undated).Status, "scheduled");
  std::string text = logs.Text();
  EXPECT_NE(text.find(R"("msg":"cron scheduler started")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("spec":"@every 1s")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("msg":"published scheduled posts")"), std::string::npos) << text;
}

FABLOR_BOTH_ENGINES(PublishingTest);

}  // namespace
}  // namespace fablor::admintest
