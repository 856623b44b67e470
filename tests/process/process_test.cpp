// Runs the real executable: start-up paths, signals, exit codes, socket hand-over.
#include <gtest/gtest.h>

#include "proc.h"

using namespace proctest;

namespace {

// Path of the executable under test, taken from the FABLOR_BINARY macro.
const std::string kExe = FABLOR_BINARY;

// A server started on its own temporary home. Members are built in declaration order, so dir and
// port exist before the constructor writes the configuration and launches the process.
struct Served {
  TempDir dir;
  int port = freePort();
  std::unique_ptr<Process> proc;
  // env is taken by value so BLOG_HOME can be added. emplace leaves in place any BLOG_HOME the
  // caller already gave.
  explicit Served(std::map<std::string, std::string> env = {}, const std::string& extra = "") {
    writeFile(dir.path / "config" / "config.yaml", configYAML(port, kSecret, extra));
    env.emplace("BLOG_HOME", dir.path.string());
    proc = std::make_unique<Process>(kExe, dir.path, env);
  }
};

}  // namespace

// Start-up to clean stop: the health route answers JSON, and SIGTERM ends the process with exit
// status 0 after logging the shutdown line.
TEST(Process, HealthAnswersAndSigtermExitsZero) {
  Served s;
  ASSERT_TRUE(s.proc->WaitPort(s.port)) << s.proc->Stderr() << s.proc->Stdout();
  auto r = request(s.port, "GET", "/api/v1/health");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.headers["content-type"], "application/json; charset=utf-8");
  // rfind at position 0 is a prefix test. Only the start of the body is compared because the time
  // value changes on every run.
  EXPECT_EQ(r.body.rfind(R"({"status":"ok","time":")", 0), 0u) << r.body;
  EXPECT_NE(s.proc->Stdout().find(R"("msg":"server listening")"), std::string::npos);

  s.proc->Signal(SIGTERM);
  EXPECT_EQ(s.proc->Wait(), 0);
  EXPECT_NE(s.proc->Stdout().find(R"("msg":"shutting down...")"), std::string::npos);
}

// Graceful drain: a SIGTERM that arrives mid-request must let that request finish before the
// process exits.
TEST(Process, SigtermLetsARequestInProgressFinish) {
  Served s;
  ASSERT_TRUE(s.proc->WaitPort(s.port));
  // A request whose body is still arriving when the signal comes.
  int c = dial(s.port);
  // Content-Length says 10 but only 5 body bytes go out, so the server is still reading when the
  // signal lands.
  ASSERT_GE(c, 0);
  ASSERT_TRUE(
      sendAll(c, "POST /api/v1/nothing HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n12345"));
  // Gives the server time to accept the connection and take in the partial request before the
  // signal.
  std::this_thread::sleep_for(200ms);
  s.proc->Signal(SIGTERM);
  // After 700 ms the process must still be alive, which proves shutdown is waiting on the
  // unfinished body rather than on a timer shorter than that.
  std::this_thread::sleep_for(700ms);
  EXPECT_TRUE(s.proc->Running()) << "must wait for the request in progress";
  // New connections are refused once shutdown began.
  EXPECT_LT(dial(s.port), 0);
  // The last 5 bytes complete the body. The route does not exist, so the answer is 404, and it
  // carries connection: close because shutdown has begun.
  ASSERT_TRUE(sendAll(c, "67890"));
  auto r = parseReply(readAll(c));
  close(c);
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.headers["connection"], "close");
  EXPECT_EQ(s.proc->Wait(), 0);
}

