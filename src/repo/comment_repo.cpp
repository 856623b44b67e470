/*
 * Runs the SQL for the comments table and the posts.comment_count counter. Every read selects
 * kColumns and decodes it by position in scan. Bulk operations split id lists into slices of
 * kIdsPerStatement and build a placeholder list for each slice. Writes stamp their times from the
 * injected now_ clock through db::ToMillis. Get with lock set, and LockLive, append
 * q_->ForUpdate() to their SELECT.
 */
#include "repo/comment_repo.h"

#include <algorithm>
#include <string>

namespace fablor::repo {

namespace {

// The order must match the indexes 0 to 16 in scan.
constexpr const char* kColumns =
    "id, post_id, parent_id, root_id, reply_to_name, nickname, email, website, content, status, "
    "is_admin, ip, ip_hash, user_agent, created_at, updated_at, deleted_at";

model::Comment scan(const db::Values& r) {
  model::Comment c;
  c.ID = r[0].Uint();
  c.PostID = r[1].Uint();
  c.ParentID = r[2].OptUint();
  c.RootID = r[3].OptUint();
  c.ReplyToName = r[4].Text();
  c.Nickname = r[5].Text();
  c.Email = r[6].Text();
  c.Website = r[7].Text();
  c.Content = r[8].Text();
  c.Status = r[9].Text();
  c.IsAdmin = r[10].Bool();
  c.IP = r[11].Text();
  c.IPHash = r[12].Text();
  c.UserAgent = r[13].Text();
  c.CreatedAt = r[14].TimeValue();
  c.UpdatedAt = r[15].TimeValue();
  c.DeletedAt = r[16].OptTime();
  return c;
}

// Rows are decoded in result order. Replies stay empty here; nothing in this file nests them.
std::vector<model::Comment> scanAll(const db::Rows& rows) {
  std::vector<model::Comment> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back(scan(r));
  return out;
}

// "?, ?, ?" for n values.
std::string placeholders(size_t n) {
  std::string s;
  // For n = 3 this gives "?, ?, ?". The callers' loops skip empty id lists, so it is never called
  // with 0.
  for (size_t i = 0; i < n; ++i) s += i ? ", ?" : "?";
  return s;
}

// Long id lists go in slices, below every engine's limit on bound values.
constexpr size_t kIdsPerStatement = 500;

}  // namespace

// A flat list of approved, undeleted comments, oldest first. Ties on created_at are broken by id,
// so the order is stable.
errs::Result<std::vector<model::Comment>> CommentRepo::TreeByPost(uint64_t post_id) {
  auto rows = q_->Query(std::string("SELECT ") + kColumns +
                            " FROM comments WHERE post_id = ? AND status = ? AND deleted_at IS "
                            "NULL ORDER BY created_at ASC, id ASC",
                        {post_id, "approved"});
  if (!rows) return rows.error();
  return scanAll(*rows);
}

// An empty status or a post_id of 0 means no filter on that column. The count runs with the same
// WHERE and args before limit and offset are appended, so total covers every page.
errs::Result<CommentPage> CommentRepo::AdminList(std::string_view status, uint64_t post_id,
                                                 int64_t offset, int64_t limit) {
  std::string where = " WHERE deleted_at IS NULL";
  db::Values args;
  if (!status.empty()) {
    where += " AND status = ?";
    args.emplace_back(status);
  }
  if (post_id) {
    where += " AND post_id = ?";
    args.emplace_back(post_id);
  }
  CommentPage page;
  auto total = q_->QueryInt("SELECT COUNT(*) FROM comments" + where, args);
  if (!total) return total.error();
  page.total = *total;
  // Appended in this order to match "LIMIT ? OFFSET ?".
  args.emplace_back(limit);
  args.emplace_back(offset);
  auto rows = q_->Query(std::string("SELECT ") + kColumns + " FROM comments" + where +
                            " ORDER BY created_at DESC, id DESC LIMIT ? OFFSET ?",
                        args);
  if (!rows) return rows.error();
  page.comments = scanAll(*rows);
  return page;
}

errs::Result<std::optional<model::Comment>> CommentRepo::Get(uint64_t id, bool lock) {
  auto row = q_->QueryRow(std::string("SELECT ") + kColumns + " FROM comments WHERE id = ?" +
                              (lock ? q_->ForUpdate() : ""),
                          {id});
  if (!row) return row.error();
  // Not found is an empty optional, not an error.
  if (!*row) return std::optional<model::Comment>();
  return std::optional<model::Comment>(scan(**row));
}

// Duplicates are removed and the ids sorted before locking. For example, 1200 distinct ids run as
// slices of 500, 500 and 200, and the results are joined. Ids that are missing or soft-deleted are
// simply absent, so callers compare counts.
errs::Result<std::vector<model::Comment>> CommentRepo::LockLive(const std::vector<uint64_t>& ids) {
  std::vector<uint64_t> sorted = ids;
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  std::vector<model::Comment> out;
  for (size_t i = 0; i < sorted.size(); i += kIdsPerStatement) {
    size_t n = std::min(kIdsPerStatement, sorted.size() - i);
    db::Values args(sorted.begin() + i, sorted.begin() + i + n);
    // In id order, so that two moderators locking overlapping sets queue
    // instead of deadlocking.
    auto rows =
        q_->Query(std::string("SELECT ") + kColumns + " FROM comments WHERE id IN (" +
                      placeholders(n) + ") AND deleted_at IS NULL ORDER BY id" + q_->ForUpdate(),
                  args);
    if (!rows) return rows.error();
    for (const auto& r : *rows) out.push_back(scan(r));
  }
  return out;
}

// The id and both timestamps are written back only after the insert succeeds. DeletedAt is not
// inserted.
errs::Error CommentRepo::Create(model::Comment& c) {
  auto now = db::ToMillis(now_());
  auto r = q_->Exec(
      "INSERT INTO comments (post_id, parent_id, root_id, reply_to_name, nickname, email, website, "
      "content, status, is_admin, ip, ip_hash, user_agent, created_at, updated_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {c.PostID, c.ParentID, c.RootID, c.ReplyToName, c.Nickname, c.Email, c.Website, c.Content,
       c.Status, c.IsAdmin, c.IP, c.IPHash, c.UserAgent, now, now});
  if (!r) return r.error();
  c.ID = r->last_insert_id;
  c.CreatedAt = now;
  c.UpdatedAt = now;
  return {};
}

