#pragma once
// Custom pages and the navigation built from them. System pages (seeded, one
// per built-in view) can be edited and hidden but never deleted.
#include <cstdint>
#include <string>
#include <vector>

#include "core/errs.h"
#include "model/model.h"
#include "repo/page_repo.h"

namespace fablor::service {

// Create and update request.
struct PageReq {
  std::string Title;
  std::string Slug;
  std::string NavLabel;
  std::string ContentMD;
  bool ShowInNav = false;
  int64_t NavOrder = 0;
  std::string Status;
};

// Navigation change of one page.
struct NavItemReq {
  bool ShowInNav = false;
  int64_t NavOrder = 0;
  std::string NavLabel;
};

class PageService {
 public:
  explicit PageService(repo::PageRepo& pages, repo::NowFunc now = timeutil::Clock::now)
      : pages_(pages), now_(std::move(now)) {}

  errs::Result<std::vector<model::Page>> AdminList();
  errs::Result<std::vector<model::Page>> PublicList();
  errs::Result<std::vector<model::Page>> Nav();
  // The published page; ErrNotFound otherwise.
  errs::Result<model::Page> BySlug(std::string_view slug);
  // The live page of any status; ErrNotFound otherwise.
  errs::Result<model::Page> Get(uint64_t id);
  // Slug: the given one, else made from the title. A label derived from a
  // long title is cut to fit its column.
  errs::Result<model::Page> Create(const PageReq& req);
  errs::Result<model::Page> Update(uint64_t id, const PageReq& req);
  errs::Error UpdateNav(uint64_t id, const NavItemReq& req);
  // Soft deletion; a system page is refused with 400.
  errs::Error Delete(uint64_t id);

 private:
  repo::PageRepo& pages_;
  repo::NowFunc now_;
};

// The first `n` code points of the text.
std::string FirstCodePoints(std::string_view s, size_t n);

}  // namespace fablor::service
