/*
 * Manages standalone pages. Every save renders the Markdown body to HTML under a time limit,
 * checks the slug for path safety and uniqueness, and sets the navigation fields. Create takes the
 * slug from the request, or from the title with a fallback based on the local clock, and takes the
 * nav label from the title when none is given. Update and UpdateNav load the page through Get and
 * change what the request sets. A duplicate-key error on write becomes ErrSlugTaken.
 */
#include "service/page_service.h"

#include <chrono>

#include "core/utf8.h"
#include "service/content_clock.h"
#include "service/slug_rules.h"
#include "text/markdown.h"
#include "text/slug.h"

namespace fablor::service {

namespace {

// The longest a page body may take to render before the save is refused.
constexpr std::chrono::milliseconds kRenderLimit{10000};

// Rendered in a worker of its own with a time limit, as post bodies are.
errs::Result<std::string> render(const std::string& md) {
  // A failed or overlong render passes its error on; otherwise only the HTML is kept.
  auto r = text::RenderBounded(md, 0, kRenderLimit);
  if (!r) return r.error();
  return std::move(r->html);
}

// The slug's unique index refused the write: another request took the slug
// between our check and our write.
errs::Error slugConflict(const errs::Error& err) {
  if (db::IsDuplicate(err)) return errs::ErrSlugTaken.WithCause(err);
  return err;
}

}  // namespace

// Counts code points, not bytes. A byte that Decode cannot read (length 0) advances one byte and
// counts as one. Example: "héllo" with n = 2 stops after 3 bytes and gives "hé".
std::string FirstCodePoints(std::string_view s, size_t n) {
  size_t pos = 0, count = 0;
  while (pos < s.size() && count < n) {
    uint32_t cp = 0;
    size_t len = utf8::Decode(s, pos, cp);
    pos += len ? len : 1;
    ++count;
  }
  return std::string(s.substr(0, pos));
}

errs::Result<std::vector<model::Page>> PageService::AdminList() { return pages_.List(false); }

errs::Result<std::vector<model::Page>> PageService::PublicList() { return pages_.List(true); }

errs::Result<std::vector<model::Page>> PageService::Nav() { return pages_.Nav(); }

errs::Result<model::Page> PageService::BySlug(std::string_view slug) {
  auto r = pages_.BySlug(slug);
  // A read error and a missing page both become ErrNotFound.
  if (!r || !*r) return errs::ErrNotFound;
  return std::move(**r);
}

errs::Result<model::Page> PageService::Get(uint64_t id) {
  auto r = pages_.Get(id);
  if (!r || !*r) return errs::ErrNotFound;
  return std::move(**r);
}

errs::Result<model::Page> PageService::Create(const PageReq& req) {
  // Only a slug the request supplies is checked for path safety; a generated one is not.
  if (!req.Slug.empty() && !PathSafeSlug(req.Slug)) return UnsafeSlug();
  std::string slug = !req.Slug.empty()
                         ? req.Slug
                         : text::Make(req.Title, text::FallbackSlugs(localClock(now_)).Page());
  // Checked first for a clear error. A slug taken in between is still caught by slugConflict after
  // Create.
  if (pages_.SlugExists(slug, 0)) return errs::ErrSlugTaken;
  model::Page page;
  page.Slug = std::move(slug);
  page.Title = req.Title;
  page.ContentMD = req.ContentMD;
  auto html = render(req.ContentMD);
  if (!html) return html.error();
  page.ContentHTML = std::move(*html);
  page.NavLabel = !req.NavLabel.empty() ? req.NavLabel
                                        : FirstCodePoints(req.Title, repo::kPageNavLabelMax);
  // Status defaults to "published".
  page.Status = !req.Status.empty() ? req.Status : "published";
  page.ShowInNav = req.ShowInNav;
  page.NavOrder = req.NavOrder;
  if (auto err = pages_.Create(page)) return slugConflict(err);
  return page;
}

errs::Result<model::Page> PageService::Update(uint64_t id, const PageReq& req) {
  auto loaded = Get(id);
  if (!loaded) return loaded.error();
  model::Page page = std::move(*loaded);
  // The slug is checked only when it changes, and an empty one keeps the current slug.
  if (!req.Slug.empty() && req.Slug != page.Slug) {
    if (!PathSafeSlug(req.Slug)) return UnsafeSlug();
    if (pages_.SlugExists(req.Slug, id)) return errs::ErrSlugTaken;
    page.Slug = req.Slug;
  }
  page.Title = req.Title;
  // An empty NavLabel or Status keeps the stored value, while the other fields are always
  // replaced.
  if (!req.NavLabel.empty()) page.NavLabel = req.NavLabel;
  page.ContentMD = req.ContentMD;
  auto html = render(req.ContentMD);
  if (!html) return html.error();
  page.ContentHTML = std::move(*html);
  page.ShowInNav = req.ShowInNav;
  page.NavOrder = req.NavOrder;
  if (!req.Status.empty()) page.Status = req.Status;
  if (auto err = pages_.Update(page)) return slugConflict(err);
  return page;
}

errs::Error PageService::UpdateNav(uint64_t id, const NavItemReq& req) {
  auto loaded = Get(id);
  if (!loaded) return loaded.error();
  model::Page page = std::move(*loaded);
  page.ShowInNav = req.ShowInNav;
  page.NavOrder = req.NavOrder;
  if (!req.NavLabel.empty()) page.NavLabel = req.NavLabel;
  // The whole page is written, so a duplicate-key error is mapped the same way as in Update.
  return slugConflict(pages_.Update(page));
}

errs::Error PageService::Delete(uint64_t id) {
  auto loaded = Get(id);
  if (!loaded) return loaded.error();
  // System pages cannot be deleted.
  if (loaded->IsSystem) return errs::BadRequest("系统页面不可删除，可在导航管理中隐藏");
  return pages_.SoftDelete(id);
}

}  // namespace fablor::service
