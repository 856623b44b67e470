#include "db/schema.h"

#include <algorithm>
#include <cctype>
#include <regex>
#include <set>

#include "db/search_index.h"

namespace fablor::db {

namespace {

// ---- column shorthands ------------------------------------------------------------

ColumnDef id() { return {"id", "bigint unsigned", "integer", "", true, true}; }
// Gives varchar(n) on MySQL and text on SQLite. The default is a raw SQL literal, so strings carry
// their own quotes: str("status", 20, "'draft'") declares varchar(20) with default 'draft'. The
// column is not primary, so it is nullable.
ColumnDef str(std::string name, int n, std::string def = "") {
  return {std::move(name), "varchar(" + std::to_string(n) + ")", "text", std::move(def)};
}
ColumnDef text(std::string name) { return {std::move(name), "text", "text", ""}; }
ColumnDef mediumtext(std::string name) { return {std::move(name), "mediumtext", "mediumtext", ""}; }
ColumnDef big(std::string name, std::string def = "") {
  return {std::move(name), "bigint", "integer", std::move(def)};
}
ColumnDef ubig(std::string name, std::string def = "") {
  return {std::move(name), "bigint unsigned", "integer", std::move(def)};
}
// The default is stored as the word "true" or "false". mysqlDefault turns it into 1 or 0 for
// MySQL, where the column is tinyint(1). SQLite receives the word unchanged.
ColumnDef boolean(std::string name, bool def) {
  return {std::move(name), "boolean", "numeric", def ? "true" : "false"};
}
// Holds millisecond precision on MySQL and has no default, so a row can leave it NULL.
ColumnDef time(std::string name) { return {std::move(name), "datetime(3)", "datetime", ""}; }
// Marks a column as part of the primary key. Such a column is rendered NOT NULL, and migrateTable
// never modifies it. It is used for the composite key of post_tags and for setting_key.
ColumnDef key(ColumnDef c) {
  c.primary = true;
  return c;
}

// "idx_" + table + "_" + column, the name of an unnamed one-column index.
IndexDef idx(const std::string& table, const std::string& column, bool unique = false) {
  return {"idx_" + table + "_" + column, {column}, unique};
}

// List order is the creation order. categories, tags and series come before posts, and posts
// before post_tags, so each foreign key's target exists by the time its table is created.
std::vector<TableDef> buildModels() {
  std::vector<TableDef> t;
  t.push_back(
      {"admin_users",
       "AdminUser",
       {id(), str("username", 50), str("password_hash", 100), str("nickname", 50),
        str("avatar_url", 500), str("email", 120), time("last_login_at"), str("last_login_ip", 45),
        big("failed_login", "0"), time("locked_until"), time("created_at"), time("updated_at")},
       {idx("admin_users", "username", true)},
       {}});
  t.push_back(
      {"admin_refresh_tokens",
       "AdminRefreshToken",
       {id(), ubig("admin_id"), str("token_hash", 64), str("user_agent", 255), str("ip", 45),
        time("expires_at"), time("revoked_at"), time("created_at")},
       {idx("admin_refresh_tokens", "admin_id"), idx("admin_refresh_tokens", "token_hash", true),
        idx("admin_refresh_tokens", "expires_at")},
       {}});
  t.push_back(
      {"categories",
       "Category",
       {id(), str("name", 50), str("slug", 80), str("description", 255), big("sort_order", "0"),
        big("post_count", "0"), time("created_at"), time("updated_at")},
       {idx("categories", "slug", true)},
       {}});
  t.push_back({"tags",
               "Tag",
               {id(), str("name", 40), str("slug", 60), big("post_count", "0"), time("created_at")},
               {idx("tags", "slug", true)},
               {}});
  t.push_back(
      {"series",
       "Series",
       {id(), str("name", 80), str("slug", 90), str("description", 500), str("cover_url", 500),
        big("post_count", "0"), time("created_at"), time("updated_at")},
       {idx("series", "slug", true)},
       {}});
  t.push_back({"posts",
               "Post",
               {id(),
                str("slug", 160),
                str("title", 200),
                str("excerpt", 500),
                mediumtext("content_md"),
                mediumtext("content_html"),
                mediumtext("content_text"),
                str("cover_url", 500),
                ubig("category_id"),
                ubig("series_id"),
                big("series_order"),
                str("status", 20, "'draft'"),
                boolean("is_top", false),
                boolean("is_original", true),
                str("source_name", 100),
                str("source_url", 500),
                ubig("view_count", "0"),
                ubig("like_count", "0"),
                ubig("comment_count", "0"),
                big("word_count", "0"),
                big("reading_time", "0"),
                boolean("allow_comment", true),
                time("published_at"),
                time("scheduled_at"),
                time("created_at"),
                time("updated_at"),
                time("deleted_at")},
               {idx("posts", "slug", true),
                idx("posts", "category_id"),
                idx("posts", "series_id"),
                {"idx_status_pub", {"status", "published_at"}, false},
                idx("posts", "deleted_at"),
                // Cover the published scope and the list filters, so that
                // counting and paging never read the post bodies stored in
                // the same row: the first answers counts, the second walks
                // the default order (pinned, then newest) and stops at a page.
                {"idx_posts_visible",
                 {"deleted_at", "status", "published_at", "is_top", "scheduled_at", "view_count",
                  "category_id", "series_id"},
                 false},
                {"idx_posts_order",
                 {"is_top", "published_at", "deleted_at", "status", "scheduled_at", "category_id",
                  "series_id"},
                 false},
                // Neighbours in time: one step along published_at.
                {"idx_posts_pubtime", {"published_at", "deleted_at", "status", "scheduled_at"}, false}},
               {{"fk_posts_category", "category_id", "categories", "id"},
                {"fk_posts_series", "series_id", "series", "id"}}});
  // Has no id column. PrimaryKey() yields (post_id, tag_id), so lookups by tag alone cannot use
  // the key's leading column and get their own index.
  t.push_back({"post_tags",
               "PostTag",
               {key(ubig("post_id")), key(ubig("tag_id"))},
               {idx("post_tags", "tag_id")},
               {{"fk_post_tags_post", "post_id", "posts", "id"},
                {"fk_post_tags_tag", "tag_id", "tags", "id"}}});
  t.push_back({"comments",
               "Comment",
               {id(), ubig("post_id"), ubig("parent_id"), ubig("root_id"), str("reply_to_name", 50),
                str("nickname", 50), str("email", 120), str("website", 200), str("content", 2000),
                str("status", 20, "'pending'"), boolean("is_admin", false), str("ip", 45),
                str("ip_hash", 64), str("user_agent", 255), time("created_at"), time("updated_at"),
                time("deleted_at")},
               {{"idx_post_status", {"post_id", "status"}, false},
                idx("comments", "parent_id"),
                idx("comments", "root_id"),
                idx("comments", "ip_hash"),
                idx("comments", "deleted_at")},
               {}});
  // The unique pair allows at most one like row per visitor key for each post.
  t.push_back(
      {"post_likes",
       "PostLike",
       {id(), ubig("post_id"), str("visitor_key", 64), time("created_at")},
       {{"uk_post_visitor", {"post_id", "visitor_key"}, true}, idx("post_likes", "post_id")},
       {}});
  t.push_back({"media",
               "Media",
               {id(), str("filename", 255), str("original_name", 255), str("path", 500),
                str("url", 500), str("mime", 80), str("ext", 10), big("size"), big("width"),
                big("height"), ubig("uploader_id"), time("created_at")},
               {},
               {}});
  // Keyed by the text column setting_key, not an auto-increment id. On SQLite it therefore gets a
  // table-level PRIMARY KEY clause.
  t.push_back({"settings",
               "Setting",
               {key(str("setting_key", 64)), text("setting_value"), str("group_name", 32),
                boolean("is_public", true), time("updated_at")},
               {},
               {}});
  t.push_back({"friend_links",
               "FriendLink",
               {id(), str("name", 80), str("url", 300), str("avatar", 500), str("description", 300),
                big("sort_order", "0"), time("created_at")},
               {},
               {}});
  t.push_back({"guestbook_entries",
               "GuestbookEntry",
               {id(), str("nickname", 50), str("website", 200), str("content", 2000),
                str("status", 20, "'approved'"), boolean("is_admin", false), str("ip_hash", 64),
                time("created_at"), time("deleted_at")},
               {idx("guestbook_entries", "deleted_at")},
               {}});
  t.push_back({"pages",
               "Page",
               {id(), str("slug", 120), str("title", 200), mediumtext("content_md"),
                mediumtext("content_html"), boolean("show_in_nav", true), big("nav_order", "0"),
                str("nav_label", 50), str("status", 20, "'published'"), boolean("is_system", false),
                str("system_key", 40), time("created_at"), time("updated_at"), time("deleted_at")},
               {idx("pages", "slug", true), idx("pages", "deleted_at")},
               {}});
  t.push_back(
      {"friend_applications",
       "FriendApplication",
       {id(), str("name", 80), str("url", 300), str("avatar", 500), str("description", 300),
        str("status", 20, "'pending'"), str("ip_hash", 64), time("created_at"), time("updated_at")},
       {},
       {}});
  return t;
}

// ---- dialects -----------------------------------------------------------------------

std::string quote(Engine e, std::string_view name) {
  // Wraps the name without escaping it, so a name must not contain the quote character. Every name
  // passed here comes from the model definitions.
  char q = e == Engine::MySQL ? '`' : '"';
  return q + std::string(name) + q;
}

std::string columnList(Engine e, const std::vector<std::string>& cols) {
  std::string out;
  for (const auto& c : cols) {
    if (!out.empty()) out += ", ";
    out += quote(e, c);
  }
  return out;
}

// MySQL keeps booleans as tinyint(1), so the words become 1 and 0. Any other literal passes
// through as written, e.g. "'draft'" stays quoted.
std::string mysqlDefault(const ColumnDef& c) {
  if (c.def == "true") return "1";
  if (c.def == "false") return "0";
  return c.def;
}

// Column definition as used in CREATE TABLE and ALTER TABLE.
std::string columnSQL(Engine e, const TableDef& t, const ColumnDef& c, bool standalone) {
  // On MySQL every column states NULL or NOT NULL explicitly: str("status", 20, "'draft'") becomes
  // `status` varchar(20) NULL DEFAULT 'draft', and id() becomes `id` bigint unsigned NOT NULL
  // AUTO_INCREMENT.
  std::string s = quote(e, c.name) + " ";
  if (e == Engine::MySQL) {
    s += c.mysql;
    s += c.primary ? " NOT NULL" : " NULL";
    if (c.auto_increment) s += " AUTO_INCREMENT";
    if (!c.def.empty()) s += " DEFAULT " + mysqlDefault(c);
    return s;
  }
  s += c.sqlite;
  // SQLite only allows AUTOINCREMENT on an inline INTEGER PRIMARY KEY, so id() renders as "id"
  // integer PRIMARY KEY AUTOINCREMENT. createTableSQL then leaves out the table-level key.
  // Non-primary columns get no null keyword and so stay nullable.
  if (c.auto_increment) {
    s += " PRIMARY KEY AUTOINCREMENT";
  } else if (c.primary) {
    s += " NOT NULL";
  }
  if (!c.def.empty()) s += " DEFAULT " + c.def;
  // standalone is true only for ALTER TABLE ADD COLUMN. On MySQL a new column gets no reference
  // here; migrateTable adds the foreign key with its own ALTER afterwards.
  if (standalone) {
    // SQLite cannot add a constraint to an existing table, but a column
    // added later can carry its reference.
    for (const auto& fk : t.foreign_keys)
      if (fk.column == c.name)
        s += " CONSTRAINT " + quote(e, fk.name) + " REFERENCES " + quote(e, fk.ref_table) + "(" +
             quote(e, fk.ref_column) + ")";
  }
  return s;
}

// Used both as a clause inside CREATE TABLE and after ALTER TABLE ... ADD on MySQL.
std::string foreignKeySQL(Engine e, const ForeignKeyDef& fk) {
  return "CONSTRAINT " + quote(e, fk.name) + " FOREIGN KEY (" + quote(e, fk.column) +
         ") REFERENCES " + quote(e, fk.ref_table) + " (" + quote(e, fk.ref_column) + ")";
}

// Runs on SQLite after a table is created, and on either engine for an index missing from an
// existing table.
std::string createIndexSQL(Engine e, const TableDef& t, const IndexDef& ix) {
  return std::string("CREATE ") + (ix.unique ? "UNIQUE " : "") + "INDEX " + quote(e, ix.name) +
         " ON " + quote(e, t.name) + " (" + columnList(e, ix.columns) + ")";
}

std::string createTableSQL(Engine e, const TableDef& t) {
  std::string s = "CREATE TABLE " + quote(e, t.name) + " (";
  bool first = true;
  auto add = [&](const std::string& part) {
    if (!first) s += ", ";
    s += part;
    first = false;
  };
  for (const auto& c : t.columns) add(columnSQL(e, t, c, false));
  // Every table has at least one primary column, so the key list is never empty.
  auto pk = t.PrimaryKey();
  // Only checks the first column, because id() is always declared first. Emitting a second PRIMARY
  // KEY clause there would make SQLite reject the table.
  bool inline_pk = e == Engine::SQLite && pk.size() == 1 && t.columns.front().auto_increment;
  if (!inline_pk) add("PRIMARY KEY (" + columnList(e, pk) + ")");
  if (e == Engine::MySQL) {
    // Indexes inside the statement, so that the foreign keys use them and
    // MySQL does not add indexes of its own.
    for (const auto& ix : t.indexes)
      add(std::string(ix.unique ? "UNIQUE " : "") + "INDEX " + quote(e, ix.name) + " (" +
          columnList(e, ix.columns) + ")");
  }
  for (const auto& fk : t.foreign_keys) add(foreignKeySQL(e, fk));
  s += ")";
  // utf8mb4 lets text columns store any Unicode character, including four-byte ones.
  if (e == Engine::MySQL) s += " ENGINE=InnoDB DEFAULT CHARSET=utf8mb4";
  return s;
}

// ---- bringing a table up to date ------------------------------------------------------

std::string lower(std::string s) {
  // The cast to unsigned char keeps std::tolower defined for bytes above 127.
  for (auto& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

// MySQL reports "bigint(20) unsigned" where MariaDB and older servers keep
// display widths; "boolean" is "tinyint(1)".
std::string normalType(std::string type) {
  // Example: "BIGINT(20) UNSIGNED" becomes "bigint(20) unsigned", then "bigint unsigned", which
  // matches the model. tinyint is left out of the pattern, so a reported "tinyint(1)" keeps its
  // width and equals the normalized "boolean".
  type = lower(type);
  if (type == "boolean" || type == "bool") return "tinyint(1)";
  static const std::regex width(R"(^(smallint|mediumint|int|bigint)\(\d+\))");
  return std::regex_replace(type, width, "$1");
}

// Treats both an absent default and the text NULL as no default. It strips one pair of single
// quotes, so the declared 'draft' and a reported draft compare equal; inner characters are left as
// they are.
std::optional<std::string> normalDefault(const std::optional<std::string>& d) {
  if (!d || *d == "NULL") return std::nullopt;
  std::string v = *d;
  if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') v = v.substr(1, v.size() - 2);
  return v;
}

// Room a text column has, to tell widening from narrowing.
int64_t capacity(const std::string& type) {
  // std::stoll reads "500)" up to the parenthesis, so "varchar(500)" gives 500. The text types
  // give their fixed maximum lengths, and any non-text type gives -1.
  if (type.rfind("varchar(", 0) == 0) return std::stoll(type.substr(8));
  if (type == "tinytext") return 255;
  if (type == "text") return 65535;
  if (type == "mediumtext") return 16777215;
  if (type == "longtext") return 4294967295LL;
  return -1;
}

// A column differs when its normalized type, normalized default or nullability differs. The last
// test flags a primary column that is nullable, or a non-primary one that is NOT NULL. Example:
// want str("status", 20, "'draft'") against a column reporting varchar(20), draft, YES. Types and
// defaults match, nullable is true and primary is false, so the result is no difference.
bool mysqlColumnDiffers(const ColumnDef& want, const ColumnInfo& have) {
  if (normalType(want.mysql) != normalType(have.type)) return true;
  std::optional<std::string> want_def;
  if (!want.def.empty()) want_def = normalDefault(mysqlDefault(want));
  if (want_def != normalDefault(have.def)) return true;
  return have.nullable == want.primary;
}

// Changing the column would lose room for what it holds.
bool narrows(const ColumnDef& want, const ColumnInfo& have) {
  // varchar(200) to varchar(160) gives 160 < 200, which counts as narrowing and is skipped.
  // varchar(500) to mediumtext is a widening and proceeds. When both types are non-text (both -1),
  // the change is allowed. When only one side is text, it is treated as narrowing.
  int64_t from = capacity(normalType(have.type));
  int64_t to = capacity(normalType(want.mysql));
  if (from >= 0 && to >= 0) return to < from;
  // Other type changes (text to number, for one) could lose data too.
  return from >= 0 || to >= 0 ? true : false;
}

// An empty Error means success; callers test it with if (auto err = ...) and stop on the first
// failure.
errs::Error exec(Database& db, const std::string& sql) {
  auto r = db.Exec(sql);
  return r ? errs::Error() : r.error();
}

errs::Error migrateTable(Database& db, const TableDef& t, const SchemaInfo& schema) {
  Engine e = db.engine();
  auto found = schema.find(t.name);
  // A table missing from the snapshot is created in full. On SQLite its indexes follow as separate
  // statements, because there they are not part of CREATE TABLE.
  if (found == schema.end()) {
    if (auto err = exec(db, createTableSQL(e, t))) return err;
    if (e == Engine::SQLite)
      for (const auto& ix : t.indexes)
        if (auto err = exec(db, createIndexSQL(e, t, ix))) return err;
    return {};
  }
  const TableInfo& have = found->second;
  std::set<std::string> added;
  // Each model column is matched to an existing column by name. Columns present in the database
  // but absent from the model are left untouched, and SQLite columns are never modified, only
  // added.
  for (const auto& c : t.columns) {
    auto col = std::find_if(have.columns.begin(), have.columns.end(),
                            [&](const ColumnInfo& ci) { return ci.name == c.name; });
    if (col == have.columns.end()) {
      if (auto err = exec(
              db, "ALTER TABLE " + quote(e, t.name) + " ADD COLUMN " + columnSQL(e, t, c, true)))
        return err;
      added.insert(c.name);
    } else if (e == Engine::MySQL && !c.primary && mysqlColumnDiffers(c, *col) &&
               !narrows(c, *col)) {
      if (auto err = exec(db, "ALTER TABLE " + quote(e, t.name) + " MODIFY COLUMN " +
                                  columnSQL(e, t, c, false)))
        return err;
    }
  }
  // An index counts as present by name alone. An index with the right name but other columns is
  // kept as it is.
  for (const auto& ix : t.indexes)
    if (!have.indexes.count(ix.name))
      if (auto err = exec(db, createIndexSQL(e, t, ix))) return err;
  // Foreign keys are also matched by constraint name.
  for (const auto& fk : t.foreign_keys) {
    if (std::find(have.foreign_keys.begin(), have.foreign_keys.end(), fk.name) !=
        have.foreign_keys.end())
      continue;
    // SQLite: only a column added just now can carry a new reference (done
    // above); enforcement is off there anyway.
    if (e != Engine::MySQL) continue;
    if (auto err = exec(db, "ALTER TABLE " + quote(e, t.name) + " ADD " + foreignKeySQL(e, fk)))
      return err;
  }
  return {};
}

// ---- introspection ----------------------------------------------------------------------

errs::Result<TableInfo> inspectMySQL(Querier& db, const std::string& table) {
  // All three queries are limited to the current database through DATABASE().
  TableInfo info;
  auto cols = db.Query(
      "SELECT COLUMN_NAME, COLUMN_TYPE, COLUMN_DEFAULT, IS_NULLABLE FROM "
      "information_schema.COLUMNS "
      "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = ? ORDER BY ORDINAL_POSITION",
      {table});
  if (!cols) return cols.error();
  for (const auto& r : *cols) {
    // COLUMN_TYPE carries the full type, including unsigned and any display width, which
    // normalType later removes. The default is normalized at once, so the snapshot holds it
    // unquoted.
    ColumnInfo c{r[0].Text(), r[1].Text(), std::nullopt, r[3].Text() == "YES"};
    if (!r[2].IsNull()) c.def = r[2].Text();
    c.def = normalDefault(c.def);
    info.columns.push_back(std::move(c));
  }
  auto idx = db.Query(
      "SELECT INDEX_NAME, COLUMN_NAME, NON_UNIQUE FROM information_schema.STATISTICS "
      "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = ? ORDER BY INDEX_NAME, SEQ_IN_INDEX",
      {table});
  if (!idx) return idx.error();
  // STATISTICS returns one row per indexed column, sorted by index and position, so each index's
  // column list fills in key order. PRIMARY is skipped to keep the primary key out of indexes.
  for (const auto& r : *idx) {
    std::string name = r[0].Text();
    if (name == "PRIMARY") continue;
    IndexInfo& ix = info.indexes[name];
    ix.name = name;
    ix.columns.push_back(r[1].Text());
    ix.unique = r[2].Int() == 0;
  }
  auto fks = db.Query(
      "SELECT CONSTRAINT_NAME FROM information_schema.TABLE_CONSTRAINTS WHERE TABLE_SCHEMA = "
      "DATABASE() AND TABLE_NAME = ? AND CONSTRAINT_TYPE = 'FOREIGN KEY'",
      {table});
  if (!fks) return fks.error();
  for (const auto& r : *fks) info.foreign_keys.push_back(r[0].Text());
  // Sorting makes TableInfo comparison independent of the order the rows arrive in.
  std::sort(info.foreign_keys.begin(), info.foreign_keys.end());
  return info;
}

errs::Result<TableInfo> inspectSQLite(Querier& db, const std::string& table,
                                      const std::string& create_sql) {
  TableInfo info;
  auto cols = db.Query(
      "SELECT name, type, dflt_value, \"notnull\", pk FROM pragma_table_info(?) ORDER BY cid",
      {table});
  if (!cols) return cols.error();
  for (const auto& r : *cols) {
    // An integer primary key is the rowid: never NULL, whatever "notnull" says.
    ColumnInfo c{r[0].Text(), lower(r[1].Text()), std::nullopt, r[3].Int() == 0 && r[4].Int() == 0};
    // Unlike the MySQL path, the default is kept as SQLite reports it, so a string default keeps
    // its quotes.
    if (!r[2].IsNull()) c.def = r[2].Text();
    info.columns.push_back(std::move(c));
  }
  // origin 'c' keeps only indexes made by CREATE INDEX. It leaves out the automatic ones behind
  // PRIMARY KEY and UNIQUE constraints, which the models never name.
  auto idx = db.Query(
      "SELECT il.name, il.\"unique\", ii.name FROM pragma_index_list(?) AS il, "
      "pragma_index_info(il.name) AS ii WHERE il.origin = 'c' ORDER BY il.name, ii.seqno",
      {table});
  if (!idx) return idx.error();
  for (const auto& r : *idx) {
    std::string name = r[0].Text();
    IndexInfo& ix = info.indexes[name];
    ix.name = name;
    ix.unique = r[1].Int() != 0;
    ix.columns.push_back(r[2].Text());
  }
  // SQLite keeps no constraint names apart from the CREATE text.
  static const std::regex named(R"re(CONSTRAINT\s+["`]?(\w+)["`]?\s+(FOREIGN\s+KEY|REFERENCES))re",
                                std::regex::icase);
  // Matches both the table-level form "CONSTRAINT name FOREIGN KEY" written by CREATE TABLE and
  // the column-level form "CONSTRAINT name REFERENCES" that columnSQL writes for an added column.
  // Example: CONSTRAINT "fk_posts_series" FOREIGN KEY yields fk_posts_series.
  for (std::sregex_iterator it(create_sql.begin(), create_sql.end(), named), end; it != end; ++it)
    info.foreign_keys.push_back((*it)[1].str());
  std::sort(info.foreign_keys.begin(), info.foreign_keys.end());
  return info;
}

}  // namespace

// Returns the names in declaration order; for post_tags that is post_id, then tag_id.
std::vector<std::string> TableDef::PrimaryKey() const {
  std::vector<std::string> pk;
  for (const auto& c : columns)
    if (c.primary) pk.push_back(c.name);
  return pk;
}

const std::vector<TableDef>& AllModels() {
  // The function-local static is built on the first call only; C++ guarantees that initialization
  // runs once even with concurrent callers.
  static const std::vector<TableDef> models = buildModels();
  return models;
}

errs::Result<SchemaInfo> InspectSchema(Querier& db) {
  SchemaInfo out;
  // Only base tables are read on MySQL, so views are never taken for models. The first failing
  // table aborts the whole inspection.
  if (db.engine() == Engine::MySQL) {
    auto tables = db.Query(
        "SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() "
        "AND TABLE_TYPE = 'BASE TABLE'");
    if (!tables) return tables.error();
    for (const auto& r : *tables) {
      auto info = inspectMySQL(db, r[0].Text());
      if (!info) return info.error();
      out.emplace(r[0].Text(), std::move(info.value()));
    }
    return out;
  }
  // The search index (an FTS5 table and its shadow tables) is no model table.
  auto tables = db.Query(
      "SELECT name, sql FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
      "AND name <> ? AND name NOT LIKE ?",
      {kSearchTable, std::string(kSearchTable) + "_%"});
  // Tables internal to SQLite, and the search table with its prefixed companions, do not appear in
  // the snapshot.
  if (!tables) return tables.error();
  for (const auto& r : *tables) {
    auto info = inspectSQLite(db, r[0].Text(), r[1].Text());
    if (!info) return info.error();
    out.emplace(r[0].Text(), std::move(info.value()));
  }
  return out;
}

errs::Error AutoMigrate(Database& db) {
  auto schema = InspectSchema(db);
  if (!schema) return schema.error();
  const auto& models = AllModels();
  // post_tags is one of the models, so this iterator is valid when it is dereferenced below.
  auto post_tags = std::find_if(models.begin(), models.end(),
                                [](const TableDef& t) { return t.name == "post_tags"; });
  for (const auto& t : models) {
    if (auto err = migrateTable(db, t, *schema)) return err;
    // The link table goes right after posts, as both reference each other's
    // neighbours; when its own turn comes only a missing index can be left.
    if (t.name == "posts") {
      // The snapshot predates the creation of posts. Without inspecting again, post_tags would
      // still look absent on its own turn and CREATE TABLE would run a second time on an existing
      // table. Tables later in the list are then checked against the fresh snapshot.
      if (auto err = migrateTable(db, *post_tags, *schema)) return err;
      auto again = InspectSchema(db);
      if (!again) return again.error();
      schema = std::move(again);
    }
  }
  // Runs only after every table has migrated, and its result becomes the result of AutoMigrate.
  return EnsureSearchIndex(db);
}

}  // namespace fablor::db
