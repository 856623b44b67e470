/*
 * Builds and runs the SQL behind PostRepo over a db::Querier: reads of the visible set, admin
 * lists, neighbours, search, view counters and writes. Reader-facing queries start from
 * publishedScope and add conditions through a Where whose sql and args grow in step, then page by
 * picking ids in a subquery before joining the full rows back. Scanned posts go to Attach, which
 * fills category, series and tags with one IN query per kind and per slice of ids. Slug-setting
 * writes run in a transaction that first renames soft-deleted holders of the slug, and each call
 * reads the clock once so all time columns it writes agree.
 */
#include "repo/post_repo.h"

#include "db/search_index.h"
#include "repo/retired_slug.h"


#include <algorithm>
#include <map>
#include <set>

namespace fablor::repo {

namespace {

constexpr const char* kPublished = "published";
constexpr const char* kScheduled = "scheduled";
// The slug column holds 160 characters.
constexpr size_t kSlugMax = 160;
// Ids per IN (...) list; far below either engine's placeholder limit.
constexpr size_t kChunk = 500;
// Up to this many search candidates are read by id; past it, reading each
// row (its scope columns lie behind the bodies) costs more than walking the
// covering index of visible posts.
constexpr int64_t kFewCandidates = 32;

// Conditions joined with AND, and their bound values.
struct Where {
  // Empty until the first condition, so add can start it with " WHERE " and the text can follow a
  // table name directly.
  std::string sql;
  db::Values args;
  void add(std::string_view cond, std::initializer_list<db::Value> values = {}) {
    sql += sql.empty() ? " WHERE " : " AND ";
    sql += cond;
    // Values are appended in the order of the conditions, so conditions must be added in the order
    // their placeholders appear.
    args.insert(args.end(), values.begin(), values.end());
  }
};

// Visible: not deleted, and published or scheduled with its time come. The
// IN form lets one index over (deleted_at, status, published_at, ...) answer
// the condition without reading rows; NULL scheduled_at never passes "<=".
void publishedScope(Where& w, timeutil::Time now) {
  w.add("deleted_at IS NULL");
  w.add("status IN (?, ?)", {kPublished, kScheduled});
  // A published row passes whatever its scheduled_at; a scheduled one only once its time has come.
  // With now = 1000, a post scheduled at 900 shows and one at 1100 does not.
  w.add("(status = ? OR scheduled_at <= ?)", {kPublished, now});
}

// Matches the keyword anywhere: "rust" becomes "%rust%".
std::string like(std::string_view keyword) { return "%" + std::string(keyword) + "%"; }

void applyFilter(Where& w, uint64_t category_id, uint64_t series_id, uint64_t tag_id,
                 std::string_view keyword) {
  if (category_id > 0) w.add("category_id = ?", {category_id});
  if (series_id > 0) w.add("series_id = ?", {series_id});
  // An IN subquery, not a join, so a post appears once even with several matching post_tags rows.
  if (tag_id > 0) w.add("id IN (SELECT post_id FROM post_tags WHERE tag_id = ?)", {tag_id});
  // The same pattern is bound twice, once per placeholder.
  if (!keyword.empty()) w.add("(title LIKE ? OR excerpt LIKE ?)", {like(keyword), like(keyword)});
}

// Ties on the sort columns fall back to the id so that pages never overlap.
const char* orderClause(std::string_view sort) {
  if (sort == "popular") return " ORDER BY view_count DESC, published_at DESC, id DESC";
  return " ORDER BY is_top DESC, published_at DESC, id DESC";
}

std::string page(int64_t offset, int64_t limit, db::Values& args) {
  // Negative values clamp to 0, and limit goes before offset to match "LIMIT ? OFFSET ?".
  args.emplace_back(std::max<int64_t>(limit, 0));
  args.emplace_back(std::max<int64_t>(offset, 0));
  return " LIMIT ? OFFSET ?";
}

// Picks the page's ids first and reads only those rows: the sort then works
// on narrow index entries instead of whole rows with their bodies.
std::string pickPage(std::string_view columns, const Where& w, const char* order, int64_t offset,
                     int64_t limit, db::Values& args, std::string_view hint = {}) {
  // args is replaced by the conditions' values, then page appends limit and offset; the outer
  // query binds nothing, so this order matches every placeholder.
  args = w.args;
  // The order clause appears twice: inside to choose which ids make up the page, outside because
  // the join does not keep the subquery's order. The hint follows the inner table name.
  return "SELECT " + std::string(columns) + " FROM posts JOIN (SELECT id AS pick_id FROM posts" +
         std::string(hint) + w.sql + order + page(offset, limit, args) +
         ") pick ON pick.pick_id = posts.id" + order;
}

// Keeps only the error of an Exec and drops its counts.
errs::Error execErr(const errs::Result<db::ExecResult>& r) { return r ? errs::Error() : r.error(); }

// Runs `fn` over the ids in slices of kChunk.
template <class Fn>
errs::Error chunked(const std::vector<uint64_t>& ids, Fn fn) {
  // E.g. 1200 ids run as slices of 500, 500 and 200; an empty list never calls fn. The first
  // failing slice stops the rest.
  for (size_t i = 0; i < ids.size(); i += kChunk) {
    db::Values args(ids.begin() + i, ids.begin() + std::min(ids.size(), i + kChunk));
    if (auto err = fn(args)) return err;
  }
  return {};
}

template <class Get>
std::vector<uint64_t> distinctIds(const std::vector<model::Post>& posts, Get get) {
  // The set drops duplicates and sorts; a post whose getter yields an empty optional adds nothing.
  std::set<uint64_t> ids;
  for (const auto& p : posts)
    if (auto id = get(p)) ids.insert(*id);
  return {ids.begin(), ids.end()};
}

// Loads the rows of `table` that the posts point at through `id_field` (one
// query per slice of ids) and attaches them through `ref_field`.
template <class T, class Scan>
errs::Error attachOne(db::Querier& db, std::vector<model::Post>& posts, const char* table,
                      std::string_view columns, Scan scan,
                      std::optional<uint64_t> model::Post::*id_field,
                      std::optional<T> model::Post::*ref_field) {
  std::map<uint64_t, T> found;
  auto ids = distinctIds(posts, [&](const model::Post& p) { return p.*id_field; });
  auto err = chunked(ids, [&](const db::Values& args) -> errs::Error {
    auto rows = db.Query("SELECT " + std::string(columns) + " FROM " + table + " WHERE id IN (" +
                             placeholders(args.size()) + ")",
                         args);
    if (!rows) return rows.error();
    // The id must be the first selected column and scan reads from position 0; emplace keeps the
    // first row for each id.
    for (const auto& r : *rows) found.emplace(r[0].Uint(), scan(r, 0));
    return {};
  });
  if (err) return err;
  for (auto& p : posts)
    if (p.*id_field)
      if (auto it = found.find(*(p.*id_field)); it != found.end()) p.*ref_field = it->second;
  return {};
}

// The columns the administration edits: every column but id, the three
// counters, created_at, updated_at and deleted_at. In editableValues order.
const std::string kEditableColumns = PostEditableColumns();

// Built from the same table as kEditableColumns, so the values line up with those names in Create
// and Update.
db::Values editableValues(const model::Post& p) { return PostEditableValues(p); }

}  // namespace

// Uses the slug column's width of kSlugMax characters.
std::string RetiredSlug(std::string_view slug, uint64_t id) { return RetireSlug(slug, id, kSlugMax); }

errs::Error PostRepo::Attach(std::vector<model::Post>& posts, bool category, bool series,
                             bool tags) {
  // No posts, no queries.
  if (posts.empty()) return {};
  if (category) {
    auto err = attachOne(*q_, posts, "categories", kCategoryColumns, scanCategory,
                         &model::Post::CategoryID, &model::Post::CategoryRef);
    if (err) return err;
  }
  if (series) {
    auto err = attachOne(*q_, posts, "series", kSeriesColumns, scanSeries, &model::Post::SeriesID,
                         &model::Post::SeriesRef);
    if (err) return err;
  }
  if (tags) {
    std::map<uint64_t, std::vector<model::Tag>> found;
    std::vector<uint64_t> ids;
    // Post ids are collected directly, since every post has an id, then sorted and deduplicated
    // for chunked.
    for (const auto& p : posts) ids.push_back(p.ID);
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    auto err = chunked(ids, [&](const db::Values& args) -> errs::Error {
      auto rows = q_->Query(
          "SELECT pt.post_id, t.id, t.name, t.slug, t.post_count, t.created_at FROM post_tags pt "
          "JOIN tags t ON t.id = pt.tag_id WHERE pt.post_id IN (" +
              placeholders(args.size()) + ") ORDER BY pt.post_id, t.id",
          args);
      if (!rows) return rows.error();
      // Rows arrive ordered by post and tag id, so each post's tags end up in ascending tag id;
      // the tag columns start at position 1.
      for (const auto& r : *rows) found[r[0].Uint()].push_back(scanTag(r, 1));
      return {};
    });
    if (err) return err;
    for (auto& p : posts) {
      auto it = found.find(p.ID);
      // Unlike category and series, Tags is always overwritten, with an empty list for posts that
      // have no links.
      p.Tags = it == found.end() ? std::vector<model::Tag>{} : it->second;
    }
  }
  return {};
}

errs::Result<PostPage> PostRepo::ListPublic(uint64_t category_id, uint64_t series_id,
                                            uint64_t tag_id, std::string_view keyword,
                                            std::string_view sort, int64_t offset, int64_t limit) {
  if (keyword.size() > kMaxKeywordBytes) return PostPage{};
  Where w;
  publishedScope(w, nowMillis(now_));
  applyFilter(w, category_id, series_id, tag_id, keyword);
  // The count uses the same conditions without paging and becomes PostPage.total.
  auto total = q_->QueryInt("SELECT count(*) FROM posts" + w.sql, w.args);
  if (!total) return total.error();
  PostPage out;
  out.total = *total;
  // Nothing to read past the last row (absurd page numbers stay cheap).
  if (offset >= out.total || limit <= 0) return out;
  db::Values args;
  // The default order walks idx_posts_order and stops after the page.
  std::string hint = sort == "popular" ? "" : q_->IndexHint("idx_posts_order");
  auto rows = q_->Query(
      pickPage(kPostListColumns, w, orderClause(sort), offset, limit, args, hint), args);
  if (!rows) return rows.error();
  out.posts = scanPosts(*rows);
  // Public lists attach category and tags, not series.
  if (auto err = Attach(out.posts, true, false, true)) return err;
  return out;
}

errs::Result<std::vector<model::Post>> PostRepo::Top(int64_t limit) {
  Where w;
  publishedScope(w, nowMillis(now_));
  w.add("is_top = 1");
  db::Values args;
  auto rows = q_->Query(
      pickPage(kPostListColumns, w, " ORDER BY published_at DESC, id DESC", 0, limit, args), args);
  if (!rows) return rows.error();
  auto posts = scanPosts(*rows);
  if (auto err = Attach(posts, true, false, true)) return err;
  return posts;
}

errs::Result<std::optional<model::Post>> PostRepo::getOne(const std::string& sql,
                                                          const db::Values& args) {
  auto row = q_->QueryRow(sql, args);
  if (!row) return row.error();
  // No row is success with nullopt, not an error.
  if (!*row) return std::optional<model::Post>();
  // A one-element batch so that Attach fills category, series and tags.
  std::vector<model::Post> one{scanPost(**row)};
  if (auto err = Attach(one, true, true, true)) return err;
  return std::optional<model::Post>(std::move(one[0]));
}

errs::Result<std::optional<model::Post>> PostRepo::GetBySlug(std::string_view slug) {
  Where w;
  publishedScope(w, nowMillis(now_));
  // Added after the scope so the slug's value follows the scope's values in args.
  w.add("slug = ?", {slug});
  return getOne(
      "SELECT " + std::string(kPostColumns) + " FROM posts" + w.sql + " ORDER BY id ASC LIMIT 1",
      w.args);
}

std::optional<model::Post> PostRepo::neighbour(const std::string& cond, const db::Values& args,
                                               const char* order, std::string_view hint) {
  Where w;
  publishedScope(w, nowMillis(now_));
  // The condition is added without values; its args go after the scope's below, matching the
  // placeholder order.
  w.add(cond);
  w.args.insert(w.args.end(), args.begin(), args.end());
  // The inner query picks a single id, which the hinted index can serve in order; the outer query
  // then reads only that row.
  auto row = q_->QueryRow("SELECT " + std::string(kPostListColumns) +
                               " FROM posts WHERE id = (SELECT id FROM posts" + std::string(hint) +
                               w.sql + order + " LIMIT 1)",
                           w.args);
  // A query error and a missing row both give nullopt.
  if (!row || !*row) return std::nullopt;
  return scanPost(**row);
}

Neighbours PostRepo::Adjacent(const model::Post& post) {
  Neighbours n;
  // Needs both series id and order. E.g. order 3 takes the largest order below 3 as prev and the
  // smallest above 3 as next, ties going to the lowest id.
  if (post.SeriesID && post.SeriesOrder) {
    db::Values args{*post.SeriesID, *post.SeriesOrder};
    n.prev = neighbour("series_id = ? AND series_order < ?", args,
                       " ORDER BY series_order DESC, id ASC");
    n.next =
        neighbour("series_id = ? AND series_order > ?", args, " ORDER BY series_order ASC, id ASC");
    return n;
  }
  // No series and no publication time: no neighbours.
  if (!post.PublishedAt) return n;
  db::Values args{*post.PublishedAt};
  // One step along idx_posts_pubtime instead of sorting every earlier post.
  std::string hint = q_->IndexHint("idx_posts_pubtime");
  n.prev = neighbour("published_at < ?", args, " ORDER BY published_at DESC, id ASC", hint);
  n.next = neighbour("published_at > ?", args, " ORDER BY published_at ASC, id ASC", hint);
  return n;
}

void PostRepo::IncrView(uint64_t id) {
  (void)q_->Exec("UPDATE posts SET view_count = view_count + 1 WHERE id = ?", {id});
}

errs::Error PostRepo::AddViews(uint64_t id, uint64_t n) {
  return execErr(
      q_->Exec("UPDATE posts SET view_count = view_count + ? WHERE id = ?", {n, id}));
}

std::optional<timeutil::Time> PostRepo::NextScheduled() {
  auto rows = q_->Query(
      "SELECT MIN(scheduled_at) FROM posts WHERE status = 'scheduled' AND deleted_at IS NULL"
      " AND scheduled_at > ?",
      {nowMillis(now_)});
  // A failed query, no row or an empty row give nullopt; MIN over no matching rows yields one row
  // holding NULL.
  if (!rows || rows->empty() || rows->rows[0].empty()) return std::nullopt;
  return rows->rows[0][0].OptTime();
}

errs::Result<PostPage> PostRepo::ListAdmin(std::string_view status, std::string_view keyword,
                                           int64_t offset, int64_t limit) {
  if (keyword.size() > kMaxKeywordBytes) return PostPage{};
  Where w;
  w.add("deleted_at IS NULL");
  if (!status.empty()) w.add("status = ?", {status});
  if (!keyword.empty()) w.add("title LIKE ?", {like(keyword)});
  PostPage out;
  auto total = q_->QueryInt("SELECT count(*) FROM posts" + w.sql, w.args);
  // A failed count leaves total at 0 rather than failing the call.
  if (total) out.total = *total;
  db::Values args = w.args;
  // Paged on the table itself, without the id-first subquery; args holds the filter values, then
  // limit and offset.
  auto rows = q_->Query("SELECT " + std::string(kPostListColumns) + " FROM posts" + w.sql +
                             " ORDER BY updated_at DESC, id DESC" + page(offset, limit, args),
                         args);
  if (!rows) return rows.error();
  out.posts = scanPosts(*rows);
  if (auto err = Attach(out.posts, true, true, true)) return err;
  return out;
}

errs::Result<std::optional<model::Post>> PostRepo::GetByID(uint64_t id) {
  return getOne("SELECT " + std::string(kPostColumns) + " FROM posts WHERE id = ?", {id});
}

errs::Error PostRepo::SoftDelete(uint64_t id) {
  // One clock reading for both columns.
  auto now = nowMillis(now_);
  return execErr(
      q_->Exec("UPDATE posts SET deleted_at = ?, updated_at = ? WHERE id = ?", {now, now, id}));
}

bool PostRepo::SlugExists(std::string_view slug, uint64_t exclude) {
  Where w;
  // Soft-deleted rows are not counted, so their slugs read as free; exclude 0 checks every live
  // row.
  w.add("slug = ? AND deleted_at IS NULL", {slug});
  if (exclude != 0) w.add("id <> ?", {exclude});
  auto n = q_->QueryInt("SELECT count(*) FROM posts" + w.sql, w.args);
  return n && *n > 0;
}

errs::Result<PostPage> PostRepo::Search(std::string_view text, int64_t offset, int64_t limit) {
  if (text.size() > kMaxKeywordBytes) return PostPage{};
  Where w;
  publishedScope(w, nowMillis(now_));
  std::string pattern = like(text);
  std::string hint;
  std::optional<db::SearchQuery> indexed;
  // Only SQLite plans a full-text search; other engines use the LIKE conditions alone.
  if (q_->engine() == db::Engine::SQLite) {
    auto plan = db::PlanSearch(*q_, text);
    if (!plan) return plan.error();
    indexed = std::move(*plan);
  }
  // When the plan reports none, an empty page returns before posts is queried.
  if (indexed && indexed->none) return PostPage{};
  if (indexed) {
    // Asks for one more than kFewCandidates rowids: getting 33 back tells the many case apart
    // without counting every match.
    auto few = q_->Query(std::string("SELECT rowid FROM ") + db::kSearchTable + " WHERE " +
                             db::kSearchTable + " MATCH ? LIMIT ?",
                         {indexed->match, kFewCandidates + 1});
    if (!few) return few.error();
    // No index match at all gives an empty page.
    if (few->empty()) return PostPage{};
    if (few->size() <= kFewCandidates) {
      // A handful of candidates: read just those rows by id.
      hint = " NOT INDEXED";
      // One placeholder per candidate, e.g. three rowids give "id IN (?, ?, ?)".
      std::string in = "id IN (";
      db::Values ids;
      for (const auto& r : *few) {
        in += ids.empty() ? "?" : ", ?";
        ids.push_back(r[0].Uint());
      }
      w.add(in + ")");
      // The ids are appended after the scope's values, in the order of their placeholders.
      w.args.insert(w.args.end(), ids.begin(), ids.end());
    } else {
      // Many: the visible-posts index answers the scope and the order
      // without reading a row, so only matching visible posts are read, and
      // none at all when the index match is exact.
      hint = q_->IndexHint("idx_posts_visible");
      w.add(std::string("id IN (SELECT rowid FROM ") + db::kSearchTable + " WHERE " +
                db::kSearchTable + " MATCH ?)",
            {indexed->match});
    }
  }
  // The LIKE check runs on engines without the plan and whenever the index match is not exact,
  // keeping only real substring matches.
  if (!indexed || !indexed->exact)
    w.add("(title LIKE ? OR excerpt LIKE ? OR content_text LIKE ?)", {pattern, pattern, pattern});
  PostPage out;
  // The hint follows the table name so the count uses the same access path as the page.
  auto total = q_->QueryInt("SELECT count(*) FROM posts" + hint + w.sql, w.args);
  // A failed count leaves total at 0.
  if (total) out.total = *total;
  db::Values args;
  // Only the card columns, in a fixed order; the positions read below must follow this list.
  std::string sql = pickPage(
      "id, slug, title, excerpt, cover_url, published_at, word_count, reading_time, view_count, "
      "like_count, comment_count, category_id",
      w, " ORDER BY published_at DESC, id DESC", offset, limit, args, hint);
  auto rows = q_->Query(sql, args);
  if (!rows) return rows.error();
  out.posts.reserve(rows->size());
  for (const auto& r : *rows) {
    model::Post p;
    // Status, IsOriginal and AllowComment are set empty or false here rather than left at Post's
    // defaults.
    p.Status.clear();
    p.IsOriginal = false;
    p.AllowComment = false;
    p.ID = r[0].Uint();
    p.Slug = r[1].Text();
    p.Title = r[2].Text();
    p.Excerpt = r[3].Text();
    p.CoverURL = r[4].Text();
    p.PublishedAt = r[5].OptTime();
    p.WordCount = r[6].Int();
    p.ReadingTime = r[7].Int();
    p.ViewCount = r[8].Uint();
    p.LikeCount = r[9].Uint();
    p.CommentCount = r[10].Uint();
    p.CategoryID = r[11].OptUint();
    out.posts.push_back(std::move(p));
  }
  return out;
}

errs::Result<int64_t> PostRepo::PublishDue() {
  auto now = nowMillis(now_);
  // published_at becomes the time of this run, not scheduled_at: a post due at 900 published by a
  // run at 1000 gets 1000.
  auto r = q_->Exec(
      "UPDATE posts SET status = ?, published_at = ?, updated_at = ? "
      "WHERE status = ? AND scheduled_at IS NOT NULL AND scheduled_at <= ?",
      {kPublished, now, now, kScheduled, now});
  if (!r) return r.error();
  return static_cast<int64_t>(r->rows_affected);
}

errs::Error PostRepo::releaseSlug(db::Querier& q, const std::string& slug, uint64_t self,
                                  timeutil::Time now) {
  return ReleaseSlug(q, "posts", slug, self, now, kSlugMax);
}

errs::Error PostRepo::Create(model::Post& post) {
  auto now = nowMillis(now_);
  uint64_t id = 0;
  auto err = q_->InTransaction([&](db::Querier& tx) -> errs::Error {
    // self 0 renames every soft-deleted holder of the slug, before the insert that takes it.
    if (auto err = releaseSlug(tx, post.Slug, 0, now)) return err;
    db::Values args = editableValues(post);
    // The editable values come first, then the six trailing columns in the order the INSERT names
    // them.
    for (db::Value v :
         {db::Value(post.ViewCount), db::Value(post.LikeCount), db::Value(post.CommentCount),
          db::Value(now), db::Value(now), db::Value(post.DeletedAt)})
      args.push_back(std::move(v));
    auto r = tx.Exec("INSERT INTO posts (" + std::string(kEditableColumns) +
                         ", view_count, like_count, comment_count, created_at, updated_at, "
                         "deleted_at) VALUES (" +
                         placeholders(args.size()) + ")",
                     args);
    if (!r) return r.error();
    // Taken out of the transaction and written into the record only once the transaction returns
    // no error.
    id = r->last_insert_id;
    return {};
  });
  if (err) return err;
  post.ID = id;
  post.CreatedAt = now;
  post.UpdatedAt = now;
  return {};
}

errs::Error PostRepo::Update(model::Post& post) {
  auto now = nowMillis(now_);
  auto err = q_->InTransaction([&](db::Querier& tx) -> errs::Error {
    // self is the post's own id, so its own row is never renamed.
    if (auto err = releaseSlug(tx, post.Slug, post.ID, now)) return err;
    db::Values args = editableValues(post);
    // updated_at then id follow the editable values, matching "updated_at = ? WHERE id = ?".
    args.emplace_back(now);
    args.emplace_back(post.ID);
    std::string sets;
    std::string_view cols = kEditableColumns;
    // Turns the comma list into assignments, e.g. "slug, title" gives "slug = ?, title = ?, ".
    while (!cols.empty()) {
      size_t comma = cols.find(", ");
      sets += std::string(cols.substr(0, comma)) + " = ?, ";
      // The last name has no comma after it; npos empties cols and ends the loop.
      cols = comma == std::string_view::npos ? std::string_view() : cols.substr(comma + 2);
    }
    return execErr(tx.Exec("UPDATE posts SET " + sets + "updated_at = ? WHERE id = ?", args));
  });
  if (err) return err;
  post.UpdatedAt = now;
  return {};
}

errs::Error PostRepo::ReplaceTags(uint64_t post_id, const std::vector<uint64_t>& tag_ids) {
  return q_->InTransaction([&](db::Querier& tx) -> errs::Error {
    // All links are deleted before the new ones are inserted one by one; the first error is
    // returned from the callback, and duplicate ids are inserted as given.
    if (auto err = execErr(tx.Exec("DELETE FROM post_tags WHERE post_id = ?", {post_id})))
      return err;
    for (uint64_t tag : tag_ids)
      if (auto err = execErr(
              tx.Exec("INSERT INTO post_tags (post_id, tag_id) VALUES (?, ?)", {post_id, tag})))
        return err;
    return {};
  });
}

}  // namespace fablor::repo
