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
#include "handler/system_handler.h"
#include "heartbeat/heartbeat.h"
#include "update/remote.h"
#include "config/config.h"
#include "cron/scheduler.h"
#include "core/log.h"
#include "core/random.h"
#include "core/timeutil.h"
#include "db/db.h"
#include "db/schema.h"
#include "db/seed.h"
#include "http/listener.h"
#include "http/response.h"
#include "http/routes.h"
#include "http/server.h"
#include "jwt/jwtutil.h"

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

// Install mode without the wizard's own routes: everything goes to /install.
class InstallDispatcher : public http::Dispatcher {
 public:
  void Handle(http::Context& c) override { c.Redirect(302, "/install"); }
  bool Inline(const http::Request&) const override { return true; }
  uint64_t BodyLimit(const http::Request&) const override { return 1 << 20; }
};

}  // namespace

bool waitForInstall(const std::string& config_path, const std::string& working_dir) {
  (void)working_dir;  // the wizard puts its data directory under it
  // TODO(install wizard): register the wizard's routes (config path, data dir).
  InstallDispatcher dispatcher;
  std::string port = envOr("BLOG_INSTALL_PORT", envOr("BLOG_SERVER_PORT", "8000"));
  auto server = std::make_unique<http::Server>(dispatcher);
  std::thread bg([&] {
    std::printf("\n  Fablor 尚未安装，请用浏览器访问 http://<服务器IP>:%s/install 完成安装\n\n",
                port.c_str());
    std::fflush(stdout);
    if (auto err = server->Listen(port)) {
      std::fprintf(stderr, "install server error: %s\n", err.Message().c_str());
      return;
    }
    server->Start();
  });
  while (true) {
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    if (fileExists(config_path)) break;
  }
  bg.join();
  server->Shutdown(std::chrono::seconds(5));
  std::printf("\n  安装完成，正在启动 Fablor 服务…\n\n");
  std::fflush(stdout);
  return true;
}

