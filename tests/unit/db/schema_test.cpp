/*
 * Runs AutoMigrate on each engine and inspects the result with InspectSchema, comparing it with
 * the table definitions from AllModels. The fixture's helpers wrap both calls so failures are
 * reported inline, and Column looks up one column's reported info. Cases cover a fresh database, a
 * second run that must change nothing, and MySQL column types and defaults. They also cover
 * foreign keys, a unique index, upgrading older table layouts with their rows kept, and restoring
 * a dropped index and foreign key.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "db/schema.h"
#include "support/scratch_db.h"

namespace fablor::db {
namespace {

using testsupport::EngineTest;

class SchemaTest : public EngineTest {
 protected:
  // On failure, records a non-fatal error and returns an empty SchemaInfo, so callers compare
  // against nothing rather than crash.
  SchemaInfo Inspect() {
    auto s = InspectSchema(DB());
    EXPECT_TRUE(s) << (s ? "" : s.error().Message());
    return s ? *s : SchemaInfo{};
  }
  // An ASSERT inside a helper returns only from the helper; the calling test continues after it.
  void Migrate() {
    auto err = AutoMigrate(DB());
    ASSERT_FALSE(err) << err.Message();
  }
  // Returns a pointer into s, valid only while s lives, or null when the table or the column is
  // missing.
  const ColumnInfo* Column(const SchemaInfo& s, const std::string& table, const std::string& col) {
    auto t = s.find(table);
    if (t == s.end()) return nullptr;
    for (const auto& c : t->second.columns)
      if (c.name == col) return &c;
    return nullptr;
  }
};

TEST_P(SchemaTest, FreshDatabaseGetsEveryTableIndexAndKey) {
  Migrate();
  SchemaInfo s = Inspect();
  // Fifteen tables are expected; each model's columns must match its definition in order.
  EXPECT_EQ(s.size(), 15u);
  for (const TableDef& t : AllModels()) {
    SCOPED_TRACE(t.name);
    ASSERT_TRUE(s.count(t.name));
    const TableInfo& info = s.at(t.name);
    ASSERT_EQ(info.columns.size(), t.columns.size());
    for (size_t i = 0; i < t.columns.size(); ++i) {
      EXPECT_EQ(info.columns[i].name, t.columns[i].name);
      // Only primary-key columns are NOT NULL.
      EXPECT_EQ(info.columns[i].nullable, !t.columns[i].primary) << t.columns[i].name;
    }
    EXPECT_EQ(info.indexes.size(), t.indexes.size());
    for (const IndexDef& ix : t.indexes) {
      ASSERT_TRUE(info.indexes.count(ix.name)) << ix.name;
      EXPECT_EQ(info.indexes.at(ix.name).columns, ix.columns) << ix.name;
      EXPECT_EQ(info.indexes.at(ix.name).unique, ix.unique) << ix.name;
    }
    // Foreign key names are compared after sorting, so InspectSchema has to report them sorted.
    std::vector<std::string> fks;
    for (const auto& fk : t.foreign_keys) fks.push_back(fk.name);
    std::sort(fks.begin(), fks.end());
    EXPECT_EQ(info.foreign_keys, fks);
  }
  // The names the rest of the server relies on.
  EXPECT_TRUE(s["post_likes"].indexes.at("uk_post_visitor").unique);
  EXPECT_EQ(s["comments"].indexes.at("idx_post_status").columns,
            (std::vector<std::string>{"post_id", "status"}));
  EXPECT_EQ(s["posts"].indexes.at("idx_status_pub").columns,
            (std::vector<std::string>{"status", "published_at"}));
}

TEST_P(SchemaTest, SecondRunChangesNothing) {
  Migrate();
  SchemaInfo first = Inspect();
  // A row written between the two runs must survive the second migration.
  ASSERT_TRUE(DB().Exec("INSERT INTO tags (name, slug, post_count, created_at) VALUES (?, ?, ?, ?)",
                        {"C++", "cpp", 0, timeutil::Clock::now()}));
  Migrate();
  // Identical inspection output shows the second run altered no table, column, index or key.
  EXPECT_EQ(Inspect(), first);
  auto n = DB().QueryInt("SELECT count(*) FROM tags");
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 1);
}

TEST_P(SchemaTest, MySQLColumnTypes) {
  if (!IsMySQL()) GTEST_SKIP() << "SQLite keeps type names as declared";
  Migrate();
  SchemaInfo s = Inspect();
  struct Want {
    const char* table;
    const char* column;
    const char* type;
    // The expected column default as reported; nullopt means the column has none.
    std::optional<std::string> def;
  };
  const Want wants[] = {
      {"posts", "status", "varchar(20)", "draft"},
      {"posts", "is_top", "tinyint(1)", "0"},
      {"posts", "is_original", "tinyint(1)", "1"},
      {"posts", "content_md", "mediumtext", std::nullopt},
      {"posts", "published_at", "datetime(3)", std::nullopt},
      {"posts", "view_count", "bigint(20) unsigned", "0"},
      {"settings", "setting_value", "text", std::nullopt},
      {"settings", "is_public", "tinyint(1)", "1"},
      {"comments", "content", "varchar(2000)", std::nullopt},
      {"guestbook_entries", "status", "varchar(20)", "approved"},
  };
  for (const auto& w : wants) {
    const ColumnInfo* c = Column(s, w.table, w.column);
    ASSERT_TRUE(c) << w.table << "." << w.column;
    // MySQL 8 drops the display width that MariaDB reports.
    std::string type = c->type;
    // Normalises the bigint spelling without a display width so that one expectation fits both
    // servers.
    if (type == "bigint unsigned") type = "bigint(20) unsigned";
    EXPECT_EQ(type, w.type) << w.table << "." << w.column;
    EXPECT_EQ(c->def, w.def) << w.table << "." << w.column;
  }
}

TEST_P(SchemaTest, ForeignKeysBindOnlyOnMySQL) {
  Migrate();
  auto now = timeutil::Clock::now();
  // No category with id 4242 exists in the fresh schema; MySQL rejects the row through
  // fk_posts_category, while SQLite stores it.
  auto r = DB().Exec(
      "INSERT INTO posts (slug, title, category_id, status, created_at, updated_at) "
      "VALUES (?, ?, ?, ?, ?, ?)",
      {"orphan", "Orphan", uint64_t{4242}, "draft", now, now});
  if (IsMySQL()) {
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().Message().find("fk_posts_category"), std::string::npos)
        << r.error().Message();
  } else {
    EXPECT_TRUE(r) << r.error().Message();
  }
}

TEST_P(SchemaTest, OneLikePerVisitorAndPost) {
  Migrate();
  auto now = timeutil::Clock::now();
  const char* sql = "INSERT INTO post_likes (post_id, visitor_key, created_at) VALUES (?, ?, ?)";
  // The same visitor may like two different posts; only repeating a post and visitor pair breaks
  // uk_post_visitor.
  ASSERT_TRUE(DB().Exec(sql, {1, "visitor", now}));
  ASSERT_TRUE(DB().Exec(sql, {2, "visitor", now}));
  auto again = DB().Exec(sql, {1, "visitor", now});
  ASSERT_FALSE(again);
  EXPECT_TRUE(IsDuplicate(again.error())) << again.error().Message();
}

TEST_P(SchemaTest, OlderTablesAreCompletedAndKeepTheirRows) {
  // An older layout: settings without group and public flag, posts without
  // several columns and without the status/publication index.
  if (IsMySQL()) {
    // Older layout: settings lacks the group, public flag and update time, and categories has a
    // narrow name and lacks sort order, counters and times.
    ASSERT_TRUE(
        DB().Exec("CREATE TABLE settings (setting_key varchar(64) NOT NULL, "
                  "setting_value text NULL, PRIMARY KEY (setting_key))"));
    ASSERT_TRUE(
        DB().Exec("CREATE TABLE categories (id bigint unsigned NOT NULL AUTO_INCREMENT, "
                  "name varchar(20) NULL, slug varchar(200) NULL, PRIMARY KEY (id))"));
  } else {
    ASSERT_TRUE(
        DB().Exec("CREATE TABLE settings (setting_key text NOT NULL, setting_value text, "
                  "PRIMARY KEY (setting_key))"));
    ASSERT_TRUE(DB().Exec(
        "CREATE TABLE categories (id integer PRIMARY KEY AUTOINCREMENT, name text, slug text)"));
  }
  ASSERT_TRUE(DB().Exec("INSERT INTO settings (setting_key, setting_value) VALUES (?, ?)",
                        {"site_name", "\"Mine\""}));
  ASSERT_TRUE(DB().Exec("INSERT INTO categories (name, slug) VALUES (?, ?)", {"Notes", "notes"}));

  // Migration must add the missing columns and index while keeping both existing rows.
  Migrate();
  SchemaInfo s = Inspect();
  for (const char* col : {"group_name", "is_public", "updated_at"})
    EXPECT_TRUE(Column(s, "settings", col)) << col;
  for (const char* col : {"description", "sort_order", "post_count", "created_at", "updated_at"})
    EXPECT_TRUE(Column(s, "categories", col)) << col;
  EXPECT_TRUE(s["categories"].indexes.count("idx_categories_slug"));

  auto row = DB().QueryRow("SELECT setting_value, is_public FROM settings WHERE setting_key = ?",
                           {"site_name"});
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((**row)[0].Text(), "\"Mine\"");
  EXPECT_TRUE((**row)[1].Bool());  // the column default reached the old row
  auto cat = DB().QueryRow("SELECT name, sort_order FROM categories WHERE slug = ?", {"notes"});
  ASSERT_TRUE(cat && *cat);
  EXPECT_EQ((**cat)[0].Text(), "Notes");
  // sort_order is filled with its default of 0 for the existing category.
  EXPECT_EQ((**cat)[1].Int(), 0);

  if (IsMySQL()) {
    // Too narrow is widened; wider than declared is left alone.
    EXPECT_EQ(Column(s, "categories", "name")->type, "varchar(50)");
    EXPECT_EQ(Column(s, "categories", "slug")->type, "varchar(200)");
  }
  SchemaInfo after = s;
  // A run after the upgrade is a no-op as well.
  Migrate();
  EXPECT_EQ(Inspect(), after);
}

TEST_P(SchemaTest, MissingForeignKeyAndColumnOfPosts) {
  Migrate();
  // Lose an index, and on MySQL a foreign key; the next run brings them back.
  if (IsMySQL()) {
    ASSERT_TRUE(DB().Exec("ALTER TABLE posts DROP FOREIGN KEY fk_posts_series"));
  }
  // DROP INDEX needs ON table on MySQL but not on SQLite.
  ASSERT_TRUE(
      DB().Exec(IsMySQL() ? "DROP INDEX idx_status_pub ON posts" : "DROP INDEX idx_status_pub"));
  Migrate();
  SchemaInfo s = Inspect();
  EXPECT_TRUE(s["posts"].indexes.count("idx_status_pub"));
  // Foreign key names come back sorted, with fk_posts_series restored on MySQL.
  EXPECT_EQ(s["posts"].foreign_keys,
            (std::vector<std::string>{"fk_posts_category", "fk_posts_series"}));
}

FABLOR_BOTH_ENGINES(SchemaTest);

}  // namespace
}  // namespace fablor::db
