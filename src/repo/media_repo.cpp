/*
 * Stores one row per uploaded file. Create inserts a row stamped with the truncated clock; List
 * returns one page plus the count of all rows; Get fetches one row by id; Delete removes it. Every
 * read shares kColumns and scanMedia, which map columns by position.
 */
#include "repo/media_repo.h"

namespace fablor::repo {

namespace {

// Must keep the order that scanMedia indexes: id at 0 through created_at at 11.
constexpr std::string_view kColumns =
    "id, filename, original_name, path, url, mime, ext, size, width, height, uploader_id, "
    "created_at";

model::Media scanMedia(const db::Values& r) {
  model::Media m;
  m.ID = r[0].Uint();
  m.Filename = r[1].Text();
  m.OriginalName = r[2].Text();
  m.Path = r[3].Text();
  m.URL = r[4].Text();
  m.Mime = r[5].Text();
  m.Ext = r[6].Text();
  m.Size = r[7].Int();
  m.Width = r[8].Int();
  m.Height = r[9].Int();
  m.UploaderID = r[10].Uint();
  m.CreatedAt = r[11].TimeValue();
  return m;
}

}  // namespace

errs::Error MediaRepo::Create(model::Media& m) {
  // nowMillis truncates to what the database keeps, so the CreatedAt copied back equals the stored
  // value.
  auto now = nowMillis(now_);
  auto r = q_->Exec(
      "INSERT INTO media (filename, original_name, path, url, mime, ext, size, width, height, "
      "uploader_id, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {m.Filename, m.OriginalName, m.Path, m.URL, m.Mime, m.Ext, m.Size, m.Width, m.Height,
       m.UploaderID, now});
  if (!r) return r.error();
  m.ID = r->last_insert_id;
  m.CreatedAt = now;
  return {};
}

errs::Result<MediaPage> MediaRepo::List(int64_t offset, int64_t limit) {
  MediaPage out;
  // The total counts every row and is read before the page, so it does not depend on offset or
  // limit.
  auto total = q_->QueryInt("SELECT COUNT(*) FROM media");
  if (!total) return total.error();
  out.total = *total;
  // Uploads within the same millisecond keep their upload order.
  auto rows = q_->Query("SELECT " + std::string(kColumns) +
                            " FROM media ORDER BY created_at DESC, id DESC LIMIT ? OFFSET ?",
                        {limit, offset});
  if (!rows) return rows.error();
  out.items.reserve(rows->size());
  for (const auto& r : *rows) out.items.push_back(scanMedia(r));
  return out;
}

errs::Result<std::optional<model::Media>> MediaRepo::Get(uint64_t id) {
  auto row = q_->QueryRow("SELECT " + std::string(kColumns) + " FROM media WHERE id = ?", {id});
  if (!row) return row.error();
  if (!*row) return std::optional<model::Media>();
  return std::optional<model::Media>(scanMedia(**row));
}

errs::Error MediaRepo::Delete(uint64_t id) {
  // rows_affected is not checked, so an id with no row returns no error.
  auto r = q_->Exec("DELETE FROM media WHERE id = ?", {id});
  return r ? errs::Error() : r.error();
}

}  // namespace fablor::repo
