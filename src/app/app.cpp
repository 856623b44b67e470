#include "app/app.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <thread>

#include "app/components.h"
#include "app/restart.h"
#include "config/config.h"
#include "cron/scheduler.h"
#include "core/log.h"
#include "core/random.h"
#include "core/timeutil.h"
#include "db/db.h"
#include "db/schema.h"
#include "db/seed.h"
#include "heartbeat/heartbeat.h"
#include "http/listener.h"
#include "http/response.h"
#include "http/routes.h"
#include "http/server.h"
#include "install/install_mode.h"
#include "jwt/jwtutil.h"
#include "update/remote.h"
#include "storage/local_storage.h"

namespace fablor::app {

namespace fs = std::filesystem;

std::string envOr(const char* name, const std::string& def) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : def;
}

std::string workingDir() {
  auto exe = http::ExecutablePath();
  if (exe) return fs::path(*exe).parent_path().string();
  std::error_code ec;
  return fs::current_path(ec).string();
}

bool fileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

errs::Result<std::string> randomPassword() {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnpqrstuvwxyz23456789";
  static_assert(kAlphabet.size() == 56);
  unsigned char b[24];
  if (auto err = random::Bytes(b, sizeof b)) return err;
  std::string out;
  for (unsigned char c : b) out.push_back(kAlphabet[c % kAlphabet.size()]);
  return out;
}

namespace {

// Ends the process at once: background work (heartbeat, sweepers, handlers
// past the shutdown deadline) is abandoned, as intended.
[[noreturn]] void exitNow(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

[[noreturn]] void fatal(std::string_view msg, const errs::Error& err) {
  log::Error(msg, {{"err", err}});
  exitNow(1);
}

// Blocks SIGINT and SIGTERM in every thread so that only the main flow's
// sigwait sees them. Must run before any thread starts.
sigset_t blockTermSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  return set;
}

}  // namespace

std::unique_ptr<App> Build(const config::Config& cfg, BuildOptions opt, StartFailure& failure) {
  auto fail = [&](std::string msg, errs::Error err) -> std::unique_ptr<App> {
    failure = {std::move(msg), std::move(err)};
    return nullptr;
  };
  auto app = std::make_unique<App>();
  app->cfg = cfg;

  // The database: opened, migrated, then the first administrator and seed data.
  app->database = opt.database;
  if (!app->database) {
    auto opened =
        db::NewDB(cfg.Database.Driver, cfg.Database.DSN, static_cast<int>(cfg.Database.MaxOpenConns),
                  static_cast<int>(cfg.Database.MaxIdleConns), cfg.Server.Mode != "release");
    if (!opened) return fail("db connect failed", opened.error());
    app->database = *opened;
    log::Info("database connected");
  }
  db::Database& database = *app->database;
  if (auto err = db::AutoMigrate(database)) return fail("automigrate failed", err);

  // The signing secret is checked before the first administrator is written:
  // a refused start must not use up the password shown once.
  if (auto err = jwtutil::ValidateSecret(cfg.JWT.Secret)) {
    std::fprintf(stderr,
                 "\n  启动失败：%s\n  请在配置中设置至少 32 字节的强随机 jwt.secret。\n\n",
                 err.Message().c_str());
    return fail("invalid jwt secret", err);
  }
  // The password is shown once and never stored in clear.
  if (!db::AdminExists(database) && opt.admin_pass.empty()) {
    auto pw = randomPassword();
    if (!pw) {
      std::fprintf(stderr, "%s\n", pw.error().Message().c_str());
      return fail("random password failed", pw.error());
    }
    opt.admin_pass = *pw;
    std::printf("\n  ============================================================\n");
    std::printf("   已生成初始管理员账号（仅显示一次，请立即保存并修改）：\n");
    std::printf("     用户名: %s\n", opt.admin_user.c_str());
    std::printf("     密码:   %s\n", opt.admin_pass.c_str());
    std::printf("  ============================================================\n\n");
    std::fflush(stdout);
  }
  // A failed seed is logged and start-up goes on.
  if (auto err = db::Seed(database, opt.admin_user, opt.admin_pass))
    log::Error("seed failed", {{"err", err}});

  app->jwt = jwtutil::NewManager(cfg.JWT.Secret, cfg.JWT.AccessTTLMin, cfg.JWT.RefreshTTLh);

  auto files = storage::NewLocal(cfg.Upload.Dir, cfg.Upload.PublicBase);
  if (!files) return fail("init storage failed", files.error());
  app->storage = std::move(*files);

  std::string base_url = opt.base_url.empty()
                             ? "http://localhost:" + std::to_string(cfg.Server.Port)
                             : opt.base_url;
  app->components =
      std::make_unique<Components>(cfg, app->database, *app->jwt, base_url, *app->storage);
  app->components->Register(app->routes);

  http::RouterOptions ro;
  ro.trusted_proxies = cfg.Server.TrustedProxies;
  ro.allowed_origins = cfg.Server.AllowedOrigins;
  ro.jwt = app->jwt.get();
  ro.web_assets = opt.web_assets;
  ro.web_dist_dir = cfg.Server.WebDistDir;
  ro.upload_dir = cfg.Upload.Dir;
  ro.limiter_clock = opt.limiter_clock;
  app->router = http::NewRouter(ro, app->routes);
  return app;
}

