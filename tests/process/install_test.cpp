// The installation wizard in the real executable: first start without a
// configuration, the run, and the same process carrying on as the blog.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/json.hpp>
#include <cstdlib>
#include <cstring>
#include <future>
#include <regex>
#include <set>

#include "config/config.h"
#include "db/db.h"
#include "db/mysql/dsn.h"
#include "password/password.h"
#include "proc.h"

using namespace proctest;
using namespace fablor;

namespace {

// The executable every test starts, taken from the FABLOR_BINARY macro.
const std::string kExe = FABLOR_BINARY;
// Passed as extra_headers, which request appends verbatim, so it must keep its trailing CRLF.
const std::string kJSON = "Content-Type: application/json\r\n";

// A first start: no configuration, the wizard on its own port, the blog to
// come on another.
struct FirstStart {
  // Declared before proc, so config is built from an existing dir.path and, since members are
  // destroyed in reverse order, the child is killed before the directory is removed.
  TempDir dir;
  // The two ports are picked separately and reach the child only through the environment below.
  int install_port = freePort();
  int server_port = freePort();
  // Where the wizard is expected to write its configuration, relative to the child's working
  // directory.
  fs::path config = dir.path / "config" / "config.yaml";
  std::unique_ptr<Process> proc;
  FirstStart() {
    // Process drops inherited BLOG_ and KELPO_ variables, so these three are the only ones of that
    // kind the child sees.
    proc = std::make_unique<Process>(kExe, dir.path,
                                     std::map<std::string, std::string>{
                                         {"BLOG_HOME", "1"},
                                         {"BLOG_INSTALL_PORT", std::to_string(install_port)},
                                         {"BLOG_SERVER_PORT", std::to_string(server_port)}});
    // EXPECT rather than ASSERT, because a constructor cannot return early; a failure prints the
    // child's standard error.
    EXPECT_TRUE(proc->WaitPort(install_port)) << proc->Stderr();
  }
  // Posts the body as JSON to the wizard; an empty body is sent without Content-Length.
  Reply run(const std::string& body) {
    return request(install_port, "POST", "/install/run", body, kJSON);
  }
  // After a successful run: the wizard hands over to the blog.
  void expectServing() {
    // Order matters: the hand-over message on standard output, then the blog's port, then its
    // health route, and last a refused dial on the wizard's port, showing the same process closed
    // it.
    ASSERT_TRUE(proc->WaitOutput("\n  安装完成，正在启动 Fablor 服务…\n\n")) << proc->Stdout();
    ASSERT_TRUE(proc->WaitPort(server_port)) << proc->Stdout() << proc->Stderr();
    EXPECT_EQ(request(server_port, "GET", "/api/v1/health").status, 200);
    EXPECT_EQ(dial(install_port), -1) << "the install server is still listening";
  }
  // After a failed load the failure is recorded and a default Config is returned, so callers go on
  // with empty fields.
  config::Config loadConfig() {
    auto cfg = config::Load(config.string());
    EXPECT_TRUE(cfg) << (cfg ? "" : cfg.error().Message());
    return cfg ? *cfg : config::Config{};
  }
  void stop() {
    // A hang also fails the check below: Wait gives nullopt after its 15 s default, and nullopt
    // never equals 0.
    proc->Signal(SIGTERM);
    EXPECT_EQ(proc->Wait(), 0);
  }
};

// Permission bits including setuid, setgid and sticky, or 0 when stat fails, so a missing file
// never matches 0600.
unsigned fileMode(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// The one administrator's name, and whether `password` matches its hash.
std::pair<std::string, bool> adminCheck(const config::Config& cfg, const std::string& password) {
  // On failure the error text, in angle brackets, takes the name's place, so the caller's check on
  // the name shows why.
  auto d = db::NewDB(cfg.Database.Driver, cfg.Database.DSN, 2, 2, false);
  if (!d) return {"<" + d.error().Message() + ">", false};
  auto rows = (*d)->Query("SELECT username, password_hash FROM admin_users");
  // Zero rows and several rows both give a marker name and false.
  if (!rows || rows->size() != 1) return {"<not exactly one administrator>", false};
  // Column 0 is the username and column 1 the hash, in the order the SELECT names them.
  return {(*rows)[0][0].Text(), password::Verify((*rows)[0][1].Text(), password)};
}

}  // namespace

TEST(Install, FirstStartOffersOnlyTheWizard) {
  FirstStart s;
  auto page = request(s.install_port, "GET", "/install");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.headers["content-type"], "text/html; charset=utf-8");
  EXPECT_NE(page.body.find("<title>Fablor 安装向导</title>"), std::string::npos);
  auto logo = request(s.install_port, "GET", "/install/logo.png");
  EXPECT_EQ(logo.status, 200);
  EXPECT_EQ(logo.headers["content-type"], "image/png");
  // The eight-byte PNG file signature.
  EXPECT_EQ(logo.body.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  auto status = request(s.install_port, "GET", "/install/status");
  EXPECT_EQ(status.status, 200);
  EXPECT_EQ(status.body, R"({"installed":false})");
  // Even GET on the run endpoint, which the wizard takes as POST, is redirected to the wizard
  // page.
  for (auto [method, path] : {std::pair{"GET", "/"}, {"GET", "/admin/login"},
                              {"POST", "/api/v1/admin/auth/login"}, {"GET", "/install/run"}}) {
    auto r = request(s.install_port, method, path);
    EXPECT_EQ(r.status, 302) << method << " " << path;
    EXPECT_EQ(r.headers["location"], "/install") << method << " " << path;
  }
  // Refused runs write nothing and leave the wizard waiting.
  auto short_pw = s.run(R"({"adminPass":"12345"})");
  EXPECT_EQ(short_pw.status, 400);
  EXPECT_EQ(short_pw.body, R"({"message":"管理员密码至少 6 位"})");
  auto bad = s.run("{not json");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, R"({"message":"参数错误"})");
  // Nobody listens there: the connection is refused at once.
  auto unreachable = s.run(R"({"dbDriver":"mysql","dbHost":"127.0.0.1","dbPort":")" +
                           std::to_string(freePort()) +
                           R"(","dbUser":"u","dbPass":"p","dbName":"kelpo","adminPass":"123456"})");
  EXPECT_EQ(unreachable.status, 400);
  EXPECT_EQ(unreachable.body, R"({"message":"数据库连接失败，请检查数据库配置"})");
  std::this_thread::sleep_for(1s);  // longer than the wizard's poll
  // None of the three refused runs wrote a configuration, and the wizard still reports itself not
  // installed.
  EXPECT_FALSE(fs::exists(s.config));
  EXPECT_TRUE(s.proc->Running());
  EXPECT_EQ(request(s.install_port, "GET", "/install/status").body, R"({"installed":false})");
  s.stop();
}

