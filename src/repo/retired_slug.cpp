/*
 * Frees a slug held by soft-deleted rows by renaming each to a suffixed slug that fits the column.
 * RetireSlug keeps as many leading characters as the suffix leaves room for.
 */
#include "repo/retired_slug.h"

#include "core/utf8.h"

namespace fablor::repo {

std::string RetireSlug(std::string_view slug, uint64_t id, size_t max_chars) {
  std::string suffix = "~deleted-" + std::to_string(id);
  // E.g. max 160 and id 42: the suffix has 11 characters, so 149 characters (not bytes) are kept;
  // a suffix that fills max_chars keeps none.
  size_t room = max_chars > suffix.size() ? max_chars - suffix.size() : 0;
  size_t pos = 0, count = 0;
  while (pos < slug.size() && count < room) {
    uint32_t cp = 0;
    size_t len = utf8::Decode(slug, pos, cp);
    // A zero length from Decode still advances one byte, so the loop always ends.
    pos += len ? len : 1;
    ++count;
  }
  return std::string(slug.substr(0, pos)) + suffix;
}

errs::Error ReleaseSlug(db::Querier& q, std::string_view table, const std::string& slug,
                        uint64_t self, timeutil::Time now, size_t max_chars) {
  const std::string t(table);
  auto holders =
      q.Query("SELECT id FROM " + t + " WHERE slug = ? AND deleted_at IS NOT NULL AND id <> ?",
              {slug, self});
  if (!holders) return holders.error();
  for (const auto& r : *holders) {
    uint64_t id = r[0].Uint();
    auto done = q.Exec("UPDATE " + t + " SET slug = ?, updated_at = ? WHERE id = ?",
                       {RetireSlug(slug, id, max_chars), now, id});
    if (!done) return done.error();
  }
  return {};
}

}  // namespace fablor::repo
