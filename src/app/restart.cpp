#include "app/restart.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/log.h"
#include "http/listener.h"
#include "update/package.h"
#include "update/probe.h"

namespace fablor::app {

using namespace std::chrono_literals;

std::function<errs::Error()> NewRestartHook(http::Server& server) {
  return [&server]() -> errs::Error {
    auto path = http::ExecutablePath();
    if (!path) return path.error();
    // Let the success answer reach the administrator first.
    std::this_thread::sleep_for(300ms);

    if (auto err = update::ProbeExecutable(*path, 2s)) {
      if (auto rerr = update::RestoreBackup(*path)) {
        log::Error("update rollback failed", {{"err", rerr}, {"path", *path}});
        return err;
      }
      log::Warn("update rolled back", {{"err", err}, {"path", *path + ".bak"}});
      return err;
    }

    // A private copy of the socket keeps it (and its backlog) open while the
    // server stops accepting and closes its own descriptor.
    int keep = ::fcntl(server.ListenerFD(), F_DUPFD_CLOEXEC, 0);
    if (keep < 0) return errs::Error(std::string("获取监听句柄失败: ") + std::strerror(errno));
    log::Info("restarting", {{"path", *path}});
    // Kept-alive clients get a moment to send their next request, which is
    // answered with "Connection: close"; they then reconnect to the new image.
    if (!server.Shutdown(10s, 1s)) log::Warn("restart: requests still running were cut");

    auto err = http::ExecRestart(*path, keep, {});
    // Still here: the image could not be replaced and the server no longer
    // runs. Put the old executable back and start that instead.
    log::Error("restart exec failed", {{"err", err}});
    if (auto rerr = update::RestoreBackup(*path)) {
      log::Error("update rollback failed", {{"err", rerr}, {"path", *path}});
    } else {
      log::Warn("update rolled back", {{"err", err}, {"path", *path + ".bak"}});
      err = http::ExecRestart(*path, keep, {});
      log::Error("restart exec failed", {{"err", err}});
    }
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(1);  // nothing serves any more; a supervisor can start us again
  };
}

}  // namespace fablor::app
