// `fablor reindex`: the maintenance command that rebuilds the search index.
#include <gtest/gtest.h>

#include "db/db.h"
#include "db/schema.h"
#include "db/search_index.h"
#include "proc.h"

using namespace proctest;

namespace {

// Path of the executable under test, taken from the FABLOR_BINARY macro.
const std::string kExe = FABLOR_BINARY;

// The test builds the database itself, empties the full-text index, and checks that the reindex
// command refills it from the posts table, reports the count, and exits 0.
TEST(Reindex, RebuildsTheIndexOfTheConfiguredDatabaseAndExits) {
  TempDir dir;
  writeFile(dir.path / "config" / "config.yaml", configYAML(freePort()));
  fs::create_directories(dir.path / "data");
  const std::string file = (dir.path / "data" / "kelpo.db").string();
  const std::string match = "\"博\x01客\"";
  // Counts index rows matching the phrase. A failed query is reported through EXPECT and gives -1,
  // so it cannot pass for a real count.
  auto indexed = [&](fablor::db::Database& db) {
    auto n = db.QueryInt("SELECT count(*) FROM posts_fts WHERE posts_fts MATCH ?", {match});
    EXPECT_TRUE(n) << n.error().Message();
    return n ? *n : -1;
  };
  {
    auto db = fablor::db::NewDB("sqlite", file, 2, 2, false);
    ASSERT_TRUE(db) << db.error().Message();
    // AutoMigrate returns a value that tests false on success.
    ASSERT_FALSE(fablor::db::AutoMigrate(**db));
    for (const char* slug : {"a", "b"})
      ASSERT_TRUE((*db)->Exec(
          "INSERT INTO posts (slug, title, excerpt, content_text, status) VALUES (?, ?, '', ?, ?)",
          {slug, "我的博客", "正文", "published"}));
    // Two matches right after the inserts show the index is filled when posts are written.
    EXPECT_EQ(indexed(**db), 2);
    // The FTS5 'delete-all' command empties the index while the posts rows stay.
    ASSERT_TRUE((*db)->Exec("INSERT INTO posts_fts (posts_fts) VALUES ('delete-all')"));
    EXPECT_EQ(indexed(**db), 0);
  }

  // The last argument passes the command-line word reindex. Wait returns the exit status once the
  // command finishes.
  Process p(kExe, dir.path, {{"BLOG_HOME", "1"}}, {}, {"reindex"});
  ASSERT_EQ(p.Wait(), 0) << p.Stderr();
  EXPECT_NE(p.Stdout().find("搜索索引已重建：2 篇文章"), std::string::npos) << p.Stdout();
  // The database is reopened after the child has exited, so its rebuilt index is what gets
  // counted.
  auto db = fablor::db::NewDB("sqlite", file, 2, 2, false);
  ASSERT_TRUE(db);
  EXPECT_EQ(indexed(**db), 2);
}

// An unknown command word must print the usage line first on stderr and exit 2 before any install
// or serving step.
TEST(Reindex, UnknownCommandPrintsUsageAndExitsTwo) {
  TempDir dir;
  Process p(kExe, dir.path, {{"BLOG_HOME", "1"}}, {}, {"reindexx"});
  EXPECT_EQ(p.Wait(), 2);
  EXPECT_EQ(p.Stderr().rfind("用法：fablor [reindex]\n", 0), 0u) << p.Stderr();
  // Nothing was installed or served: no configuration was written.
  EXPECT_FALSE(fs::exists(dir.path / "config" / "config.yaml"));
}

// reindex needs an existing configuration. Without one it exits 1 and names the missing file.
TEST(Reindex, MissingConfigurationExitsOne) {
  TempDir dir;
  Process p(kExe, dir.path, {{"BLOG_HOME", "1"}}, {}, {"reindex"});
  EXPECT_EQ(p.Wait(), 1);
  EXPECT_NE(p.Stderr().find("未找到配置文件："), std::string::npos) << p.Stderr();
}

}  // namespace
