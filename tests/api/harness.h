#pragma once
// The whole application in-process: database (SQLite or MariaDB), the
// component graph, the router with every middleware, and the HTTP server on
// a loopback port. Requests go over real sockets.
#include <memory>
#include <string>

#include "app/components.h"
#include "db/schema.h"
#include "db/seed.h"
#include "http/routes.h"
#include "http/server.h"
#include "jwt/jwtutil.h"
#include "process/proc.h"
#include "support/scratch_db.h"

namespace fablor::apitest {

inline const std::string kSecret = "api-test-secret-api-test-secret-0123";

class AppTest : public testsupport::EngineTest {
 protected:
  void SetUp() override {
    testsupport::EngineTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_FALSE(db::AutoMigrate(DB()));
    ASSERT_FALSE(db::Seed(DB(), "admin", "admin-pass-1"));
    cfg_.Server.Mode = "release";
    cfg_.Server.AllowedOrigins = {"https://allowed.example/"};
    cfg_.Upload.Dir = (dir_.path / "uploads").string();
    Configure(cfg_);
    jwt_ = jwtutil::NewManager(kSecret, 120, 168);
    components_ = app::BuildComponents(cfg_, Shared(), "http://localhost:8000");
    http::RouterDeps deps;
    deps.cfg = cfg_;
    deps.jwt = jwt_.get();
    deps.uploadDir = cfg_.Upload.Dir;
    app::FillHandlers(*components_, deps);
    router_ = http::NewRouter(std::move(deps));
    server_ = std::make_unique<http::Server>(*router_);
    ASSERT_FALSE(server_->ListenLoopback("0"));
    port_ = server_->Port();
    server_->Start();
  }
  void TearDown() override {
    if (server_) server_->Shutdown(std::chrono::seconds(2));
  }
  // Tests adjust the configuration before the app is built.
  virtual void Configure(config::Config&) {}

  proctest::Reply Do(const std::string& method, const std::string& target,
                     const std::string& body = "", const std::string& headers = "") {
    return proctest::request(port_, method, target, body, headers);
  }
  std::string AuthHeader() {
    return "Authorization: Bearer " + *jwt_->GenerateAccess(1) + "\r\n";
  }
  app::Components& C() { return *components_; }

  proctest::TempDir dir_;
  config::Config cfg_;
  std::unique_ptr<jwtutil::Manager> jwt_;
  std::unique_ptr<app::Components> components_;
  std::unique_ptr<http::Router> router_;
  std::unique_ptr<http::Server> server_;
  int port_ = 0;
};

}  // namespace fablor::apitest
