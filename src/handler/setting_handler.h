#pragma once
// HTTP handlers for site settings: the public map (GET /api/v1/site) and the
// administrator's list and batch save (GET/PUT /api/v1/admin/settings; the
// router puts these behind Auth).
#include "http/context.h"
#include "http/routes.h"
#include "service/setting_service.h"

namespace fablor::handler {

class SettingHandler {
 public:
  explicit SettingHandler(service::SettingService& settings) : settings_(settings) {}

  void Register(http::Routes& r);

  // GET /api/v1/site: the public settings as one object.
  void Site(http::Context& c);
  // GET /api/v1/admin/settings: every Setting record.
  void GetSettings(http::Context& c);
  // PUT /api/v1/admin/settings: {"items": [{"key","value","group","is_public"}, ...]}.
  void SaveSettings(http::Context& c);

 private:
  service::SettingService& settings_;
};

}  // namespace fablor::handler
