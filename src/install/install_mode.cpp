#include "install/install_mode.h"

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>
#include <memory>
#include <thread>

#include "http/router.h"
#include "http/server.h"
#include "install/manager.h"

namespace fablor::install {

namespace {

bool fileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::string installPort() {
  for (const char* name : {"BLOG_INSTALL_PORT", "BLOG_SERVER_PORT"}) {
    const char* v = std::getenv(name);
    if (v && *v) return v;
  }
  return "8000";
}

// The only middleware of install mode: a failing handler answers 500 with an
// empty body and its reason goes to standard error.
void recoverToStderr(http::Context& c) {
  try {
    c.Next();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "install: %s %s: %s\n", c.req.method.c_str(), c.req.path.c_str(),
                 e.what());
    c.res = http::Response{};
    c.Data(500, "text/plain; charset=utf-8", "");
    c.Abort();
  }
}

// Waits up to `timeout` for SIGINT or SIGTERM (blocked, so pending until
// taken here). True when one arrived.
bool waitTermSignal(std::chrono::milliseconds timeout) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(timeout);
  timespec ts{static_cast<time_t>(secs.count()),
              static_cast<long>(std::chrono::nanoseconds(timeout - secs).count())};
  // EAGAIN: the time passed; EINTR: another signal woke us, the next poll
  // comes soon enough.
  return ::sigtimedwait(&set, nullptr, &ts) > 0;
}

}  // namespace

bool waitForInstall(const std::string& config_path, const std::string& working_dir) {
  auto manager =
      std::make_unique<Manager>(config_path, (std::filesystem::path(working_dir) / "data").string());
  auto router = std::make_unique<http::Router>();
  router->Use(recoverToStderr);
  manager->Register(*router);
  router->NoRoute([](http::Context& c) { c.Redirect(302, "/install"); }, true);

  const std::string port = installPort();
  auto server = std::make_unique<http::Server>(*router);
  std::thread bg([&] {
    std::printf("\n  Fablor 尚未安装，请用浏览器访问 http://<服务器IP>:%s/install 完成安装\n\n",
                port.c_str());
    std::fflush(stdout);
    // Without a listener the loop still waits: the file may be written by
    // hand, and a signal still ends the process.
    if (auto err = server->Listen(port)) {
      std::fprintf(stderr, "install server error: %s\n", err.Message().c_str());
      return;
    }
    server->Start();
  });

  bool installed = false;
  while (true) {
    if (waitTermSignal(std::chrono::milliseconds(800))) break;
    if (fileExists(config_path)) {
      installed = true;
      break;
    }
  }
  bg.join();
  if (!server->Shutdown(std::chrono::seconds(5))) {
    // A run still busy past the deadline (a slow database) keeps its
    // objects: they are left to the process rather than waited for.
    (void)server.release();
    (void)router.release();
    (void)manager.release();
  }
  if (!installed) return false;
  std::printf("\n  安装完成，正在启动 Fablor 服务…\n\n");
  std::fflush(stdout);
  return true;
}

}  // namespace fablor::install
