#pragma once
// Runs the built executable as a child process and talks to it over loopback.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace proctest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline std::string readFile(const fs::path& p) {
  // A file that cannot be opened yields an empty string, as Stdout does before the child has
  // opened its file.
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void writeFile(const fs::path& p, const std::string& s) {
  // Parent directories are created first, so any nested path can be written.
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << s;
  // A configuration file's relative SQLite path lives under data/ beside config/.
  if (p.filename() == "config.yaml") fs::create_directories(p.parent_path().parent_path() / "data");
}

// A fresh temporary directory, removed at the end.
struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/fablor-proc-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, which is why the template is a writable array.
    path = mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing in a destructor.
    fs::remove_all(path, ec);
  }
};

inline int freePort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose; the socket is closed before returning, so the port is only
  // known to be free at that moment.
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  int port = ntohs(a.sin_port);
  close(s);
  return port;
}

// Connects to 127.0.0.1:port; -1 when refused.
inline int dial(int port) {
  // SOCK_CLOEXEC keeps dialled sockets out of children forked later.
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(s);
    return -1;
  }
  // A 15 s receive timeout bounds readAll when the server never closes.
  timeval tv{15, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return s;
}

inline bool sendAll(int s, const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    // MSG_NOSIGNAL makes a write to a closed peer return an error instead of raising SIGPIPE.
    ssize_t n = ::send(s, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

// Reads until the peer closes (or the receive timeout).
inline std::string readAll(int s) {
  std::string out;
  char buf[65536];
  for (;;) {
    // 0 means the peer closed, -1 a timeout or error; both stop and keep what was read.
    ssize_t n = recv(s, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

struct Reply {
  int status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  std::string raw;
};

inline Reply parseReply(const std::string& raw) {
  Reply r;
  r.raw = raw;
  auto end = raw.find("\r\n\r\n");
  // Fewer than 12 bytes or no blank line leaves status 0 and empty headers and body, with raw
  // kept.
  if (raw.size() < 12 || end == std::string::npos) return r;
  // The three digits at offset 9, as in "HTTP/1.1 200 OK".
  r.status = std::stoi(raw.substr(9, 3));
  std::istringstream hs(raw.substr(0, end));
  std::string line;
  std::getline(hs, line);
  while (std::getline(hs, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto c = line.find(':');
    if (c == std::string::npos) continue;
    std::string k = line.substr(0, c);
    // Lower-cased so lookups like headers["content-type"] match any casing; a repeated name keeps
    // its last value.
    for (auto& ch : k) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    std::string v = line.substr(c + 1);
    while (!v.empty() && v.front() == ' ') v.erase(0, 1);
    r.headers[k] = v;
  }
  // Everything after the blank line, without regard to Content-Length.
  r.body = raw.substr(end + 4);
  return r;
}

// One request on a fresh connection with "Connection: close".
inline Reply request(int port, const std::string& method, const std::string& target,
                     const std::string& body = "", const std::string& extra_headers = "") {
  int s = dial(port);
  // A refused connection gives a default Reply with status 0.
  if (s < 0) return {};
  std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                    extra_headers;
  if (!body.empty()) req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  req += "\r\n" + body;
  // The send result is ignored; whatever arrives is parsed.
  sendAll(s, req);
  auto raw = readAll(s);
  close(s);
  return parseReply(raw);
}

// The executable running as a child with its output in files.
class Process {
 public:
  Process(const std::string& exe, const fs::path& cwd, const std::map<std::string, std::string>& env,
          std::vector<int> keep_fds = {}, std::vector<std::string> args = {})
      : out_(cwd / "stdout.txt"), err_(cwd / "stderr.txt") {
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) {
      std::string s(*e);
      // Inherited BLOG_ and KELPO_ variables are dropped, so only those passed in env reach the
      // child.
      if (s.rfind("BLOG_", 0) == 0 || s.rfind("KELPO_", 0) == 0) continue;
      envs.push_back(s);
    }
    for (auto& [k, v] : env) envs.push_back(k + "=" + v);
    pid_ = fork();
    if (pid_ == 0) {
      // Exit status 127 marks a failed chdir or execve, as Wait reports it.
      if (chdir(cwd.c_str()) != 0) _exit(127);
      int o = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int e = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int n = open("/dev/null", O_RDONLY);
      dup2(n, 0);
      dup2(o, 1);
      dup2(e, 2);
      // Clearing FD_CLOEXEC lets these descriptors survive execve.
      for (int fd : keep_fds) fcntl(fd, F_SETFD, 0);
      sigset_t none;
      sigemptyset(&none);
      // The signal mask is inherited across fork and exec, so it is emptied to let the child
      // receive SIGINT and SIGTERM.
      sigprocmask(SIG_SETMASK, &none, nullptr);
      std::vector<char*> envp;
      for (auto& s : envs) envp.push_back(s.data());
      envp.push_back(nullptr);
      std::vector<char*> argv = {const_cast<char*>(exe.c_str())};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execve(exe.c_str(), argv.data(), envp.data());
      _exit(127);
    }
  }
  ~Process() {
    // Only a child not yet reaped is killed and waited for.
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  void Signal(int sig) { kill(pid_, sig); }
  // Exit status, or nullopt when still running after `timeout`.
  std::optional<int> Wait(std::chrono::milliseconds timeout = 15s) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (!status_) {
      int st = 0;
      pid_t r = waitpid(pid_, &st, WNOHANG);
      if (r == pid_) {
        // A child killed by a signal reports 128 plus its number, so SIGKILL gives 137.
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        break;
      }
      // Checked after waitpid, so even a zero timeout polls once.
      if (std::chrono::steady_clock::now() > until) return std::nullopt;
      std::this_thread::sleep_for(20ms);
    }
    return status_;
  }
  bool Running() {
    int st = 0;
    // Once reaped, the pid is not passed to waitpid again.
    if (status_) return false;
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return false;
    }
    return true;
  }
  // Waits until the port accepts connections (or the process died).
  bool WaitPort(int port, std::chrono::milliseconds timeout = 15s) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      int s = dial(port);
      if (s >= 0) {
        close(s);
        return true;
      }
      // A dead child ends the wait at once instead of after the timeout.
      if (!Running()) return false;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  // Waits until standard output contains `text`.
  bool WaitOutput(const std::string& text, std::chrono::milliseconds timeout = 15s) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      // Re-reads the whole file every 20 ms and keeps waiting even if the child has exited.
      if (Stdout().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  std::string Stdout() const { return readFile(out_); }
  std::string Stderr() const { return readFile(err_); }
  pid_t pid() const { return pid_; }

 private:
  fs::path out_, err_;
  pid_t pid_ = -1;
  // Set once, when Wait or Running reaps the child.
  std::optional<int> status_;
};

inline const std::string kSecret = "0123456789abcdef0123456789abcdef";

// A minimal configuration file for serve mode.
inline std::string configYAML(int port, const std::string& secret = kSecret,
                              const std::string& extra = "") {
  // The relative SQLite path matches the data directory writeFile creates for config.yaml; extra
  // is appended as further top-level YAML.
  return "server:\n  port: " + std::to_string(port) + "\n  mode: release\n" +
         "database:\n  driver: sqlite\n  dsn: data/kelpo.db\n" + "jwt:\n  secret: \"" + secret +
         "\"\n" + "cron:\n  enabled: false\n" + extra;
}

}  // namespace proctest
