#pragma once
// The whole application in-process: database (SQLite or MariaDB), the
// component graph, the router with every middleware, and the HTTP server on
// a loopback port. Requests go over real sockets.
#include <memory>
#include <string>

#include "app/app.h"
#include "http/server.h"
#include "process/proc.h"
#include "support/scratch_db.h"

namespace fablor::apitest {

inline const std::string kSecret = "api-test-secret-api-test-secret-0123";

class AppTest : public testsupport::EngineTest {
 protected:
  void SetUp() override {
    testsupport::EngineTest::SetUp();
    if (IsSkipped()) return;
    cfg_.Server.Mode = "release";
    cfg_.Server.AllowedOrigins = {"https://allowed.example/"};
    cfg_.Upload.Dir = (dir_.path / "uploads").string();
    cfg_.JWT.Secret = kSecret;
    Configure(cfg_);
    // The production assembly, on the scratch database.
    app::BuildOptions opt;
    opt.database = Shared();
    opt.admin_pass = "admin-pass-1";
    opt.base_url = "http://localhost:8000";
    app::StartFailure failure;
    app_ = app::Build(cfg_, opt, failure);
    ASSERT_TRUE(app_) << failure.msg << ": " << failure.err.Message();
    server_ = std::make_unique<http::Server>(*app_->router);
    ASSERT_FALSE(server_->ListenLoopback("0"));
    port_ = server_->Port();
    server_->Start();
  }
  void TearDown() override {
    if (server_) (void)server_->Shutdown(std::chrono::seconds(2));
  }
  // Tests adjust the configuration before the app is built.
  virtual void Configure(config::Config&) {}

  proctest::Reply Do(const std::string& method, const std::string& target,
                     const std::string& body = "", const std::string& headers = "") {
    return proctest::request(port_, method, target, body, headers);
  }
  std::string AuthHeader() {
    return "Authorization: Bearer " + *app_->jwt->GenerateAccess(1) + "\r\n";
  }
  app::Components& C() { return *app_->components; }
  app::App& A() { return *app_; }

  proctest::TempDir dir_;
  config::Config cfg_;
  std::unique_ptr<app::App> app_;
  std::unique_ptr<http::Server> server_;
  int port_ = 0;
};

}  // namespace fablor::apitest
