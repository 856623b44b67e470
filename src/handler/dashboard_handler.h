#pragma once
// GET /api/v1/admin/dashboard: the overview counts.
#include <boost/json/value.hpp>

#include "http/context.h"
#include "http/routes.h"
#include "service/dashboard_service.h"

namespace fablor::handler {

class DashboardHandler {
 public:
  explicit DashboardHandler(service::DashboardService& dashboard) : dashboard_(dashboard) {}
  void Register(http::Routes& r);

  // Never an error: a count that cannot be read is 0.
  void Dashboard(http::Context& c);

 private:
  service::DashboardService& dashboard_;
};

boost::json::value ToJSON(const repo::DashboardStats& s);

}  // namespace fablor::handler
