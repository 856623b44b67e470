/*
 * Applies the administrator's create and update requests for categories, tags and series to the
 * taxonomy repository, and assembles the public series page. Creation keeps a typed slug verbatim
 * or derives one from the name with a clock-based fallback. Updates start from the record found in
 * the full list and pass a new slug through text::Make. Every create error surfaces as
 * ErrConflict; an update error does so only when the store reports a duplicate.
 */
#include "service/taxonomy_service.h"

#include <algorithm>

#include "service/content_clock.h"
#include "text/slug.h"

namespace fablor::service {

namespace {

// A refused insert is a conflict (a slug another record holds).
errs::Error conflict(const errs::Error& err) { return errs::ErrConflict.WithCause(err); }

// A slug another record holds is a conflict on update too, not a server
// fault; anything else is passed on unchanged.
errs::Error updateFailure(const errs::Error& err) {
  // Only a duplicate-key error becomes ErrConflict here, whereas the create paths wrap every
  // error.
  if (db::IsDuplicate(err)) return conflict(err);
  return err;
}

// The record with the id from the full list (rename works on what the
// administration sees).
template <class T>
errs::Result<T> findByID(const errs::Result<std::vector<T>>& all, uint64_t id) {
  // A failed list read is passed on. The search is linear over every record, and an id not in the
  // list is ErrNotFound.
  if (!all) return all.error();
  auto it = std::find_if(all->begin(), all->end(), [&](const T& v) { return v.ID == id; });
  if (it == all->end()) return errs::ErrNotFound;
  return *it;
}

template <class T>
void rename(T& rec, const std::string& name, const std::string& slug) {
  // Empty strings keep the current name or slug. A new slug goes through text::Make with the
  // current slug as fallback, so an update does not keep it verbatim the way creation does.
  if (!name.empty()) rec.Name = name;
  if (!slug.empty()) rec.Slug = text::Make(slug, rec.Slug);
}

}  // namespace

errs::Result<model::Category> TaxonomyService::CreateCategory(const std::string& name,
                                                              const std::string& slug,
                                                              const std::string& description,
                                                              int64_t sort_order) {
  model::Category c;
  c.Name = name;
  c.Slug =
      !slug.empty() ? slug : text::Make(name, text::FallbackSlugs(localClock(now_)).Category());
  c.Description = description;
  c.SortOrder = sort_order;
  // Any failure of the insert, not only a duplicate slug, is answered as ErrConflict.
  if (auto err = repo_.CreateCategory(c)) return conflict(err);
  return c;
}

errs::Result<model::Category> TaxonomyService::UpdateCategory(uint64_t id, const std::string& name,
                                                              const std::string& slug,
                                                              const std::string& description,
                                                              int64_t sort_order) {
  auto found = findByID(repo_.Categories(), id);
  if (!found) return found.error();
  model::Category c = std::move(*found);
  // Description and sort order are always overwritten, so empty or zero values in the request
  // clear them.
  rename(c, name, slug);
  c.Description = description;
  c.SortOrder = sort_order;
  if (auto err = repo_.UpdateCategory(c)) return updateFailure(err);
  return c;
}

errs::Result<model::Tag> TaxonomyService::CreateTag(const std::string& name,
                                                    const std::string& slug) {
  // A name already in use returns that tag unchanged, whatever slug was asked for.
  if (auto existing = repo_.FindTagByName(name)) return *existing;
  text::FallbackSlugs fallback(localClock(now_));
  model::Tag t;
  t.Name = name;
  t.Slug = !slug.empty() ? slug : text::Make(name, fallback.Tag());
  // A slug that is already held, typed or derived, gets the fallback's suffix appended once.
  // Whether the suffixed slug is free is left to the insert, whose failure becomes ErrConflict.
  if (repo_.FindTagBySlug(t.Slug)) t.Slug += fallback.TakenTagSuffix();
  if (auto err = repo_.CreateTag(t)) return conflict(err);
  return t;
}

errs::Result<model::Tag> TaxonomyService::UpdateTag(uint64_t id, const std::string& name,
                                                    const std::string& slug) {
  auto found = findByID(repo_.Tags(), id);
  if (!found) return found.error();
  model::Tag t = std::move(*found);
  rename(t, name, slug);
  if (auto err = repo_.UpdateTag(t)) return updateFailure(err);
  return t;
}

errs::Result<model::Series> TaxonomyService::CreateSeries(const std::string& name,
                                                          const std::string& slug,
                                                          const std::string& description,
                                                          const std::string& cover_url) {
  model::Series s;
  s.Name = name;
  s.Slug = !slug.empty() ? slug : text::Make(name, text::FallbackSlugs(localClock(now_)).Series());
  s.Description = description;
  s.CoverURL = cover_url;
  if (auto err = repo_.CreateSeries(s)) return conflict(err);
  return s;
}

errs::Result<model::Series> TaxonomyService::UpdateSeries(uint64_t id, const std::string& name,
                                                          const std::string& slug,
                                                          const std::string& description,
                                                          const std::string& cover_url) {
  auto found = findByID(repo_.Series(), id);
  if (!found) return found.error();
  model::Series s = std::move(*found);
  rename(s, name, slug);
  // Description and cover URL are overwritten in the same way as for categories.
  s.Description = description;
  s.CoverURL = cover_url;
  if (auto err = repo_.UpdateSeries(s)) return updateFailure(err);
  return s;
}

errs::Result<SeriesPage> TaxonomyService::SeriesWithPosts(std::string_view slug) {
  auto found = repo_.SeriesBySlug(slug);
  // A store error and an unknown slug both become ErrNotFound; a failure reading the posts is
  // passed on.
  if (!found || !*found) return errs::ErrNotFound;
  SeriesPage page;
  page.series = std::move(**found);
  auto posts = repo_.SeriesPosts(page.series.ID);
  if (!posts) return posts.error();
  page.posts = std::move(*posts);
  return page;
}

}  // namespace fablor::service
