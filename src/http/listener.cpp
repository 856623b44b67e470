/*
 * Supports restarting the server in place. ExecRestart re-executes a given program with the
 * current arguments and a duplicate of the listening socket, naming it in the environment.
 * InheritedListener, in the new image, reads that number back.
 */
#include "http/listener.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>

extern char** environ;

namespace fablor::http {

errs::Result<int> InheritedListener() {
  const char* v = std::getenv(kListenerEnv);
  if (!v || !*v) return -1;
  std::string_view s(v);
  std::string_view digits = s;
  // std::from_chars rejects a leading '+', so the sign is stripped here and applied after the
  // range check. "+5" gives 5, "-3" parses as 3 and is then refused as negative, and "+" or "12x"
  // is a syntax error.
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  long long n = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (digits.empty() || ec != std::errc() || p != digits.data() + digits.size() || n > INT32_MAX)
    return errs::Error("strconv.Atoi: parsing \"" + std::string(s) + "\": invalid syntax");
  if (s.front() == '-') n = -n;
  if (n < 0) return errs::Error("无效的监听 fd: " + std::to_string(n));
  return static_cast<int>(n);
}

errs::Result<std::string> ExecutablePath() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return errs::Error(std::string("readlink /proc/self/exe: ") + std::strerror(errno));
  std::string p(buf, static_cast<size_t>(n));
  // After the file was replaced the kernel reports the old inode as deleted;
  // the path itself is what we want.
  const std::string suffix = " (deleted)";
  // readlink does not terminate the buffer, so its returned length bounds the path; the suffix is
  // cut only when something precedes it.
  if (p.size() > suffix.size() && p.compare(p.size() - suffix.size(), suffix.size(), suffix) == 0)
    p.resize(p.size() - suffix.size());
  return p;
}

static std::vector<std::string> currentArgs() {
  std::vector<std::string> args;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string arg;
  while (std::getline(in, arg, '\0')) args.push_back(arg);
  return args;
}

errs::Error ExecRestart(const std::string& path, int listener_fd,
                        const std::vector<std::string>& extra_env) {
  int type = 0;
  socklen_t len = sizeof type;
  if (listener_fd < 0 ||
      ::getsockopt(listener_fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM)
    return errs::Error("监听器类型不支持平滑重启");
  int fd = ::dup(listener_fd);
  if (fd < 0) return errs::Error(std::string("获取监听句柄失败: ") + std::strerror(errno));
  // Clearing FD_CLOEXEC lets the duplicate survive execve; listener_fd keeps its own flags.
  if (::fcntl(fd, F_SETFD, 0) != 0) {
    int e = errno;
    ::close(fd);
    return errs::Error(std::string("设置 fd 可继承失败: ") + std::strerror(e));
  }
  std::vector<std::string> env;
  const std::string prefix = std::string(kListenerEnv) + "=";
  // Existing entries for the variable are dropped so the new image sees exactly one, naming the
  // duplicate.
  for (char** e = environ; e && *e; ++e) {
    if (std::strncmp(*e, prefix.c_str(), prefix.size()) == 0) continue;
    env.emplace_back(*e);
  }
  env.push_back(prefix + std::to_string(fd));
  for (const auto& x : extra_env) env.push_back(x);

  std::vector<std::string> args = currentArgs();
  // argv[0] becomes the new path; the rest are the arguments this process was started with.
  if (args.empty()) args.push_back(path);
  else args[0] = path;

  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  ::execve(path.c_str(), argv.data(), envp.data());
  // execve returned, so it failed: the duplicate is closed so repeated attempts do not leak
  // descriptors, and listener_fd stays open.
  int e = errno;
  ::close(fd);
  return errs::Error(std::string("exec ") + path + ": " + std::strerror(e));
}

}  // namespace fablor::http
