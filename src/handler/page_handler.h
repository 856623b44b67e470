#pragma once
// Custom pages and the navigation: the public lists and page, and the
// administration of pages under /api/v1/admin (behind Auth).
//
// Text is held to the size of the column it is stored in, so that input the
// database would refuse is answered as a client error on either engine.
#include "http/context.h"
#include "http/routes.h"
#include "service/page_service.h"

namespace fablor::handler {

class PageHandler {
 public:
  explicit PageHandler(service::PageService& pages) : pages_(pages) {}
  void Register(http::Routes& r);

  // GET /pages: published pages in navigation order.
  void Pages(http::Context& c);
  // GET /nav: published pages shown in the navigation.
  void Nav(http::Context& c);
  // GET /pages/:slug: one published page.
  void PageBySlug(http::Context& c);

  // GET /admin/pages: every live page of any status.
  void ListPages(http::Context& c);
  // GET /admin/pages/:id
  void GetPage(http::Context& c);
  // POST /admin/pages (201)
  void CreatePage(http::Context& c);
  // PUT /admin/pages/:id
  void UpdatePage(http::Context& c);
  // PATCH /admin/pages/:id/nav {"show_in_nav", "nav_order", "nav_label"}
  void UpdateNav(http::Context& c);
  // DELETE /admin/pages/:id; system pages are refused.
  void DeletePage(http::Context& c);

 private:
  service::PageService& pages_;
};

}  // namespace fablor::handler