int runServer(const std::string& config_path, const std::string& working_dir) {
  // C.1 configuration.
  auto loaded = config::Load(config_path);
  if (!loaded) {
    std::fprintf(stderr, "load config: %s\n", loaded.error().Message().c_str());
    exitNow(1);
  }
  const config::Config cfg = std::move(*loaded);

  // C.2 logger.
  log::NewLogger(cfg.Log.Level, cfg.Log.File);

  // C.3 database.
  auto opened = db::NewDB(cfg.Database.Driver, cfg.Database.DSN,
                          static_cast<int>(cfg.Database.MaxOpenConns),
                          static_cast<int>(cfg.Database.MaxIdleConns), cfg.Server.Mode != "release");
  if (!opened) fatal("db connect failed", opened.error());
  std::shared_ptr<db::Database> database = *opened;
  log::Info("database connected");

  // C.4 schema.
  if (auto err = db::AutoMigrate(*database)) fatal("automigrate failed", err);

  // C.5 first administrator: the password is shown once and never stored in clear.
  std::string admin_user = envOr("BLOG_ADMIN_USER", "admin");
  std::string admin_pass = envOr("BLOG_ADMIN_PASS", "");
  if (!db::AdminExists(*database) && admin_pass.empty()) {
    auto pw = randomPassword();
    if (!pw) {
      std::fprintf(stderr, "%s\n", pw.error().Message().c_str());
      exitNow(1);
    }
    admin_pass = *pw;
    std::printf("\n  ============================================================\n");
    std::printf("   已生成初始管理员账号（仅显示一次，请立即保存并修改）：\n");
    std::printf("     用户名: %s\n", admin_user.c_str());
    std::printf("     密码:   %s\n", admin_pass.c_str());
    std::printf("  ============================================================\n\n");
    std::fflush(stdout);
  }

  // C.6 seed data; a failure is logged and start-up goes on.
  if (auto err = db::Seed(*database, admin_user, admin_pass)) log::Error("seed failed", {{"err", err}});

  // C.7 signing secret: refused only after the database is migrated and seeded.
  if (auto err = jwtutil::ValidateSecret(cfg.JWT.Secret)) {
    log::Error("invalid jwt secret", {{"err", err}});
    std::fprintf(stderr,
                 "\n  启动失败：%s\n  请在配置中设置至少 32 字节的强随机 jwt.secret。\n\n",
                 err.Message().c_str());
    exitNow(1);
  }

  // C.8 token manager.
  auto jwt = jwtutil::NewManager(cfg.JWT.Secret, cfg.JWT.AccessTTLMin, cfg.JWT.RefreshTTLh);

  // C.9 local storage ("init storage failed").
  // TODO(media): build the local storage here.

  // C.11 base URL for the feeds (needed by the graph below).
  std::string base_url =
      envOr("BLOG_BASE_URL", "http://localhost:" + std::to_string(cfg.Server.Port));

  // C.10 component graph; lives for the whole process.
  Components* components = BuildComponents(cfg, database, base_url).release();

  // C.12 heartbeat in the background, when the working directory is known.
  const std::string service_base = update::ServiceBase(cfg.Update.BaseURL);
  if (!working_dir.empty()) {
    heartbeat::Report((fs::path(working_dir) / "data").string(), kVersion, service_base,
                      [components]() -> std::string {
                        auto rows = components->settings.All(true);
                        if (!rows) return "";
                        for (const auto& s : *rows)
                          if (s.Key == "site_url") return s.Value;
                        return "";
                      });
  }

  // C.13 listener: inherited from a previous image, else a new one.
  auto inherited = http::InheritedListener();
  if (!inherited) fatal("inherit listener failed", inherited.error());

  // C.15/C.16 front-end tree and router. Router and server live until the
  // process ends and are never destroyed, so a handler stuck past the
  // shutdown deadline cannot hold up the exit.
  http::RouterDeps deps;
  deps.cfg = cfg;
  deps.jwt = jwt.get();
  deps.webAssets = http::EmbeddedWebTree();
  deps.uploadDir = cfg.Upload.Dir;
  FillHandlers(*components, deps);
  handler::SystemHandler::Options system_opt;
  system_opt.service_base = service_base;
  auto* system = new handler::SystemHandler(std::move(system_opt));
  deps.systemH.Info = [system](http::Context& c) { system->Info(c); };
  deps.systemH.Update = [system](http::Context& c) { system->Update(c); };
  deps.systemH.CheckUpdate = [system](http::Context& c) { system->CheckUpdate(c); };
  deps.systemH.OnlineUpdate = [system](http::Context& c) { system->OnlineUpdate(c); };
  auto* router = http::NewRouter(std::move(deps)).release();
  auto* server = new http::Server(*router);
  if (*inherited >= 0) {
    if (auto err = server->Adopt(*inherited)) fatal("inherit listener failed", err);
  } else if (auto err = server->Listen(std::to_string(cfg.Server.Port))) {
    fatal("listen failed", err);
  }

  // C.14 restart hook, capturing the listener.
  system->SetRestart(NewRestartHook(*server));

  // C.17 scheduled publishing when enabled; a bad schedule is logged and the
  // server serves on without it.
  std::unique_ptr<cron::Scheduler> scheduler;
  if (cfg.Cron.Enabled) {
    scheduler = cron::New(handler::PublishDueJob(components->content->posts));
    if (auto err = scheduler->Start(cfg.Cron.PublishSpec)) {
      log::Error("start cron failed", {{"err", err}});
      scheduler.reset();
    }
  }

  // C.18/C.19 serve.
  log::Info("server listening", {{"addr", server->Addr()}});
  server->Start();

  // C.20 wait for the first SIGINT or SIGTERM.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  int sig = 0;
  while (sigwait(&set, &sig) != 0) {
  }

  // F: graceful shutdown.
  log::Info("shutting down...");
  server->Shutdown(std::chrono::seconds(10));
  if (scheduler) scheduler->Stop();
  return 0;
}

int Main() {
  blockTermSignals();
  std::ios::sync_with_stdio(true);

  // A: the configuration path.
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

  if (!fileExists(config_path)) waitForInstall(config_path, working);
  int status = runServer(config_path, working);
  exitNow(status);
}

}  // namespace fablor::app
