#pragma once
// Slugs of soft-deleted rows. A slug column's unique index covers deleted rows
// too, so a live row that takes a deleted row's slug first renames the
// deleted one to "<slug>~deleted-<id>", shortened to fit the column.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/errs.h"
#include "core/timeutil.h"
#include "db/db.h"

namespace fablor::repo {

// "<slug>~deleted-<id>" in at most `max_chars` code points (whole ones).
std::string RetireSlug(std::string_view slug, uint64_t id, size_t max_chars);

// Renames every soft-deleted row of `table` (other than `self`) that holds
// `slug`; run it in the transaction that then writes the live row.
errs::Error ReleaseSlug(db::Querier& q, std::string_view table, const std::string& slug,
                        uint64_t self, timeutil::Time now, size_t max_chars);

}  // namespace fablor::repo
