#pragma once
// Creating, renaming and deleting categories, tags and series, and the public
// series page. Slugs typed by the administrator are kept verbatim on creation;
// empty ones come from the name, with time-stamped fall-backs.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/errs.h"
#include "model/model.h"
#include "repo/taxonomy_repo.h"

namespace fablor::service {

struct SeriesPage {
  model::Series series;
  std::vector<model::Post> posts;
};

class TaxonomyService {
 public:
  explicit TaxonomyService(repo::TaxonomyRepo& repo, repo::NowFunc now = timeutil::Clock::now)
      : repo_(repo), now_(std::move(now)) {}

  errs::Result<std::vector<model::Category>> Categories() { return repo_.Categories(); }
  errs::Result<std::vector<model::Tag>> Tags() { return repo_.Tags(); }
  errs::Result<std::vector<model::Series>> Series() { return repo_.Series(); }

  errs::Result<model::Category> CreateCategory(const std::string& name, const std::string& slug,
                                               const std::string& description, int64_t sort_order);
  errs::Result<model::Category> UpdateCategory(uint64_t id, const std::string& name,
                                               const std::string& slug,
                                               const std::string& description, int64_t sort_order);
  errs::Error DeleteCategory(uint64_t id) { return repo_.DeleteCategory(id); }

  // An existing tag of the same name is returned as it is.
  errs::Result<model::Tag> CreateTag(const std::string& name, const std::string& slug);
  errs::Result<model::Tag> UpdateTag(uint64_t id, const std::string& name, const std::string& slug);
  errs::Error DeleteTag(uint64_t id) { return repo_.DeleteTag(id); }

  errs::Result<model::Series> CreateSeries(const std::string& name, const std::string& slug,
                                           const std::string& description,
                                           const std::string& cover_url);
  errs::Result<model::Series> UpdateSeries(uint64_t id, const std::string& name,
                                           const std::string& slug, const std::string& description,
                                           const std::string& cover_url);
  errs::Error DeleteSeries(uint64_t id) { return repo_.DeleteSeries(id); }

  // The series and its published posts; an unknown slug is not found.
  errs::Result<SeriesPage> SeriesWithPosts(std::string_view slug);

 private:
  repo::TaxonomyRepo& repo_;
  repo::NowFunc now_;
};

}  // namespace fablor::service