// A kept-alive connection that is idle, with no request in flight, must not hold up exit. SIGINT
// has to finish within 5 seconds.
TEST(Process, IdleKeepAliveConnectionDoesNotDelayShutdown) {
  Served s;
  ASSERT_TRUE(s.proc->WaitPort(s.port));
  int c = dial(s.port);
  ASSERT_TRUE(sendAll(c, "GET /api/v1/health HTTP/1.1\r\nHost: x\r\n\r\n"));
  char buf[4096];
  // Reading the first answer leaves the connection open and idle before the signal is sent.
  ASSERT_GT(recv(c, buf, sizeof buf, 0), 0);
  auto t0 = std::chrono::steady_clock::now();
  s.proc->Signal(SIGINT);
  EXPECT_EQ(s.proc->Wait(5s), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  close(c);
}

// A 31-byte jwt.secret, one byte under the 32-byte minimum, must stop start-up with exit 1. The
// framed message goes to stderr and an ERROR line goes to the JSON log on stdout.
TEST(Process, ShortSecretIsRefusedWithMessage) {
  TempDir dir;
  int port = freePort();
  writeFile(dir.path / "config" / "config.yaml", configYAML(port, std::string(31, 'k')));
  Process p(kExe, dir.path, {{"BLOG_HOME", "1"}});
  EXPECT_EQ(p.Wait(), 1);
  EXPECT_NE(
      p.Stderr().find("\n  启动失败：jwt.secret 长度不足（至少 32 字节），请设置为强随机字符串\n"
                      "  请在配置中设置至少 32 字节的强随机 jwt.secret。\n\n"),
      std::string::npos)
      << p.Stderr();
  EXPECT_NE(p.Stdout().find(R"("level":"ERROR","msg":"invalid jwt secret")"), std::string::npos);
}

// A non-numeric port makes configuration loading fail. stderr must begin with the "load config: "
// prefix and the exit status must be 1.
TEST(Process, BadConfigurationExitsOne) {
  TempDir dir;
  writeFile(dir.path / "config" / "config.yaml", "server:\n  port: notaport\n");
  Process p(kExe, dir.path, {{"BLOG_HOME", "1"}});
  EXPECT_EQ(p.Wait(), 1);
  EXPECT_EQ(p.Stderr().rfind("load config: ", 0), 0u) << p.Stderr();
}

// How KELPO_LISTENER_FD is read. An empty value means no inherited socket, so the configured port
// is bound. A non-number, a negative number, or a descriptor the child was not given each end
// start-up with exit 1 and the "inherit listener failed" log line.
TEST(Process, ListenerFdVariable) {
  struct Case {
    const char* value;
    bool starts;
  };
  for (auto tc : {Case{"", true}, Case{"abc", false}, Case{"-1", false}, Case{"999", false}}) {
    // Each case gets a fresh temporary home and port, so a failed case leaves nothing behind for
    // the next.
    Served s(std::map<std::string, std::string>{{"KELPO_LISTENER_FD", tc.value}});
    if (tc.starts) {
      EXPECT_TRUE(s.proc->WaitPort(s.port)) << tc.value;
      EXPECT_EQ(request(s.port, "GET", "/api/v1/health").status, 200);
      s.proc->Signal(SIGTERM);
      EXPECT_EQ(s.proc->Wait(), 0);
    } else {
      EXPECT_EQ(s.proc->Wait(), 1) << tc.value;
      EXPECT_NE(s.proc->Stdout().find(R"("msg":"inherit listener failed")"), std::string::npos)
          << tc.value << s.proc->Stdout();
    }
  }
}

// The test opens the listening socket itself and hands its descriptor to the child. The server
// must serve that socket and not bind the port written in its configuration.
TEST(Process, ServesAListenerHandedOverByDescriptor) {
  int ls = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // sin_port is still zero from the value-initialised a, so the kernel picks the port. getsockname
  // reads it back.
  ASSERT_EQ(bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(ls, 16), 0);
  socklen_t len = sizeof a;
  getsockname(ls, reinterpret_cast<sockaddr*>(&a), &len);
  int port = ntohs(a.sin_port);

  TempDir dir;
  // The configured port differs: the inherited socket must win.
  writeFile(dir.path / "config" / "config.yaml", configYAML(freePort()));
  // ls appears twice: as the variable's value and in the descriptor list passed to the child.
  Process p(kExe, dir.path, {{"BLOG_HOME", "1"}, {"KELPO_LISTENER_FD", std::to_string(ls)}}, {ls});
  close(ls);  // the child holds its own copy now
  // Connections queue on the socket from the start; the answer proves it is served.
  auto r = request(port, "GET", "/api/v1/health");
  EXPECT_EQ(r.status, 200) << p.Stdout() << p.Stderr();
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(), 0);
}

