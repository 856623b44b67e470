/*
 * Stores friend links and the applications for them; each class reads rows through its own column
 * list and a scanner that maps columns by position. Writes stamp times from the injected clock,
 * truncated by db::ToMillis. Create copies the new id and those stamps back into the caller's
 * struct. Update, Delete and SetStatus return through done, which keeps only the outcome of the
 * statement.
 */
#include "repo/friend_repo.h"

#include <string>

namespace fablor::repo {

namespace {

// The scanners read by index, so each list must keep the same order as scanLink or scanApp,
// position for position.
constexpr const char* kLinkColumns = "id, name, url, avatar, description, sort_order, created_at";
constexpr const char* kAppColumns =
    "id, name, url, avatar, description, status, ip_hash, created_at, updated_at";

model::FriendLink scanLink(const db::Values& r) {
  model::FriendLink l;
  l.ID = r[0].Uint();
  l.Name = r[1].Text();
  l.URL = r[2].Text();
  l.Avatar = r[3].Text();
  l.Description = r[4].Text();
  l.SortOrder = r[5].Int();
  l.CreatedAt = r[6].TimeValue();
  return l;
}

model::FriendApplication scanApp(const db::Values& r) {
  model::FriendApplication a;
  a.ID = r[0].Uint();
  a.Name = r[1].Text();
  a.URL = r[2].Text();
  a.Avatar = r[3].Text();
  a.Description = r[4].Text();
  a.Status = r[5].Text();
  a.IPHash = r[6].Text();
  a.CreatedAt = r[7].TimeValue();
  a.UpdatedAt = r[8].TimeValue();
  return a;
}

// Keeps only failure: rows_affected is dropped, so a statement that matched no row still returns
// an empty Error.
errs::Error done(const errs::Result<db::ExecResult>& r) { return r ? errs::Error() : r.error(); }

}  // namespace

errs::Result<std::vector<model::FriendLink>> FriendRepo::List() {
  auto rows = q_->Query(std::string("SELECT ") + kLinkColumns +
                        " FROM friend_links ORDER BY sort_order ASC, id ASC");
  if (!rows) return rows.error();
  std::vector<model::FriendLink> out;
  out.reserve(rows->size());
  for (const auto& r : *rows) out.push_back(scanLink(r));
  return out;
}

errs::Result<std::optional<model::FriendLink>> FriendRepo::Get(uint64_t id) {
  auto row =
      q_->QueryRow(std::string("SELECT ") + kLinkColumns + " FROM friend_links WHERE id = ?", {id});
  if (!row) return row.error();
  if (!*row) return std::optional<model::FriendLink>();
  return std::optional<model::FriendLink>(scanLink(**row));
}

errs::Error FriendRepo::Create(model::FriendLink& l) {
  // One stamp is taken and truncated once, then both written and copied back, so the struct equals
  // the stored row.
  auto now = db::ToMillis(now_());
  auto r = q_->Exec(
      "INSERT INTO friend_links (name, url, avatar, description, sort_order, created_at) "
      "VALUES (?, ?, ?, ?, ?, ?)",
      {l.Name, l.URL, l.Avatar, l.Description, l.SortOrder, now});
  if (!r) return r.error();
  // The id comes from this insert's own result, so it names the row just written.
  l.ID = r->last_insert_id;
  l.CreatedAt = now;
  return {};
}

errs::Error FriendRepo::Update(const model::FriendLink& l) {
  return done(q_->Exec(
      "UPDATE friend_links SET name = ?, url = ?, avatar = ?, description = ?, sort_order = ? "
      "WHERE id = ?",
      {l.Name, l.URL, l.Avatar, l.Description, l.SortOrder, l.ID}));
}

errs::Error FriendRepo::Delete(uint64_t id) {
  return done(q_->Exec("DELETE FROM friend_links WHERE id = ?", {id}));
}

errs::Error FriendAppRepo::Create(model::FriendApplication& a) {
  // created_at and updated_at share the same stamp, so a new application starts with both equal.
  auto now = db::ToMillis(now_());
  auto r = q_->Exec(
      "INSERT INTO friend_applications (name, url, avatar, description, status, ip_hash, "
      "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
      {a.Name, a.URL, a.Avatar, a.Description, a.Status, a.IPHash, now, now});
  if (!r) return r.error();
  a.ID = r->last_insert_id;
  a.CreatedAt = now;
  a.UpdatedAt = now;
  return {};
}

errs::Result<FriendAppPage> FriendAppRepo::List(std::string_view status, int64_t offset,
                                                int64_t limit) {
  // An empty status adds no WHERE, so the count and the page cover every application; both
  // statements share the same where and leading args.
  std::string where;
  db::Values args;
  if (!status.empty()) {
    where = " WHERE status = ?";
    args.emplace_back(status);
  }
  FriendAppPage page;
  auto total = q_->QueryInt("SELECT COUNT(*) FROM friend_applications" + where, args);
  if (!total) return total.error();
  page.total = *total;
  // limit and offset go after any status so they line up with LIMIT ? OFFSET ?; for example,
  // status "pending", limit 20, offset 40 binds ("pending", 20, 40).
  args.emplace_back(limit);
  args.emplace_back(offset);
  // id DESC orders applications created in the same millisecond, so the order from page to page
  // stays fixed.
  auto rows = q_->Query(std::string("SELECT ") + kAppColumns + " FROM friend_applications" + where +
                            " ORDER BY created_at DESC, id DESC LIMIT ? OFFSET ?",
                        args);
  if (!rows) return rows.error();
  page.apps.reserve(rows->size());
  for (const auto& r : *rows) page.apps.push_back(scanApp(r));
  return page;
}

errs::Result<std::optional<model::FriendApplication>> FriendAppRepo::Get(uint64_t id) {
  auto row = q_->QueryRow(
      std::string("SELECT ") + kAppColumns + " FROM friend_applications WHERE id = ?", {id});
  if (!row) return row.error();
  if (!*row) return std::optional<model::FriendApplication>();
  return std::optional<model::FriendApplication>(scanApp(**row));
}

errs::Error FriendAppRepo::SetStatus(uint64_t id, std::string_view status) {
  // updated_at is rewritten even when the new status equals the old one.
  return done(q_->Exec("UPDATE friend_applications SET status = ?, updated_at = ? WHERE id = ?",
                       {status, db::ToMillis(now_()), id}));
}

errs::Error FriendAppRepo::Delete(uint64_t id) {
  return done(q_->Exec("DELETE FROM friend_applications WHERE id = ?", {id}));
}

}  // namespace fablor::repo
