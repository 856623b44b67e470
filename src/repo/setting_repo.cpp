/*
 * Reads the settings rows and writes one row per key by looking the key up first, then updating
 * the row or inserting a new one. An insert that collides with a row another writer created
 * meanwhile falls back to the update. Every call goes through the Querier the repository was built
 * on.
 */
#include "repo/setting_repo.h"

namespace fablor::repo {

errs::Result<std::vector<model::Setting>> SettingRepo::All(bool public_only) {
  std::string sql =
      "SELECT setting_key, setting_value, group_name, is_public, updated_at FROM settings";
  if (public_only) sql += " WHERE is_public = 1";
  auto rows = q_->Query(sql);
  if (!rows) return rows.error();
  std::vector<model::Setting> out;
  out.reserve(rows->size());
  for (const auto& r : *rows)
    out.push_back({r[0].Text(), r[1].Text(), r[2].Text(), r[3].Bool(), r[4].TimeValue()});
  return out;
}

errs::Error SettingRepo::Upsert(const std::string& key, const std::string& value,
                                const std::optional<std::string>& group,
                                std::optional<bool> is_public) {
  auto now = db::ToMillis(timeutil::Clock::now());
  // The update keeps the stored group and flag through COALESCE when the caller passed none, and
  // only the value and updated_at always change.
  auto update = [&]() -> errs::Error {
    auto r = q_->Exec(
        "UPDATE settings SET setting_value = ?, group_name = COALESCE(?, group_name), "
        "is_public = COALESCE(?, is_public), updated_at = ? WHERE setting_key = ?",
        {value, group, is_public, now, key});
    return r ? errs::Error() : r.error();
  };
  auto found =
      q_->QueryRow("SELECT setting_key FROM settings WHERE setting_key = ? LIMIT 1", {key});
  if (!found) return found.error();
  // The inner optional is the row: empty means the key does not exist yet, so the insert path
  // runs.
  if (*found) return update();
  auto r = q_->Exec(
      "INSERT INTO settings (setting_key, setting_value, group_name, is_public, updated_at) "
      "VALUES (?, ?, ?, ?, ?)",
      {key, value, group.value_or(""), is_public.value_or(false), now});
  // Another writer may have created the key in between: then it is an update.
  if (!r && db::IsDuplicate(r.error())) return update();
  return r ? errs::Error() : r.error();
}

}  // namespace fablor::repo