// Only root_id and updated_at change.
errs::Error CommentRepo::SetRoot(uint64_t id, uint64_t root_id) {
  auto r = q_->Exec("UPDATE comments SET root_id = ?, updated_at = ? WHERE id = ?",
                    {root_id, db::ToMillis(now_()), id});
  return r ? errs::Error() : r.error();
}

// Unlike LockLive, the ids are neither deduplicated nor sorted. The arguments are status and now,
// then the slice's ids, in placeholder order.
errs::Error CommentRepo::UpdateStatus(const std::vector<uint64_t>& ids, std::string_view status) {
  auto now = db::ToMillis(now_());
  for (size_t i = 0; i < ids.size(); i += kIdsPerStatement) {
    size_t n = std::min(kIdsPerStatement, ids.size() - i);
    db::Values args{status, now};
    args.insert(args.end(), ids.begin() + i, ids.begin() + i + n);
    auto r = q_->Exec(
        "UPDATE comments SET status = ?, updated_at = ? WHERE id IN (" + placeholders(n) + ")",
        args);
    if (!r) return r.error();
  }
  return {};
}

// The deleted_at IS NULL test keeps the first deletion time. Deleting twice changes nothing and
// returns no error.
errs::Error CommentRepo::SoftDelete(uint64_t id) {
  auto now = db::ToMillis(now_());
  auto r = q_->Exec(
      "UPDATE comments SET deleted_at = ?, updated_at = ? WHERE id = ? AND deleted_at IS NULL",
      {now, now, id});
  return r ? errs::Error() : r.error();
}

// Example: at count 5 with delta -2, 5 > 2 gives 3. At count 1 with delta -3, 1 > 3 fails, so the
// count becomes 0.
errs::Error CommentRepo::IncrPostCount(uint64_t post_id, int delta) {
  // The column is unsigned on MySQL, where "comment_count - 1" at 0 is an
  // out-of-range error rather than -1; so the floor is applied before the
  // subtraction instead of after it.
  errs::Result<db::ExecResult> r =
      delta >= 0 ? q_->Exec("UPDATE posts SET comment_count = comment_count + ? WHERE id = ?",
                            {delta, post_id})
                 : q_->Exec(
                       "UPDATE posts SET comment_count = CASE WHEN comment_count > ? THEN "
                       "comment_count - ? ELSE 0 END WHERE id = ?",
                       {-delta, -delta, post_id});
  return r ? errs::Error() : r.error();
}

}  // namespace fablor::repo
