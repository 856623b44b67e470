// libFuzzer target: every admin request that carries a JSON body, through the
// whole application (router, authentication, binding, services, SQLite). The
// first byte picks the route, the rest is the body. Whatever the body, the
// answer must be a well-formed JSON envelope with a status below 500: a bad
// body is the owner's mistake to be told about, never a server fault.
#include <unistd.h>

#include <boost/json.hpp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "app/app.h"
#include "app/components.h"
#include "core/log.h"
#include "http/context.h"
#include "http/router.h"
#include "jwt/jwtutil.h"
#include "scratch.h"

using namespace fablor;

namespace {

struct Target {
  const char* method;
  const char* path;
};

// The admin routes whose body is JSON. Sign-in, password change (slow by
// design), uploads and the system routes (which replace the executable) stay out.
constexpr Target kTargets[] = {
    {"POST", "/api/v1/admin/posts"},
    {"PUT", "/api/v1/admin/posts/1"},
    {"PATCH", "/api/v1/admin/posts/1/status"},
    {"PATCH", "/api/v1/admin/posts/1/top"},
    {"PATCH", "/api/v1/admin/posts/1/taxonomy"},
    {"POST", "/api/v1/admin/categories"},
    {"PUT", "/api/v1/admin/categories/1"},
    {"POST", "/api/v1/admin/tags"},
    {"PUT", "/api/v1/admin/tags/1"},
    {"POST", "/api/v1/admin/series"},
    {"PUT", "/api/v1/admin/series/1"},
    {"PATCH", "/api/v1/admin/comments/status"},
    {"POST", "/api/v1/admin/comments/1/reply"},
    {"PUT", "/api/v1/admin/settings"},
    {"PATCH", "/api/v1/admin/guestbook/1/status"},
    {"POST", "/api/v1/admin/friends"},
    {"PUT", "/api/v1/admin/friends/1"},
    {"POST", "/api/v1/admin/pages"},
    {"PUT", "/api/v1/admin/pages/1"},
    {"PATCH", "/api/v1/admin/pages/1/nav"},
};
constexpr size_t kTargetCount = sizeof(kTargets) / sizeof(kTargets[0]);

struct Fixture {
  // Declared first, so removed after the application that uses it is gone.
  fuzz::ScratchDir scratch{"admin-fuzz"};
  const std::filesystem::path& dir = scratch.dir;
  std::unique_ptr<app::App> app;
  std::string auth;

  Fixture() {
    log::NewLogger("error", "");
    config::Config cfg;
    cfg.Server.Mode = "release";
    cfg.Database.Driver = "sqlite";
    cfg.Database.DSN = (dir / "fuzz.db").string();
    cfg.Upload.Dir = (dir / "uploads").string();
    cfg.JWT.Secret = "admin-fuzz-secret-admin-fuzz-secret-0123";
    cfg.Cron.Enabled = false;
    // Nothing may leave the machine, whatever the settings say.
    cfg.Captcha.GeetestAPI = "http://127.0.0.1:9";
    app::BuildOptions opt;
    opt.admin_pass = "admin-fuzz-pass-1";
    opt.base_url = "http://localhost:8000";
    app::StartFailure failure;
    app = app::Build(cfg, opt, failure);
    if (!app) {
      fprintf(stderr, "admin fuzz: build failed: %s\n", failure.msg.c_str());
      abort();
    }
    auth = "Bearer " + *app->jwt->GenerateAccess(1);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  auto& f = fixture();
  const Target& t = kTargets[data[0] % kTargetCount];

  http::Context c;
  c.req.method = t.method;
  c.req.target = t.path;
  c.req.path = t.path;
  c.req.raw_path = t.path;
  c.req.peer_ip = "127.0.0.1";
  c.req.peer_port = 40000;
  c.req.headers.Set("Host", "localhost");
  c.req.headers.Set("Content-Type", "application/json");
  c.req.headers.Set("Authorization", f.auth);
  c.req.body.assign(reinterpret_cast<const char*>(data + 1), size - 1);
  c.req.content_length = c.req.body.size();
  f.app->router->Handle(c);
  // FABLOR_FUZZ_TRACE=1 prints each answer, to see which bodies get through.
  static const bool trace = getenv("FABLOR_FUZZ_TRACE") != nullptr;
  if (trace) fprintf(stderr, "%s %s -> %d %.160s\n", t.method, t.path, c.res.status, c.res.body.c_str());

  if (c.res.status >= 500) {
    fprintf(stderr, "admin fuzz: %s %s answered %d: %s\n", t.method, t.path, c.res.status,
            c.res.body.c_str());
    abort();
  }
  boost::system::error_code ec;
  auto v = boost::json::parse(c.res.body, ec);
  if (ec || !v.is_object() || !v.as_object().contains("code")) {
    fprintf(stderr, "admin fuzz: %s %s answered a body that is no envelope: %s\n", t.method,
            t.path, c.res.body.c_str());
    abort();
  }
  return 0;
}
