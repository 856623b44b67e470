/*
 * Runs a candidate executable once in a child process and watches it for a short window.
 * AnswerProbe is the half that runs inside that child: it prints its version and exits 0.
 * ProbeExecutable scrubs the environment, points the child's home and configuration at a temporary
 * directory, sends the child's standard streams to /dev/null, then polls for the child to exit
 * until the window ends. A child still alive at the deadline is killed and reaped, and counts as
 * started. A destructor removes the temporary directory on every return path.
 */
#include "update/probe.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

extern char** environ;

namespace fablor::update {

namespace fs = std::filesystem;

void AnswerProbe(const char* version) {
  // Only the exact value "1" answers the probe; when the variable is absent or has any other
  // value, main simply continues.
  const char* v = std::getenv(kProbeEnv);
  if (!v || std::strcmp(v, "1") != 0) return;
  std::printf("kelpo %s\n", version);
  // _Exit skips atexit handlers and stream flushing, so the version line is flushed by hand first.
  std::fflush(stdout);
  std::_Exit(0);
}

errs::Error ProbeExecutable(const std::string& path, std::chrono::milliseconds window) {
  char tmpl[] = "/tmp/kelpo-probe-XXXXXX";
  if (!::mkdtemp(tmpl)) return errs::Error(std::string("mkdtemp: ") + std::strerror(errno));
  // The destructor runs on every return below, including after a kill. It uses the error_code
  // overload, so a failed removal is ignored instead of thrown.
  struct Cleanup {
    std::string dir;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } cleanup{tmpl};

  // The probe must not find our configuration, database or port: a build
  // that does not know the probe then just waits in install mode on a port
  // it cannot open, harmlessly, until it is stopped.
  std::vector<std::string> env;
  // Drops the listener descriptor, any inherited probe variable and every BLOG_ variable, so the
  // values appended below are the only ones the child sees. An entry without '=' has npos from
  // find, so its whole text is compared as the name.
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    auto name = kv.substr(0, kv.find('='));
    if (name == "KELPO_LISTENER_FD" || name == kProbeEnv || name.rfind("BLOG_", 0) == 0) continue;
    env.emplace_back(kv);
  }
  env.push_back(std::string(kProbeEnv) + "=1");
  env.push_back("BLOG_HOME=" + cleanup.dir);
  env.push_back("BLOG_CONFIG=" + cleanup.dir + "/config/config.yaml");
  env.push_back("BLOG_INSTALL_PORT=probe");
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string arg0 = path;
  char* argv[] = {arg0.data(), nullptr};

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&fa, cleanup.dir.c_str());
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, path.c_str(), &fa, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&fa);
  // posix_spawn returns its error number instead of setting errno, which is why rc is passed to
  // strerror.
  if (rc != 0) return errs::Error("新版本程序无法启动：" + std::string(std::strerror(rc)));

  auto until = std::chrono::steady_clock::now() + window;
  int status = 0;
  // Polls with WNOHANG every 10 ms so the deadline can be checked; a 500 ms window gives about 50
  // checks. When waitpid is interrupted (EINTR), the loop goes round again.
  for (;;) {
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) return errs::Error(std::string("waitpid: ") + std::strerror(errno));
    if (std::chrono::steady_clock::now() >= until) {
      ::kill(pid, SIGKILL);
      // The blocking wait after SIGKILL reaps the child so no zombie is left; the status it fills
      // in is not examined.
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return {};  // still running: it starts
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (WIFEXITED(status))
    return errs::Error("新版本程序启动后立即退出（退出码 " + std::to_string(WEXITSTATUS(status)) + "）");
  return errs::Error("新版本程序启动后立即退出（信号 " + std::to_string(WTERMSIG(status)) + "）");
}

}  // namespace fablor::update