TEST(Process, MalformedRequestsGet400AndServerKeepsServing) {
  Served s;
  ASSERT_TRUE(s.proc->WaitPort(s.port));
  // In order: a request line with no version, an unsupported HTTP version, a header line with no
  // colon, and a chunk size that is not hexadecimal.
  std::vector<std::string> bad = {
      "GARBAGE\r\n\r\n",
      "GET / HTTP/9.9\r\n\r\n",
      "GET /x HTTP/1.1\r\nHost: x\r\nBad Header\r\n\r\n",
      // Bad chunking is found while reading, so on a route whose body is read.
      "GET /api/v1/site HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n",
  };
  // A header line too long to hold is answered 431, not dropped.
  {
    int c = dial(s.port);
    ASSERT_GE(c, 0);
    // 2 << 20 is 2097152 bytes of 'a' in one header value. sendAll's result is ignored because the
    // server may answer and close before all of it has been sent.
    sendAll(c, "GET /x HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(2 << 20, 'a') + "\r\n\r\n");
    auto r = parseReply(readAll(c));
    close(c);
    EXPECT_EQ(r.status, 431);
  }
  // Every malformed request gets its own connection, and the failure message shows its first 40
  // bytes to tell the cases apart.
  for (auto& raw : bad) {
    int c = dial(s.port);
    ASSERT_GE(c, 0);
    sendAll(c, raw);
    auto r = parseReply(readAll(c));
    close(c);
    EXPECT_EQ(r.status, 400) << raw.substr(0, 40);
  }
  // A normal request still succeeds afterwards, so none of the bad inputs took the server down.
  EXPECT_EQ(request(s.port, "GET", "/api/v1/health").status, 200);
  s.proc->Signal(SIGTERM);
  EXPECT_EQ(s.proc->Wait(), 0);
}

// With no configuration file the program starts an install server on BLOG_INSTALL_PORT. It
// redirects everything to /install, then switches to serving once the file appears, without being
// restarted.
TEST(Process, InstallModeRedirectsThenServesOnceConfigured) {
  TempDir dir;
  int install_port = freePort(), server_port = freePort();
  Process p(kExe, dir.path,
            {{"BLOG_HOME", "1"},
             {"BLOG_INSTALL_PORT", std::to_string(install_port)},
             {"BLOG_SERVER_PORT", std::to_string(server_port)}});
  ASSERT_TRUE(p.WaitPort(install_port)) << p.Stderr();
  EXPECT_NE(p.Stdout().find("\n  Fablor 尚未安装，请用浏览器访问 http://<服务器IP>:" +
                            std::to_string(install_port) + "/install 完成安装\n\n"),
            std::string::npos);
  // Every method and path, query included, gets a 302 to /install. No x-request-id header is set
  // in this mode.
  for (auto m : {"GET", "POST", "DELETE"}) {
    auto r = request(install_port, m, "/some/where?x=1");
    EXPECT_EQ(r.status, 302) << m;
    EXPECT_EQ(r.headers["location"], "/install");
    EXPECT_EQ(r.headers.count("x-request-id"), 0u);
  }
  // What the wizard does at its end: write the file. The server port comes
  // from BLOG_SERVER_PORT, not from the file.
  writeFile(dir.path / "config" / "config.yaml", configYAML(1));
  // The same process p notices the new file and announces that it is starting the service.
  ASSERT_TRUE(p.WaitOutput("\n  安装完成，正在启动 Fablor 服务…\n\n"));
  ASSERT_TRUE(p.WaitPort(server_port)) << p.Stdout() << p.Stderr();
  EXPECT_EQ(request(server_port, "GET", "/api/v1/health").status, 200);
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(), 0);
}

// With no BLOG_HOME, the configuration is looked up beside the executable, not in the working
// directory. The binary is copied into bin/ and run from an unrelated directory with an empty
// environment.
TEST(Process, ConfigBesideTheExecutableIsFoundWithoutBlogHome) {
  TempDir dir;
  auto bin = dir.path / "bin";
  fs::create_directories(bin);
  fs::copy_file(kExe, bin / "fablor");
  int port = freePort();
  // The relative log file name rel.log is used below to see which directory relative paths resolve
  // against.
  writeFile(bin / "config" / "config.yaml", configYAML(port, kSecret, "log:\n  file: rel.log\n"));
  auto elsewhere = dir.path / "elsewhere";
  fs::create_directories(elsewhere);
  {
    Process p((bin / "fablor").string(), elsewhere, {});
    ASSERT_TRUE(p.WaitPort(port)) << p.Stderr();
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(), 0);
  }
  // Relative paths now resolve against the executable's directory.
  EXPECT_TRUE(fs::exists(bin / "rel.log"));
  EXPECT_FALSE(fs::exists(elsewhere / "rel.log"));

  // With BLOG_HOME set the fallback is off: install mode starts instead.
  int install_port = freePort();
  // BLOG_HOME is set to a relative name with no configuration under it. The beside-executable file
  // must be ignored, and install mode starts.
  Process p2((bin / "fablor").string(), elsewhere,
             {{"BLOG_HOME", "x"}, {"BLOG_INSTALL_PORT", std::to_string(install_port)}});
  ASSERT_TRUE(p2.WaitPort(install_port));
  EXPECT_EQ(request(install_port, "GET", "/").status, 302);
}

