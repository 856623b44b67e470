/*
 * Keeps guestbook entries. Create inserts a row with a clock-stamped created_at; List returns one
 * page of live rows with their total; UpdateStatus and SoftDelete change a row in place. Every
 * read here leaves out rows whose deleted_at is set, and deleting only stamps that column.
 */
#include "repo/guestbook_repo.h"

#include <string>

namespace fablor::repo {

errs::Error GuestbookRepo::Create(model::GuestbookEntry& e) {
  auto now = db::ToMillis(now_());
  auto r = q_->Exec(
      "INSERT INTO guestbook_entries (nickname, website, content, status, is_admin, ip_hash, "
      "created_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
      {e.Nickname, e.Website, e.Content, e.Status, e.IsAdmin, e.IPHash, now});
  if (!r) return r.error();
  e.ID = r->last_insert_id;
  e.CreatedAt = now;
  return {};
}

errs::Result<GuestbookPage> GuestbookRepo::List(bool approved_only, int64_t offset, int64_t limit) {
  // The live-row filter is always present, so the approved condition is joined to it with AND.
  std::string where = " WHERE deleted_at IS NULL";
  db::Values args;
  if (approved_only) {
    where += " AND status = ?";
    args.emplace_back("approved");
  }
  GuestbookPage page;
  auto total = q_->QueryInt("SELECT COUNT(*) FROM guestbook_entries" + where, args);
  if (!total) return total.error();
  page.total = *total;
  // limit and offset follow any status argument, in the order of LIMIT ? OFFSET ?.
  args.emplace_back(limit);
  args.emplace_back(offset);
  auto rows = q_->Query(
      "SELECT id, nickname, website, content, status, is_admin, ip_hash, created_at, deleted_at "
      "FROM guestbook_entries" +
          where + " ORDER BY created_at DESC, id DESC LIMIT ? OFFSET ?",
      args);
  if (!rows) return rows.error();
  page.entries.reserve(rows->size());
  for (const auto& r : *rows) {
    model::GuestbookEntry e;
    e.ID = r[0].Uint();
    e.Nickname = r[1].Text();
    e.Website = r[2].Text();
    e.Content = r[3].Text();
    e.Status = r[4].Text();
    e.IsAdmin = r[5].Bool();
    e.IPHash = r[6].Text();
    e.CreatedAt = r[7].TimeValue();
    // Given the WHERE clause, every row read here has a NULL deleted_at.
    e.DeletedAt = r[8].OptTime();
    page.entries.push_back(std::move(e));
  }
  return page;
}

errs::Error GuestbookRepo::UpdateStatus(uint64_t id, std::string_view status) {
  // Status is written even for a soft-deleted entry, and no timestamp changes.
  auto r = q_->Exec("UPDATE guestbook_entries SET status = ? WHERE id = ?", {status, id});
  return r ? errs::Error() : r.error();
}

errs::Error GuestbookRepo::SoftDelete(uint64_t id) {
  auto r =
      q_->Exec("UPDATE guestbook_entries SET deleted_at = ? WHERE id = ? AND deleted_at IS NULL",
               {db::ToMillis(now_()), id});
  return r ? errs::Error() : r.error();
}

}  // namespace fablor::repo
