#pragma once
// The pages table: custom and system pages, which are also the entries of
// the navigation. Every read skips soft-deleted rows.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errs.h"
#include "db/db.h"
#include "model/model.h"
#include "repo/content_rows.h"

namespace fablor::repo {

// Sizes of the text columns, in characters.
inline constexpr size_t kPageSlugMax = 120, kPageTitleMax = 200, kPageNavLabelMax = 50,
                        kPageStatusMax = 20;

class PageRepo {
 public:
  explicit PageRepo(db::Querier& q, NowFunc now = timeutil::Clock::now)
      : q_(&q), now_(std::move(now)) {}
  // The same repository running on `q` (a transaction, say).
  PageRepo On(db::Querier& q) const { return PageRepo(q, now_); }

  // Live pages in navigation order (nav_order, then id); only published
  // ones when asked.
  errs::Result<std::vector<model::Page>> List(bool published_only);
  // Published live pages shown in the navigation, in navigation order.
  errs::Result<std::vector<model::Page>> Nav();
  // The published live page with the slug (lowest id), or nullopt.
  errs::Result<std::optional<model::Page>> BySlug(std::string_view slug);
  // The live page with the id, of any status, or nullopt.
  errs::Result<std::optional<model::Page>> Get(uint64_t id);
  // Whether another live page holds the slug; false when the count fails.
  bool SlugExists(std::string_view slug, uint64_t exclude);
  // Marks a custom page deleted; system pages are never touched.
  errs::Error SoftDelete(uint64_t id);
  // Inserts the page as given; fills id, created_at and updated_at. A
  // deleted page still holding the slug gives it up first.
  errs::Error Create(model::Page& page);
  // Rewrites every column but id, created_at and deleted_at; updated_at =
  // now. A deleted page still holding the new slug gives it up first.
  errs::Error Update(model::Page& page);

 private:
  errs::Result<std::vector<model::Page>> list(const std::string& where, const db::Values& args);
  errs::Result<std::optional<model::Page>> one(const std::string& where, const db::Values& args);
  // The slug column's unique index covers deleted rows too: a deleted row
  // holding `slug` is renamed so a live page can take it.
  static errs::Error releaseSlug(db::Querier& q, const std::string& slug, uint64_t self,
                                 timeutil::Time now);

  db::Querier* q_;
  NowFunc now_;
};

// The slug a deleted page is left with once a live page takes its slug:
// "<slug>~deleted-<id>", shortened to fit the column.
std::string RetiredPageSlug(std::string_view slug, uint64_t id);

}  // namespace fablor::repo