int Serve(App& app) {
  const config::Config& cfg = app.cfg;
  // A listener inherited from a previous image (restart after an update),
  // else a new one. The server lives until the process ends and is never
  // destroyed, so a handler stuck past the shutdown deadline cannot hold up
  // the exit.
  auto inherited = http::InheritedListener();
  if (!inherited) fatal("inherit listener failed", inherited.error());
  auto* server = new http::Server(*app.router);
  if (*inherited >= 0) {
    if (auto err = server->Adopt(*inherited)) fatal("inherit listener failed", err);
  } else if (auto err = server->Listen(std::to_string(cfg.Server.Port))) {
    fatal("listen failed", err);
  }

  // The restart hook of the self-update, around the listener.
  app.components->system.SetRestart(NewRestartHook(*server));

  // Scheduled publishing when enabled; a bad schedule is logged and the
  // server serves on without it.
  std::unique_ptr<cron::Scheduler> scheduler;
  if (cfg.Cron.Enabled) {
    scheduler = cron::New(app.components->PublishDueJob());
    if (auto err = scheduler->Start(cfg.Cron.PublishSpec)) {
      log::Error("start cron failed", {{"err", err}});
      scheduler.reset();
    }
  }

  log::Info("server listening", {{"addr", server->Addr()}});
  server->Start();

  // Wait for the first SIGINT or SIGTERM (blocked in every thread).
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  int sig = 0;
  while (sigwait(&set, &sig) != 0) {
  }

  log::Info("shutting down...");
  // Whether every connection finished in time does not change the exit status.
  (void)server->Shutdown(std::chrono::seconds(10));
  if (scheduler) scheduler->Stop();
  return 0;
}

int runServer(const std::string& config_path, const std::string& working_dir) {
  auto loaded = config::Load(config_path);
  if (!loaded) {
    std::fprintf(stderr, "load config: %s\n", loaded.error().Message().c_str());
    exitNow(1);
  }
  const config::Config cfg = std::move(*loaded);
  log::NewLogger(cfg.Log.Level, cfg.Log.File);

  BuildOptions opt;
  opt.admin_user = envOr("BLOG_ADMIN_USER", "admin");
  opt.admin_pass = envOr("BLOG_ADMIN_PASS", "");
  opt.base_url = envOr("BLOG_BASE_URL", "");
  opt.web_assets = http::EmbeddedWebTree();
  StartFailure failure;
  // Lives for the whole process.
  App* app = Build(cfg, std::move(opt), failure).release();
  if (!app) fatal(failure.msg, failure.err);

  // One heartbeat in the background, when the working directory is known.
  if (!working_dir.empty()) {
    repo::SettingRepo* settings = &app->components->settings;
    heartbeat::Report((fs::path(working_dir) / "data").string(), kVersion,
                      update::ServiceBase(cfg.Update.BaseURL), [settings]() -> std::string {
                        auto rows = settings->All(true);
                        if (!rows) return "";
                        for (const auto& row : *rows)
                          if (row.Key == "site_url") return row.Value;
                        return "";
                      });
  }
  return Serve(*app);
}

int Main() {
  blockTermSignals();
  std::ios::sync_with_stdio(true);

  // The configuration path.
  std::string config_path = envOr("BLOG_CONFIG", "config/config.yaml");
  {
    std::error_code ec;
    auto abs = fs::absolute(config_path, ec);
    if (!ec) config_path = abs.lexically_normal().string();
  }
  std::string exe_dir = workingDir();
  if (envOr("BLOG_HOME", "").empty() && !fileExists(config_path)) {
    std::string candidate = (fs::path(exe_dir) / "config" / "config.yaml").string();
    if (fileExists(candidate)) {
      std::error_code ec;
      fs::current_path(exe_dir, ec);  // a failure is ignored
      config_path = candidate;
    }
  }
  std::error_code ec;
  std::string working = fs::current_path(ec).string();
  if (ec) working.clear();

  // Ctrl-C or SIGTERM during install mode ends the process like any shutdown.
  if (!fileExists(config_path) && !install::waitForInstall(config_path, working)) exitNow(0);
  int status = runServer(config_path, working);
  exitNow(status);
}

}  // namespace fablor::app
