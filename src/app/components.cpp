#include "app/components.h"


namespace fablor::app {

std::unique_ptr<Components> BuildComponents(const config::Config&,
                                            std::shared_ptr<db::Database> database,
                                            const std::string&) {
  return std::make_unique<Components>(std::move(database));
}

void FillHandlers(Components& c, http::RouterDeps& deps) {
  auto* sh = &c.setting_handler;
  deps.publicH.Site = [sh](http::Context& ctx) { sh->Site(ctx); };
  deps.adminH.GetSettings = [sh](http::Context& ctx) { sh->GetSettings(ctx); };
  deps.adminH.SaveSettings = [sh](http::Context& ctx) { sh->SaveSettings(ctx); };
}

}  // namespace fablor::app
