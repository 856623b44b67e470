/*
 * Maps the page routes onto the page service. Public reads return the published list, the nav and
 * one page by slug. Admin routes list, fetch, create, replace, change the navigation fields of,
 * and delete pages by id. Writes bind their JSON through bindPage or the nav binder, which check
 * text lengths against the repository's column limits before any service call. The answer helpers
 * then turn each service result into an error reply, a JSON list, one page or {"ok": true}.
 */
#include "handler/page_handler.h"

#include <boost/json.hpp>

#include "core/strings.h"
#include "handler/bind.h"
#include "http/response.h"

namespace fablor::handler {

void PageHandler::Register(http::Routes& r) {
  // r is captured by reference only for the Add calls made here; each stored handler keeps just
  // this and the member pointer.
  auto add = [&](const char* method, const char* path, http::Group group,
                 void (PageHandler::*m)(http::Context&)) {
    r.Add({.method = method, .path = path, .group = group,
           .handler = [this, m](http::Context& c) { (this->*m)(c); }});
  };
  using P = PageHandler;
  using G = http::Group;
  add("GET", "/api/v1/pages", G::kApi, &P::Pages);
  add("GET", "/api/v1/nav", G::kApi, &P::Nav);
  add("GET", "/api/v1/pages/:slug", G::kApi, &P::PageBySlug);
  add("GET", "/api/v1/admin/pages", G::kAdmin, &P::ListPages);
  add("GET", "/api/v1/admin/pages/:id", G::kAdmin, &P::GetPage);
  add("POST", "/api/v1/admin/pages", G::kAdmin, &P::CreatePage);
  add("PUT", "/api/v1/admin/pages/:id", G::kAdmin, &P::UpdatePage);
  add("PATCH", "/api/v1/admin/pages/:id/nav", G::kAdmin, &P::UpdateNav);
  add("DELETE", "/api/v1/admin/pages/:id", G::kAdmin, &P::DeletePage);
}

namespace json = boost::json;

namespace {

constexpr const char* kTitleMissing = "请填写标题";
constexpr const char* kInvalid = "参数校验失败";
constexpr const char* kBadParam = "参数错误";

// Writes the error alone on failure, otherwise a JSON array with one element per page, in the
// order the service returned.
void answerList(http::Context& c, const errs::Result<std::vector<model::Page>>& list) {
  if (!list) return response::Fail(c, list.error());
  json::array out;
  out.reserve(list->size());
  for (const auto& p : *list) out.push_back(model::ToJSON(p));
  response::OK(c, out);
}

// created selects 201 over 200 for a successful result; a failed result gets the error reply
// either way.
void answerPage(http::Context& c, const errs::Result<model::Page>& r, bool created = false) {
  if (!r) return response::Fail(c, r.error());
  if (created) return response::Created(c, model::ToJSON(*r));
  response::OK(c, model::ToJSON(*r));
}

// An empty error means success, answered with {"ok": true}.
void answerOK(http::Context& c, const errs::Error& err) {
  if (err) return response::Fail(c, err);
  response::OK(c, json::object{{"ok", true}});
}

// The page body, or the message to refuse it with: a missing, empty or too
// long title or an unreadable body is "请填写标题"; other text too long for
// its column is "参数校验失败".
std::optional<service::PageReq> bindPage(const http::Context& c, const char*& why) {
  // Validation runs in two passes so that a bad title keeps its own message even when other fields
  // are also too long: a body with no title and an oversize slug gets kTitleMissing, not kInvalid.
  Binder b(c);
  service::PageReq r;
  auto title = b.String("title");
  auto slug = b.String("slug");
  auto label = b.String("nav_label");
  auto md = b.String("content_md");
  auto show = b.Bool("show_in_nav");
  auto order = b.Int("nav_order");
  auto status = b.String("status");
  b.Required(title);
  b.MaxLen(title, repo::kPageTitleMax);
  if (!b.valid()) {
    why = kTitleMissing;
    return std::nullopt;
  }
  // content_md, show_in_nav and nav_order get no length check here.
  b.MaxLen(slug, repo::kPageSlugMax);
  b.MaxLen(label, repo::kPageNavLabelMax);
  b.MaxLen(status, repo::kPageStatusMax);
  if (!b.valid()) {
    why = kInvalid;
    return std::nullopt;
  }
  r.Title = *title;
  // Fields left out of the body reach the service as empty strings, false or 0, the same as if
  // they had been sent that way.
  r.Slug = slug.value_or("");
  r.NavLabel = label.value_or("");
  r.ContentMD = md.value_or("");
  r.ShowInNav = show.value_or(false);
  r.NavOrder = order.value_or(0);
  r.Status = status.value_or("");
  return r;
}

}  // namespace

void PageHandler::Pages(http::Context& c) { answerList(c, pages_.PublicList()); }

void PageHandler::Nav(http::Context& c) { answerList(c, pages_.Nav()); }

void PageHandler::PageBySlug(http::Context& c) {
  answerPage(c, pages_.BySlug(strings::ValidUTF8(c.Param("slug"))));
}

void PageHandler::ListPages(http::Context& c) { answerList(c, pages_.AdminList()); }

void PageHandler::GetPage(http::Context& c) { answerPage(c, pages_.Get(idParam(c))); }

void PageHandler::CreatePage(http::Context& c) {
  // why is set only when bindPage returns nothing, so it is read only on that branch.
  const char* why = nullptr;
  auto req = bindPage(c, why);
  if (!req) return response::Fail(c, errs::BadRequest(why));
  answerPage(c, pages_.Create(*req), true);
}

void PageHandler::UpdatePage(http::Context& c) {
  const char* why = nullptr;
  auto req = bindPage(c, why);
  if (!req) return response::Fail(c, errs::BadRequest(why));
  answerPage(c, pages_.Update(idParam(c), *req));
}

void PageHandler::UpdateNav(http::Context& c) {
  Binder b(c);
  service::NavItemReq req;
  req.ShowInNav = b.Bool("show_in_nav").value_or(false);
  req.NavOrder = b.Int("nav_order").value_or(0);
  auto label = b.String("nav_label");
  // Only the label has a length limit; show_in_nav and nav_order become false and 0 when left out.
  b.MaxLen(label, repo::kPageNavLabelMax);
  if (!b.valid()) return response::Fail(c, errs::BadRequest(kBadParam));
  req.NavLabel = label.value_or("");
  answerOK(c, pages_.UpdateNav(idParam(c), req));
}

void PageHandler::DeletePage(http::Context& c) { answerOK(c, pages_.Delete(idParam(c))); }

}  // namespace fablor::handler
