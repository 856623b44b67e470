/*
 * Stores custom and system pages; every read is built from one column list, one scanner and a
 * WHERE fragment handed to list or one. Create and Update each run in a transaction that first
 * calls releaseSlug, so a soft-deleted page holding the slug is renamed before the unique index is
 * hit. Stamps come from nowMillis and reach the caller's Page only after the transaction returns
 * no error. SoftDelete passes over system pages through its WHERE clause.
 */
#include "repo/page_repo.h"

#include "repo/retired_slug.h"


namespace fablor::repo {

namespace {

constexpr std::string_view kPublished = "published";
// scanPage reads by position, so this list and its indexes change together; deleted_at, at 13, is
// read as optional.
constexpr std::string_view kColumns =
    "id, slug, title, content_md, content_html, show_in_nav, nav_order, nav_label, status, "
    "is_system, system_key, created_at, updated_at, deleted_at";
constexpr std::string_view kOrder = " ORDER BY nav_order ASC, id ASC";

model::Page scanPage(const db::Values& r) {
  model::Page p;
  p.ID = r[0].Uint();
  p.Slug = r[1].Text();
  p.Title = r[2].Text();
  p.ContentMD = r[3].Text();
  p.ContentHTML = r[4].Text();
  p.ShowInNav = r[5].Bool();
  p.NavOrder = r[6].Int();
  p.NavLabel = r[7].Text();
  p.Status = r[8].Text();
  p.IsSystem = r[9].Bool();
  p.SystemKey = r[10].Text();
  p.CreatedAt = r[11].TimeValue();
  p.UpdatedAt = r[12].TimeValue();
  p.DeletedAt = r[13].OptTime();
  return p;
}

errs::Error execErr(const errs::Result<db::ExecResult>& r) { return r ? errs::Error() : r.error(); }

}  // namespace

// Hands the pages slug limit, 120, to RetireSlug so the retired name fits the column.
std::string RetiredPageSlug(std::string_view slug, uint64_t id) {
  return RetireSlug(slug, id, kPageSlugMax);
}

// where is pasted into the SQL text, so it must be a fixed fragment; every value goes through
// args.
errs::Result<std::vector<model::Page>> PageRepo::list(const std::string& where,
                                                      const db::Values& args) {
  auto rows = q_->Query("SELECT " + std::string(kColumns) + " FROM pages WHERE " + where +
                            std::string(kOrder),
                        args);
  if (!rows) return rows.error();
  std::vector<model::Page> out;
  out.reserve(rows->size());
  for (const auto& r : *rows) out.push_back(scanPage(r));
  return out;
}

errs::Result<std::optional<model::Page>> PageRepo::one(const std::string& where,
                                                       const db::Values& args) {
  // When several rows match, ORDER BY id ASC LIMIT 1 picks the one with the lowest id.
  auto row = q_->QueryRow("SELECT " + std::string(kColumns) + " FROM pages WHERE " + where +
                              " ORDER BY id ASC LIMIT 1",
                          args);
  if (!row) return row.error();
  if (!*row) return std::optional<model::Page>();
  return std::optional<model::Page>(scanPage(**row));
}

errs::Result<std::vector<model::Page>> PageRepo::List(bool published_only) {
  // Status is bound as a parameter; the unfiltered branch binds nothing.
  if (published_only) return list("deleted_at IS NULL AND status = ?", {kPublished});
  return list("deleted_at IS NULL", {});
}

errs::Result<std::vector<model::Page>> PageRepo::Nav() {
  return list("deleted_at IS NULL AND status = ? AND show_in_nav = 1", {kPublished});
}

errs::Result<std::optional<model::Page>> PageRepo::BySlug(std::string_view slug) {
  return one("slug = ? AND deleted_at IS NULL AND status = ?", {slug, kPublished});
}

errs::Result<std::optional<model::Page>> PageRepo::Get(uint64_t id) {
  return one("id = ? AND deleted_at IS NULL", {id});
}

bool PageRepo::SlugExists(std::string_view slug, uint64_t exclude) {
  std::string sql = "SELECT COUNT(*) FROM pages WHERE slug = ? AND deleted_at IS NULL";
  db::Values args{slug};
  // An exclude of 0 adds no id condition, which is how a slug is checked before its page exists.
  if (exclude != 0) {
    sql += " AND id <> ?";
    args.push_back(exclude);
  }
  auto n = q_->QueryInt(sql, args);
  // A failed count reads as false, the same answer as a free slug.
  return n && *n > 0;
}

errs::Error PageRepo::SoftDelete(uint64_t id) {
  auto now = nowMillis(now_);
  // deleted_at and updated_at get the same stamp; with no deleted_at guard, deleting again moves
  // both to now.
  return execErr(q_->Exec(
      "UPDATE pages SET deleted_at = ?, updated_at = ? WHERE id = ? AND is_system = 0",
      {now, now, id}));
}

errs::Error PageRepo::releaseSlug(db::Querier& q, const std::string& slug, uint64_t self,
                                  timeutil::Time now) {
  // Passes the table name and slug limit to the shared helper; self is 0 from Create and the
  // page's id from Update.
  return ReleaseSlug(q, "pages", slug, self, now, kPageSlugMax);
}

errs::Error PageRepo::Create(model::Page& page) {
  auto now = nowMillis(now_);
  uint64_t id = 0;
  auto err = q_->InTransaction([&](db::Querier& tx) -> errs::Error {
    // Runs inside the transaction, so an insert that fails also undoes the rename.
    if (auto err = releaseSlug(tx, page.Slug, 0, now)) return err;
    // deleted_at is taken from the page as given, while created_at and updated_at are both set to
    // now.
    auto r = tx.Exec(
        "INSERT INTO pages (slug, title, content_md, content_html, show_in_nav, nav_order, "
        "nav_label, status, is_system, system_key, created_at, updated_at, deleted_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {page.Slug, page.Title, page.ContentMD, page.ContentHTML, page.ShowInNav, page.NavOrder,
         page.NavLabel, page.Status, page.IsSystem, page.SystemKey, now, now, page.DeletedAt});
    if (!r) return r.error();
    id = r->last_insert_id;
    return {};
  });
  if (err) return err;
  // The caller's page changes only after the transaction returns no error, so a failed Create
  // leaves it as it was.
  page.ID = id;
  page.CreatedAt = now;
  page.UpdatedAt = now;
  return {};
}

errs::Error PageRepo::Update(model::Page& page) {
  auto now = nowMillis(now_);
  auto err = q_->InTransaction([&](db::Querier& tx) -> errs::Error {
    // The slug release and the update run in one transaction, so both take effect or neither does.
    if (auto err = releaseSlug(tx, page.Slug, page.ID, now)) return err;
    // rows_affected is not checked, so an unknown id gives no error; the SET list never touches
    // deleted_at, so a deleted page stays deleted.
    return execErr(tx.Exec(
        "UPDATE pages SET slug = ?, title = ?, content_md = ?, content_html = ?, show_in_nav = ?, "
        "nav_order = ?, nav_label = ?, status = ?, is_system = ?, system_key = ?, updated_at = ? "
        "WHERE id = ?",
        {page.Slug, page.Title, page.ContentMD, page.ContentHTML, page.ShowInNav, page.NavOrder,
         page.NavLabel, page.Status, page.IsSystem, page.SystemKey, now, page.ID}));
  });
  if (err) return err;
  // Only updated_at is copied back; created_at in the struct keeps whatever value the caller had.
  page.UpdatedAt = now;
  return {};
}

}  // namespace fablor::repo