TEST(Install, OnlyAPasswordInstallsSQLiteAndTheSameProcessServes) {
  FirstStart s;
  // Two runs at once: one installs, the other waits for it and is refused.
  auto r1 = std::async(std::launch::async, [&] { return s.run(R"({"adminPass":"123456"})"); });
  auto r2 = std::async(std::launch::async, [&] { return s.run(R"({"adminPass":"abcdef"})"); });
  Reply a = r1.get(), b = r2.get();
  std::multiset<std::string> bodies{a.body, b.body};
  EXPECT_EQ(bodies, (std::multiset<std::string>{R"({"message":"ok"})",
                                                R"({"message":"系统已安装"})"}));
  EXPECT_EQ(a.status + b.status, 200 + 400);
  // Only the password of the run that succeeded is the administrator's.
  const std::string used = a.status == 200 ? "123456" : "abcdef";

  EXPECT_EQ(fileMode(s.config), 0600u);
  auto cfg = s.loadConfig();
  EXPECT_EQ(cfg.Database.Driver, "sqlite");
  // An absolute path under data beside config in the child's working directory.
  EXPECT_EQ(cfg.Database.DSN, (s.dir.path / "data" / "kelpo.db").string());
  // 64 lowercase hex characters.
  EXPECT_TRUE(std::regex_match(cfg.JWT.Secret, std::regex("[0-9a-f]{64}"))) << cfg.JWT.Secret;
  // No temporary file beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(s.config.parent_path()), fs::directory_iterator()),
            1);

  s.expectServing();
  auto [user, ok] = adminCheck(cfg, used);
  EXPECT_EQ(user, "admin");
  EXPECT_TRUE(ok);
  // The blog speaks under the name the wizard gave it.
  auto site = request(s.server_port, "GET", "/api/v1/site");
  EXPECT_NE(site.body.find(R"("site_name":"Fablor")"), std::string::npos) << site.body;
  s.stop();

  // Each install has its own secret.
  FirstStart other;
  // A fresh temporary directory and fresh ports, so this is a second independent first start.
  ASSERT_EQ(other.run(R"({"adminPass":"123456"})").status, 200);
  EXPECT_NE(other.loadConfig().JWT.Secret, cfg.JWT.Secret);
  other.stop();
}