// The log file cannot be created under /proc. Start-up still succeeds, and the INFO "server
// listening" line appearing on stdout shows logging fell back there with the level set to verbose.
TEST(Process, UnwritableLogFileFallsBackToStdout) {
  Served s({}, "log:\n  level: verbose\n  file: /proc/nonexistent/dir/x.log\n");
  ASSERT_TRUE(s.proc->WaitPort(s.port));
  s.proc->Signal(SIGTERM);
  EXPECT_EQ(s.proc->Wait(), 0);
  EXPECT_NE(s.proc->Stdout().find(R"("level":"INFO","msg":"server listening")"), std::string::npos);
}

// Three starts. On an empty database a 24-character password is generated and printed once for the
// named user. On a later start nothing is printed. On a fresh database with BLOG_ADMIN_PASS set,
// the password comes from the environment and nothing is printed.
TEST(Process, FirstAdministratorPasswordIsGeneratedOnceOrTakenFromEnvironment) {
  TempDir dir;
  int port = freePort();
  writeFile(dir.path / "config" / "config.yaml", configYAML(port));
  const std::string rule = "  ============================================================\n";
  {
    Process p(kExe, dir.path, {{"BLOG_HOME", "1"}, {"BLOG_ADMIN_USER", "owner"}});
    ASSERT_TRUE(p.WaitPort(port)) << p.Stdout() << p.Stderr();
    auto out = p.Stdout();
    auto at = out.find("\n" + rule +
                       "   已生成初始管理员账号（仅显示一次，请立即保存并修改）：\n     用户名: "
                       "owner\n     密码:   ");
    ASSERT_NE(at, std::string::npos) << out;
    // The password runs from just after the label up to the next newline. Only one banner is
    // expected, so the first label is the right one.
    auto pw_at = out.find("密码:   ") + std::string("密码:   ").size();
    std::string pw = out.substr(pw_at, out.find('\n', pw_at) - pw_at);
    EXPECT_EQ(pw.size(), 24u);
    // The allowed alphabet has no I, O, l, o, 0 or 1. Any character outside it makes
    // find_first_not_of return a position rather than npos.
    EXPECT_EQ(pw.find_first_not_of("ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnpqrstuvwxyz23456789"),
              std::string::npos);
    // The closing rule and a blank line must follow the password directly.
    EXPECT_NE(out.find(pw + "\n" + rule + "\n"), std::string::npos);
    // The banner must come after the database is connected.
    EXPECT_LT(out.find(R"("msg":"database connected")"), at);
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(), 0);
  }
  {  // An administrator exists now: nothing is generated or printed.
    // Same home as the first start, so the administrator exists. BLOG_ADMIN_PASS must not cause a
    // banner.
    Process p(kExe, dir.path, {{"BLOG_HOME", "1"}, {"BLOG_ADMIN_PASS", "changed"}});
    ASSERT_TRUE(p.WaitPort(port));
    EXPECT_EQ(p.Stdout().find("已生成初始管理员账号"), std::string::npos);
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(), 0);
  }
  // A new home means an empty database again. The port is reused because the earlier processes
  // have exited.
  TempDir fresh;
  writeFile(fresh.path / "config" / "config.yaml", configYAML(port));
  Process p(kExe, fresh.path, {{"BLOG_HOME", "1"}, {"BLOG_ADMIN_PASS", "from-env-123"}});
  ASSERT_TRUE(p.WaitPort(port));
  EXPECT_EQ(p.Stdout().find("已生成初始管理员账号"), std::string::npos);
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(), 0);
}

