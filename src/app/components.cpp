#include "app/components.h"

#include "handler/admin_wiring.h"


namespace fablor::app {

std::unique_ptr<Components> BuildComponents(const config::Config&,
                                            std::shared_ptr<db::Database> database,
                                            const std::string& base_url) {
  return std::make_unique<Components>(std::move(database), base_url);
}

void FillHandlers(Components& c, http::RouterDeps& deps) {
  auto* sh = &c.setting_handler;
  deps.publicH.Site = [sh](http::Context& ctx) { sh->Site(ctx); };
  deps.adminH.GetSettings = [sh](http::Context& ctx) { sh->GetSettings(ctx); };
  deps.adminH.SaveSettings = [sh](http::Context& ctx) { sh->SaveSettings(ctx); };

  auto* pc = &c.content->public_content;
  auto bind = [pc](void (handler::PublicContent::*fn)(http::Context&)) {
    return [pc, fn](http::Context& ctx) { (pc->*fn)(ctx); };
  };
  deps.publicH.ListPosts = bind(&handler::PublicContent::ListPosts);
  deps.publicH.TopPosts = bind(&handler::PublicContent::TopPosts);
  deps.publicH.PostDetail = bind(&handler::PublicContent::PostDetail);
  deps.publicH.Search = bind(&handler::PublicContent::Search);
  deps.publicH.Categories = bind(&handler::PublicContent::Categories);
  deps.publicH.Tags = bind(&handler::PublicContent::Tags);
  deps.publicH.Series = bind(&handler::PublicContent::Series);
  deps.publicH.SeriesDetail = bind(&handler::PublicContent::SeriesDetail);

  handler::FillAdminContent(c.admin_content, deps.adminH);
  handler::FillFeeds(*c.feed, deps.feedH);
}

}  // namespace fablor::app