TEST(Install, TwoChineseCharactersPassAndCapitalisedMySQLMeansSQLite) {
  FirstStart s;
  // "密码" is two characters but six bytes in UTF-8, and this run is accepted where the five-byte
  // "12345" was refused; the capitalised driver name still ends in SQLite.
  auto r = s.run(
      R"({"dbDriver":"MySQL","dbHost":"127.0.0.1","dbUser":"u","dbName":"d","adminPass":"密码","adminUser":"站长","siteName":"我的博客"})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"message":"ok"})");
  auto cfg = s.loadConfig();
  EXPECT_EQ(cfg.Database.Driver, "sqlite");
  s.expectServing();
  auto [user, ok] = adminCheck(cfg, "密码");
  EXPECT_EQ(user, "站长");
  EXPECT_TRUE(ok);
  auto site = request(s.server_port, "GET", "/api/v1/site");
  EXPECT_NE(site.body.find(R"("site_name":"我的博客")"), std::string::npos) << site.body;
  s.stop();
}

TEST(Install, CtrlCOrSigtermEndsInstallModeAtOnceWithStatusZero) {
  // Each signal gets its own fresh first start.
  for (int sig : {SIGINT, SIGTERM}) {
    FirstStart s;
    auto start = std::chrono::steady_clock::now();
    s.proc->Signal(sig);
    // nullopt, a process still running after 5 s, never equals 0, so a hang fails here.
    EXPECT_EQ(s.proc->Wait(5s), 0) << strsignal(sig);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << strsignal(sig);
    EXPECT_FALSE(fs::exists(s.config));
  }
}