// A refused secret stops start-up before the first administrator is written,
// so the password is generated and shown at the start that goes on to serve.
TEST(Process, RefusedSecretWritesNoAdministrator) {
  // Start-up connects the database, and creates its file, before the secret is checked and
  // refused. The next start with a valid secret on the same home still shows the banner, so the
  // refused run wrote no administrator.
  TempDir dir;
  writeFile(dir.path / "config" / "config.yaml", configYAML(freePort(), std::string(31, 'k')));
  Process p(kExe, dir.path, {{"BLOG_HOME", "1"}});
  EXPECT_EQ(p.Wait(), 1);
  EXPECT_NE(p.Stdout().find(R"("msg":"database connected")"), std::string::npos);
  EXPECT_EQ(p.Stdout().find("已生成初始管理员账号"), std::string::npos);
  // A non-empty database file proves the database was opened even though start-up was refused.
  EXPECT_GT(fs::file_size(dir.path / "data" / "kelpo.db"), 0u);
  int port = freePort();
  writeFile(dir.path / "config" / "config.yaml", configYAML(port));
  Process ok(kExe, dir.path, {{"BLOG_HOME", "1"}});
  ASSERT_TRUE(ok.WaitPort(port));
  EXPECT_NE(ok.Stdout().find("已生成初始管理员账号"), std::string::npos);
  ok.Signal(SIGTERM);
  EXPECT_EQ(ok.Wait(), 0);
}

// Three ways opening the database can fail: a sqlite file in a directory that does not exist, a
// mysql DSN that cannot be parsed, and a well-formed mysql DSN aimed at a port with nothing on it.
// Each must exit 1 with an err value starting with the stage that failed.
TEST(Process, UnopenableDatabaseIsFatal) {
  struct Case {
    std::string driver, dsn, err_prefix;
  };
  int closed_port = freePort();  // nothing listens there
  for (const auto& tc : std::vector<Case>{
           {"sqlite", "/nonexistent/dir/x.db", "open sqlite: "},
           {"mysql", "not a dsn", "open mysql: "},
           {"mysql", "u:p@tcp(127.0.0.1:" + std::to_string(closed_port) + ")/db", "ping mysql: "}}) {
    TempDir dir;
    // Written by hand instead of with configYAML so driver and dsn can be set. No server port
    // appears in this configuration.
    writeFile(dir.path / "config" / "config.yaml", "database:\n  driver: " + tc.driver +
                                                       "\n  dsn: \"" + tc.dsn + "\"\njwt:\n  secret: \"" +
                                                       kSecret + "\"\n");
    Process p(kExe, dir.path, {{"BLOG_HOME", "1"}});
    EXPECT_EQ(p.Wait(), 1) << tc.dsn;
    EXPECT_NE(p.Stdout().find(R"("level":"ERROR","msg":"db connect failed","err":")" + tc.err_prefix),
              std::string::npos)
        << p.Stdout();
  }
}

// An invalid cron publish_spec is logged as an ERROR while the server keeps answering. The spec
// "every minute" has 2 fields where 5 are required.
TEST(Process, BadPublishScheduleIsLoggedAndServingGoesOn) {
  TempDir dir;
  int port = freePort();
  writeFile(dir.path / "config" / "config.yaml",
            "server:\n  port: " + std::to_string(port) +
                "\ndatabase:\n  driver: sqlite\n  dsn: data/kelpo.db\njwt:\n  secret: \"" +
                kSecret + "\"\ncron:\n  enabled: true\n  publish_spec: every minute\n");
  Process p(kExe, dir.path, {{"BLOG_HOME", "1"}, {"BLOG_ADMIN_PASS", "pw-123456"}});
  ASSERT_TRUE(p.WaitPort(port)) << p.Stdout() << p.Stderr();
  // The port accepts connections as soon as it is bound, a moment before the
  // schedule is started, so the log line is waited for.
  EXPECT_TRUE(p.WaitOutput(
      R"("level":"ERROR","msg":"start cron failed","err":"expected exactly 5 fields, found 2: [every minute]")"))
      << p.Stdout();
  // The posts list answering 200 after the cron error shows serving was not stopped.
  EXPECT_EQ(request(port, "GET", "/api/v1/posts").status, 200);
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(), 0);
}
