/*
 * Builds the content components from the fixture's shared parts and checks that each public GET
 * route reaches a handler answering 200 with the expected start of its data field. It then checks
 * that the publish job publishes a post whose schedule has passed. Routes are gathered into a map
 * by path, so the case table must name the registered paths.
 */
#include <gtest/gtest.h>

#include <map>

#include "content_fixture.h"
#include "handler/content_wiring.h"

namespace fablor::contenttest {
namespace {

class ContentWiringTest : public ContentTest {};

TEST_P(ContentWiringTest, RoutesReachTheirHandlersAndTheJobPublishes) {
  auto parts = handler::NewContentComponents(Shared());
  model::Post due = AddPost("due", "scheduled");
  // A second in the past makes the post due for the job at the end.
  Exec("UPDATE posts SET scheduled_at = ? WHERE id = ?",
       {timeutil::Clock::now() - std::chrono::seconds(1), due.ID});
  AddSeries("S", "s");

  std::map<std::string, http::HandlerFunc> routes;
  for (auto& r : handler::PublicContentRoutes(parts->public_content)) {
    EXPECT_EQ(r.method, "GET");
    routes[r.path] = r.handler;
  }
  // There must be exactly eight paths. routes.at throws on a path the table names but the map
  // lacks.
  ASSERT_EQ(routes.size(), 8u);
  struct Case {
    const char* path;
    const char* slug;
    const char* data_prefix;
  };
  // Only the start of each data value is matched: empty arrays where nothing was added, and
  // objects for the series and the due post.
  const Case cases[] = {
      {"/posts", "", R"({"items":[{"id":)"},
      {"/posts/top", "", "[]"},
      {"/posts/:slug", "due", R"({"post":{"id":)"},
      {"/search", "", R"({"items":[],"total":0})"},
      {"/categories", "", "[]"},
      {"/tags", "", "[]"},
      {"/series", "", R"([{"id":)"},
      {"/series/:slug", "s", R"({"series":{"id":)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    http::Context ctx;
    // Every context gets a slug parameter, empty for routes without :slug.
    ctx.params.push_back({"slug", c.slug});
    routes.at(c.path)(ctx);
    EXPECT_EQ(ctx.res.status, 200);
    EXPECT_NE(ctx.res.body.find(std::string("\"data\":") + c.data_prefix), std::string::npos)
        << ctx.res.body;
  }

  // The job wraps parts->posts and returns how many posts it published. The due post is the only
  // one expected.
  auto job = handler::PublishDueJob(parts->posts);
  auto n = job();
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 1);
  EXPECT_EQ(Reload(due.ID).Status, "published");
}

FABLOR_BOTH_ENGINES(ContentWiringTest);

}  // namespace
}  // namespace fablor::contenttest
