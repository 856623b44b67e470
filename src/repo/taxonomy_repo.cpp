/*
 * Reads and writes the categories, tags and series tables through the Querier in q_, stamping
 * times from now_. List reads share readAll, which converts each row from column zero with the
 * shared column lists and scanners, and single lookups pick the lowest id. Deletes go through
 * detachAndDelete, which clears the posts' links before removing the row inside one transaction.
 * RecalcPostCounts rebuilds every post_count from live published posts with one UPDATE per table,
 * in a form chosen by the engine.
 */
#include "repo/taxonomy_repo.h"

namespace fablor::repo {

namespace {

// Runs an argument-free query and converts each row with scan starting at column 0; a query
// failure is returned unchanged and no partial vector is returned.
template <class T, class Scan>
errs::Result<std::vector<T>> readAll(db::Querier& db, const std::string& sql, Scan scan) {
  auto rows = db.Query(sql);
  if (!rows) return rows.error();
  std::vector<T> out;
  out.reserve(rows->size());
  for (const auto& r : *rows) out.push_back(scan(r, 0));
  return out;
}

// Reduces an Exec result to the Error form, empty on success, dropping the insert id and other
// result details.
errs::Error execErr(const errs::Result<db::ExecResult>& r) { return r ? errs::Error() : r.error(); }

// Detach posts from the row, then delete the row, in one transaction.
errs::Error detachAndDelete(db::Querier& db, const std::string& detach, const db::Values& args,
                            const std::string& remove, uint64_t id) {
  // The detach runs first so no post is left pointing at a removed row; when the detach fails, its
  // error is returned and the removal never runs.
  return db.InTransaction([&](db::Querier& tx) -> errs::Error {
    if (auto err = execErr(tx.Exec(detach, args))) return err;
    return execErr(tx.Exec(remove, {id}));
  });
}

}  // namespace

errs::Result<std::vector<model::Category>> TaxonomyRepo::Categories() {
  return readAll<model::Category>(*q_,
                                  "SELECT " + std::string(kCategoryColumns) +
                                      " FROM categories ORDER BY sort_order ASC, id ASC",
                                  [](const db::Values& r, size_t i) { return scanCategory(r, i); });
}

errs::Result<std::vector<model::Tag>> TaxonomyRepo::Tags() {
  return readAll<model::Tag>(
      *q_, "SELECT " + std::string(kTagColumns) + " FROM tags ORDER BY post_count DESC, id ASC",
      [](const db::Values& r, size_t i) { return scanTag(r, i); });
}

errs::Result<std::vector<model::Series>> TaxonomyRepo::Series() {
  return readAll<model::Series>(
      *q_, "SELECT " + std::string(kSeriesColumns) + " FROM series ORDER BY id ASC",
      [](const db::Values& r, size_t i) { return scanSeries(r, i); });
}

std::optional<model::Tag> TaxonomyRepo::FindTagByName(std::string_view name) {
  auto row = q_->QueryRow(
      "SELECT " + std::string(kTagColumns) + " FROM tags WHERE name = ? ORDER BY id ASC LIMIT 1",
      {name});
  // A failed query and an empty result both end here, so callers cannot tell them apart.
  if (!row || !*row) return std::nullopt;
  return scanTag(**row);
}

std::optional<model::Tag> TaxonomyRepo::FindTagBySlug(std::string_view slug) {
  auto row = q_->QueryRow(
      "SELECT " + std::string(kTagColumns) + " FROM tags WHERE slug = ? ORDER BY id ASC LIMIT 1",
      {slug});
  if (!row || !*row) return std::nullopt;
  return scanTag(**row);
}

// Unlike the tag lookups, a query failure comes back as an error and only an empty result maps to
// an empty optional.
errs::Result<std::optional<model::Series>> TaxonomyRepo::SeriesBySlug(std::string_view slug) {
  auto row = q_->QueryRow("SELECT " + std::string(kSeriesColumns) +
                               " FROM series WHERE slug = ? ORDER BY id ASC LIMIT 1",
                           {slug});
  if (!row) return row.error();
  if (!*row) return std::optional<model::Series>();
  return std::optional<model::Series>(scanSeries(**row));
}

errs::Result<std::vector<model::Post>> TaxonomyRepo::SeriesPosts(uint64_t series_id) {
  // The status is bound as a parameter; id as the last key keeps the order fixed when two posts
  // share series_order and published_at.
  auto rows = q_->Query("SELECT " + std::string(kPostColumns) +
                             " FROM posts WHERE series_id = ? AND deleted_at IS NULL AND "
                             "status = ? ORDER BY series_order ASC, published_at ASC, id ASC",
                         {series_id, "published"});
  if (!rows) return rows.error();
  return scanPosts(*rows);
}

errs::Error TaxonomyRepo::CreateCategory(model::Category& c) {
  // One timestamp feeds created_at and updated_at, so a new row has both equal, and the struct
  // receives it only after the insert succeeds.
  auto now = nowMillis(now_);
  auto r = q_->Exec(
      "INSERT INTO categories (name, slug, description, sort_order, post_count, created_at, "
      "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
      {c.Name, c.Slug, c.Description, c.SortOrder, c.PostCount, now, now});
  if (!r) return r.error();
  // The caller's PostCount is stored as given; it is corrected only by a later RecalcPostCounts.
  c.ID = r->last_insert_id;
  c.CreatedAt = c.UpdatedAt = now;
  return {};
}

errs::Error TaxonomyRepo::CreateTag(model::Tag& t) {
  auto now = nowMillis(now_);
  auto r = q_->Exec("INSERT INTO tags (name, slug, post_count, created_at) VALUES (?, ?, ?, ?)",
                     {t.Name, t.Slug, t.PostCount, now});
  if (!r) return r.error();
  t.ID = r->last_insert_id;
  t.CreatedAt = now;
  return {};
}

errs::Error TaxonomyRepo::CreateSeries(model::Series& s) {
  auto now = nowMillis(now_);
  auto r = q_->Exec(
      "INSERT INTO series (name, slug, description, cover_url, post_count, created_at, "
      "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
      {s.Name, s.Slug, s.Description, s.CoverURL, s.PostCount, now, now});
  if (!r) return r.error();
  s.ID = r->last_insert_id;
  s.CreatedAt = s.UpdatedAt = now;
  return {};
}

errs::Error TaxonomyRepo::UpdateCategory(model::Category& c) {
  auto now = nowMillis(now_);
  auto err = execErr(
      q_->Exec("UPDATE categories SET name = ?, slug = ?, description = ?, sort_order = ?, "
                "updated_at = ? WHERE id = ?",
                {c.Name, c.Slug, c.Description, c.SortOrder, now, c.ID}));
  // The struct's UpdatedAt changes only when the statement succeeded, keeping it in step with the
  // row.
  if (!err) c.UpdatedAt = now;
  return err;
}

errs::Error TaxonomyRepo::UpdateTag(model::Tag& t) {
  // No timestamp is written for tags, so the struct is left as it was.
  return execErr(
      q_->Exec("UPDATE tags SET name = ?, slug = ? WHERE id = ?", {t.Name, t.Slug, t.ID}));
}

errs::Error TaxonomyRepo::UpdateSeries(model::Series& s) {
  auto now = nowMillis(now_);
  auto err = execErr(q_->Exec(
      "UPDATE series SET name = ?, slug = ?, description = ?, cover_url = ?, updated_at = ? "
      "WHERE id = ?",
      {s.Name, s.Slug, s.Description, s.CoverURL, now, s.ID}));
  if (!err) s.UpdatedAt = now;
  return err;
}

errs::Error TaxonomyRepo::DeleteCategory(uint64_t id) {
  // Posts keep existing with no category; their updated_at gets the same now value bound for the
  // detach.
  return detachAndDelete(
      *q_, "UPDATE posts SET category_id = NULL, updated_at = ? WHERE category_id = ?",
      {nowMillis(now_), id}, "DELETE FROM categories WHERE id = ?", id);
}

errs::Error TaxonomyRepo::DeleteTag(uint64_t id) {
  // Tags are linked through post_tags, so the link rows are deleted instead of clearing a column
  // on posts, and the posts' updated_at is not touched.
  return detachAndDelete(*q_, "DELETE FROM post_tags WHERE tag_id = ?", {id},
                         "DELETE FROM tags WHERE id = ?", id);
}

errs::Error TaxonomyRepo::DeleteSeries(uint64_t id) {
  // series_order is cleared along with series_id, so a detached post keeps no position from the
  // removed series.
  return detachAndDelete(
      *q_,
      "UPDATE posts SET series_id = NULL, series_order = NULL, updated_at = ? WHERE series_id = ?",
      {nowMillis(now_), id}, "DELETE FROM series WHERE id = ?", id);
}

void TaxonomyRepo::RecalcPostCounts() {
  // On MySQL the three correlated UPDATEs leave updated_at alone, unlike the SQLite branch below;
  // each result is discarded, so one failing statement does not stop the others.
  if (q_->engine() == db::Engine::MySQL) {
    (void)q_->Exec(
        "UPDATE categories c SET post_count = (SELECT COUNT(*) FROM posts p WHERE p.category_id "
        "= c.id AND p.status = 'published' AND p.deleted_at IS NULL)");
    (void)q_->Exec(
        "UPDATE tags t SET post_count = (SELECT COUNT(*) FROM post_tags pt JOIN posts p ON p.id "
        "= pt.post_id WHERE pt.tag_id = t.id AND p.status = 'published' AND p.deleted_at IS "
        "NULL)");
    (void)q_->Exec(
        "UPDATE series s SET post_count = (SELECT COUNT(*) FROM posts p WHERE p.series_id = s.id "
        "AND p.status = 'published' AND p.deleted_at IS NULL)");
    return;
  }
  // SQLite: the same counts, one statement per table rather than two per
  // row, so a save costs three write transactions instead of hundreds. As
  // in the row-by-row form, categories and series get updated_at = now.
  auto now = nowMillis(now_);
  (void)q_->Exec(
      "UPDATE categories SET post_count = (SELECT count(*) FROM posts WHERE posts.category_id = "
      "categories.id AND posts.status = ? AND posts.deleted_at IS NULL), updated_at = ?",
      {"published", now});
  (void)q_->Exec(
      "UPDATE tags SET post_count = (SELECT count(*) FROM post_tags JOIN posts p ON p.id = "
      "post_tags.post_id WHERE post_tags.tag_id = tags.id AND p.status = ? AND p.deleted_at IS "
      "NULL)",
      {"published"});
  (void)q_->Exec(
      "UPDATE series SET post_count = (SELECT count(*) FROM posts WHERE posts.series_id = "
      "series.id AND posts.status = ? AND posts.deleted_at IS NULL), updated_at = ?",
      {"published", now});
}

}  // namespace fablor::repo