TEST(Install, BusyPortIsReportedAndCtrlCStillEndsTheWait) {
  // Something else holds the port (on every address, as the wizard would).
  int holder = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int off = 0;
  // V6ONLY off makes the IPv6 socket hold the port for IPv4 too.
  setsockopt(holder, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_any;
  // sin6_port is zero, so the kernel picks the port, read back with getsockname below.
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(holder, 1), 0);
  socklen_t len = sizeof a;
  getsockname(holder, reinterpret_cast<sockaddr*>(&a), &len);
  int port = ntohs(a.sin6_port);

  TempDir dir;
  // Only the install port is set, since the wizard is never expected to hand over here.
  Process p(kExe, dir.path, {{"BLOG_HOME", "1"}, {"BLOG_INSTALL_PORT", std::to_string(port)}});
  // Polls standard error for up to 10 s for the wizard's error prefix.
  auto until = std::chrono::steady_clock::now() + 10s;
  while (p.Stderr().find("install server error: ") == std::string::npos &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(20ms);
  EXPECT_NE(p.Stderr().find("install server error: "), std::string::npos);
  // Reporting the busy port does not end the process; only the signal below does.
  EXPECT_TRUE(p.Running());
  p.Signal(SIGINT);
  EXPECT_EQ(p.Wait(5s), 0);
  // The port is held until the child has exited.
  close(holder);
}

namespace {

// Runs SQL as the test server's root over its socket (the test user may not
// create users). Empty when it worked, else why not.
std::string mariadbRoot(const std::string& sql) {
  const char* d = std::getenv("FABLOR_MARIADB_DIR");
  // An empty FABLOR_MARIADB_DIR counts as unset.
  std::string dir = d && *d ? d : "/tmp/fablor-mariadb";
  TempDir tmp;
  writeFile(tmp.path / "q.sql", sql);
  // --no-defaults skips option files; standard output and error both go to out.txt, read only on
  // failure.
  std::string cmd = "mariadb --no-defaults --socket=" + dir + "/run/mysqld.sock -uroot < " +
                    (tmp.path / "q.sql").string() + " > " + (tmp.path / "out.txt").string() +
                    " 2>&1";
  if (std::system(cmd.c_str()) == 0) return "";
  std::string out = readFile(tmp.path / "out.txt");
  // A failure with no output still gets a message, keeping "empty means it worked" for callers.
  return out.empty() ? "mariadb client failed" : out;
}

}  // namespace

TEST(Install, MySQLUserAndPasswordWithSeparatorsRoundTrip) {
  const char* env = std::getenv("FABLOR_TEST_MYSQL_DSN");
  // The whole test needs a reachable MySQL-compatible server named by this variable.
  if (!env || !*env) GTEST_SKIP() << "FABLOR_TEST_MYSQL_DSN is not set";
  auto server = db::mysql::ParseDSN(env);
  ASSERT_TRUE(server);
  // Every separator of the address in the credentials, and a database name
  // that would add driver parameters if it were taken as written.
  const std::string user = "in@st:a/b\\c";
  const std::string pass = "p@ss:w/o\\rd";
  // The process id keeps concurrent runs from sharing a database.
  const std::string name = "blogtest_kelpo?timeout=1ms&x=" + std::to_string(::getpid());
  // Quotes a SQL string literal with backslash escapes: a\b becomes 'a\\b', and it's becomes
  // 'it\'s'.
  auto sqlText = [](const std::string& s) {
    std::string out;
    for (char c : s) {
      if (c == '\\' || c == '\'') out += '\\';
      out += c;
    }
    return "'" + out + "'";
  };
  const std::string account = sqlText(user) + "@'127.0.0.1'";
  std::string err = mariadbRoot("CREATE DATABASE `" + name + "` CHARACTER SET utf8mb4;\n" +
                                "CREATE USER " + account + " IDENTIFIED BY " + sqlText(pass) +
                                ";\nGRANT ALL PRIVILEGES ON `" + name + "`.* TO " + account + ";\n");
  // A server that refuses user creation skips the test rather than failing it.
  if (!err.empty()) GTEST_SKIP() << "cannot create a user in the test MariaDB: " << err;
  struct Cleanup {
    std::string sql;
    ~Cleanup() { (void)mariadbRoot(sql); }
  } cleanup{"DROP USER IF EXISTS " + account + ";\nDROP DATABASE IF EXISTS `" + name + "`;\n"};

  // Declared after cleanup, so the child is killed before the database is dropped.
  FirstStart s;
  // Serialising a JSON object escapes the backslashes in the credentials for the request body.
  boost::json::object body{{"dbDriver", "mysql"},
                           {"dbHost", server->host},
                           {"dbPort", std::to_string(server->port)},
                           {"dbUser", user},
                           {"dbPass", pass},
                           {"dbName", name},
                           {"adminPass", "123456"}};
  auto r = s.run(boost::json::serialize(body));
  // Checked before the status ASSERT so the body and standard output are shown when the run fails.
  EXPECT_EQ(r.body, R"({"message":"ok"})") << s.proc->Stdout();
  ASSERT_EQ(r.status, 200);

  auto cfg = s.loadConfig();
  EXPECT_EQ(cfg.Database.Driver, "mysql");
  auto parsed = db::mysql::ParseDSN(cfg.Database.DSN);
  ASSERT_TRUE(parsed) << cfg.Database.DSN;
  EXPECT_EQ(parsed->user, user);
  EXPECT_EQ(parsed->password, pass);
  EXPECT_EQ(parsed->dbname, name);
  // The 1ms in the database name did not become the driver's timeout, which stays 10000 ms.
  EXPECT_EQ(parsed->timeout, std::chrono::milliseconds(10000));
  EXPECT_NE(cfg.Database.DSN.find("in\\@st\\:a\\/b\\\\c:p\\@ss\\:w\\/o\\\\rd@tcp("),
            std::string::npos)
      << cfg.Database.DSN;

  // Serve mode reads the same address from the file and reaches the same
  // database.
  s.expectServing();
  auto [admin, ok] = adminCheck(cfg, "123456");
  EXPECT_EQ(admin, "admin");
  EXPECT_TRUE(ok);
  s.stop();
}
