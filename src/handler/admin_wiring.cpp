/*
 * Adapts the member functions of AdminContent and FeedHandler into the plain handler functions of
 * the admin and feed handler tables that start-up passes to the route table. Every entry calls its
 * method on the object it was given, so the object is shared by all entries built from it.
 */
#include "handler/admin_wiring.h"

namespace fablor::handler {

namespace {

template <class H>
http::HandlerFunc method(H& h, void (H::*m)(http::Context&)) {
  // `h` is captured by reference, not copied, which is why the handler object must outlive every
  // copy of the returned function.
  return [&h, m](http::Context& c) { (h.*m)(c); };
}

}  // namespace

void FillAdminContent(AdminContent& h, http::AdminHandlers& out) {
  using A = AdminContent;
  out.ListPosts = method(h, &A::ListPosts);
  out.GetPost = method(h, &A::GetPost);
  out.CreatePost = method(h, &A::CreatePost);
  out.UpdatePost = method(h, &A::UpdatePost);
  out.SetPostStatus = method(h, &A::SetPostStatus);
  out.SetPostTop = method(h, &A::SetPostTop);
  out.SetPostTaxonomy = method(h, &A::SetPostTaxonomy);
  out.DeletePost = method(h, &A::DeletePost);
  out.CheckSlug = method(h, &A::CheckSlug);
  out.Categories = method(h, &A::Categories);
  out.CreateCategory = method(h, &A::CreateCategory);
  out.UpdateCategory = method(h, &A::UpdateCategory);
  out.DeleteCategory = method(h, &A::DeleteCategory);
  out.Tags = method(h, &A::Tags);
  out.CreateTag = method(h, &A::CreateTag);
  out.UpdateTag = method(h, &A::UpdateTag);
  out.DeleteTag = method(h, &A::DeleteTag);
  out.Series = method(h, &A::Series);
  out.CreateSeries = method(h, &A::CreateSeries);
  out.UpdateSeries = method(h, &A::UpdateSeries);
  out.DeleteSeries = method(h, &A::DeleteSeries);
}

// Fills only the three feed members; the admin table is filled by FillAdminContent.
void FillFeeds(FeedHandler& h, http::FeedHandlers& out) {
  out.RSS = method(h, &FeedHandler::RSS);
  out.Sitemap = method(h, &FeedHandler::Sitemap);
  out.Robots = method(h, &FeedHandler::Robots);
}

}  // namespace fablor::handler
