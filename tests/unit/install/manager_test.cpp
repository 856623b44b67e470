// The wizard's run, the data source names it builds and the file it writes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <set>
#include <sstream>

#include "config/config.h"
#include "db/db.h"
#include "db/mysql/dsn.h"
#include "install/logo.h"
#include "install/manager.h"
#include "install/page.h"
#include "password/password.h"

using namespace fablor;
namespace fs = std::filesystem;

namespace {

// mkdtemp fills in the XXXXXX part and creates the folder. The destructor gives the owner full
// rights again before remove_all, so a folder whose mode was narrowed can still be deleted. Both
// calls use error_code overloads, so failures are ignored instead of thrown from a destructor.
struct TempDir {
  fs::path path;
  TempDir() {
    // The template must be a writable array because mkdtemp edits it in place.
    char tmpl[] = "/tmp/fablor-install-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path, ec);
  }
};

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Masking with 07777 keeps the permission and special bits and drops the file-type bits, so the
// result compares directly with 0600 or 0755. If stat fails, the test is marked failed and the
// zeroed struct gives 0.
unsigned fileMode(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Both levels of the returned row must be set before the first column is read. Otherwise the
// marker text "<missing>" is returned, so a missing key fails the string comparison clearly.
std::string settingValue(db::Database& d, const std::string& key) {
  auto row = d.QueryRow("SELECT setting_value FROM settings WHERE setting_key = ?", {key});
  return row && *row ? (**row)[0].Text() : "<missing>";
}

}  // namespace

// A backslash goes before @, :, / and the backslash itself. ?, = and & pass unchanged, and so do
// non-ASCII bytes. In one pass, "\@" becomes "\\" followed by "\@": each input character is
// escaped once.
TEST(EscapeDSN, BackslashBeforeEachSeparatorInOnePass) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"", ""},
      {"a@b", "a\\@b"},
      {"a:b/c", "a\\:b\\/c"},
      {"\\", "\\\\"},
      {"\\@", "\\\\\\@"},
      {"p?x=y&z", "p?x=y&z"},
      {"密码@1", "密码\\@1"},
  };
  for (const auto& c : cases) EXPECT_EQ(install::escapeDSN(c.in), c.out) << c.in;
}

// Built from fields, the DSN uses port 3306 when none is given and always appends the same
// charset, parseTime and loc parameters.
TEST(MySQLDSN, BuiltFromFieldsOrTakenWhole) {
  install::runReq r;
  r.dbHost = "db.local";
  r.dbUser = "u";
  r.dbPass = "p";
  r.dbName = "kelpo";
  EXPECT_EQ(install::mysqlDSN(r),
            "u:p@tcp(db.local:3306)/kelpo?charset=utf8mb4&parseTime=True&loc=Local");
  r.dbPort = "3307";
  r.dsn = "x:y@tcp(other:1)/z";
  // With a host the fields win and the whole DSN is ignored.
  EXPECT_EQ(install::mysqlDSN(r),
            "u:p@tcp(db.local:3307)/kelpo?charset=utf8mb4&parseTime=True&loc=Local");
  r.dbHost.clear();
  // With the host empty, the whole DSN is returned exactly as typed.
  EXPECT_EQ(install::mysqlDSN(r), "x:y@tcp(other:1)/z");

  // Each pointer-to-member clears one of host, user or name in turn. Any one of them missing
  // yields an empty DSN.
  for (auto clear : {&install::runReq::dbHost, &install::runReq::dbUser, &install::runReq::dbName}) {
    install::runReq m;
    m.dbHost = "h";
    m.dbUser = "u";
    m.dbName = "d";
    m.*clear = "";
    EXPECT_EQ(install::mysqlDSN(m), "");
  }
}

// Each case puts separators, backslashes, non-ASCII text or query-like text into a typed part. The
// parser must recover every part exactly, and an empty port must come back as 3306.
TEST(MySQLDSN, EveryTypedPartRoundTripsThroughTheParser) {
  struct Case {
    std::string user, pass, host, port, name;
  } cases[] = {
      {"in@st:a/b\\c", "p@ss:w/o\\rd", "127.0.0.1", "3306", "kelpo"},
      {"root", "", "::1", "", "kelpo?x=y&timeout=1ms"},
      {"用户", "秘密:@", "db.example", "13306", "博客/数据%41"},
      {"u\\", "\\", "h", "1", "a b+c"},
  };
  for (const auto& c : cases) {
    install::runReq r;
    r.dbUser = c.user;
    r.dbPass = c.pass;
    r.dbHost = c.host;
    r.dbPort = c.port;
    r.dbName = c.name;
    std::string dsn = install::mysqlDSN(r);
    auto parsed = db::mysql::ParseDSN(dsn);
    ASSERT_TRUE(parsed) << dsn << ": " << parsed.error().Message();
    EXPECT_EQ(parsed->user, c.user) << dsn;
    EXPECT_EQ(parsed->password, c.pass) << dsn;
    EXPECT_EQ(parsed->host, c.host) << dsn;
    EXPECT_EQ(parsed->port, c.port.empty() ? 3306u : std::stoul(c.port)) << dsn;
    EXPECT_EQ(parsed->dbname, c.name) << dsn;
    // Nothing typed reaches the parameters.
    EXPECT_EQ(parsed->timeout, std::chrono::milliseconds(10000)) << dsn;
    EXPECT_EQ(parsed->charset, "utf8mb4");
    EXPECT_TRUE(parsed->parse_time);
    EXPECT_EQ(parsed->loc, "Local");
  }
}

// A port that is not a number must make the DSN fail to parse instead of yielding a different
// host, database or timeout.
TEST(MySQLDSN, APortThatIsNoNumberCannotReshapeTheAddress) {
  install::runReq r;
  r.dbHost = "h";
  r.dbUser = "u";
  r.dbName = "d";
  r.dbPort = "1)/evil?timeout=1ms&x=(";
  auto parsed = db::mysql::ParseDSN(install::mysqlDSN(r));
  EXPECT_FALSE(parsed);
}

// A null member reads as an empty string, and unknown members are skipped. A top-level null and an
// empty object are both accepted.
TEST(ParseRunReq, MembersAreTextsAndTheRestIsIgnored) {
  auto ok = install::parseRunReq(
      R"({"dbDriver":"mysql","dbHost":null,"adminPass":"secret","extra":[1,2],"siteName":"站"})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->dbDriver, "mysql");
  EXPECT_EQ(ok->dbHost, "");
  EXPECT_EQ(ok->adminPass, "secret");
  EXPECT_EQ(ok->siteName, "站");
  EXPECT_TRUE(install::parseRunReq("null"));
  EXPECT_TRUE(install::parseRunReq("{}"));
  // Empty or truncated text, non-object values, non-string member values, and trailing text after
  // the object are all refused.
  for (std::string bad : {"", "{", "[]", "\"x\"", "42", R"({"adminPass":123456})",
                          R"({"dbDriver":true})", R"({"a":1} trailing)"}) {
    EXPECT_FALSE(install::parseRunReq(bad)) << bad;
  }
}

// A falsy result from writeConfig means success. Missing parent folders are created with mode 0755
// and the file gets 0600.
TEST(WriteConfig, FileReadsBackAsTheWizardsConfiguration) {
  TempDir dir;
  auto path = dir.path / "nested" / "config" / "config.yaml";
  install::Manager m(path.string(), (dir.path / "data").string());
  // Quotes, backslashes, controls, separators and non-ASCII must all survive.
  const std::string dsn = "u:\"p\\\\@\"\t\n\x01\x7f@tcp(h:1)/数据\u2028\u0085😀?x=1";
  ASSERT_FALSE(m.writeConfig("mysql", dsn));
  EXPECT_EQ(fileMode(path), 0600u);
  EXPECT_EQ(fileMode(path.parent_path()), 0755u);

  auto cfg = config::Load(path.string());
  ASSERT_TRUE(cfg) << cfg.error().Message();
  EXPECT_EQ(cfg->Database.Driver, "mysql");
  EXPECT_EQ(cfg->Database.DSN, dsn);
  // 64 lowercase hex characters is the shape randHex(32) produces.
  EXPECT_TRUE(std::regex_match(cfg->JWT.Secret, std::regex("[0-9a-f]{64}"))) << cfg->JWT.Secret;
  EXPECT_EQ(cfg->Server.Port, 8000);
  EXPECT_EQ(cfg->Server.Mode, "release");
  EXPECT_TRUE(cfg->Server.AllowedOrigins.empty());
  EXPECT_EQ(cfg->Server.WebDistDir, "web/dist");
  EXPECT_FALSE(cfg->Server.CookieSecure);
  EXPECT_EQ(cfg->Database.MaxOpenConns, 25);
  EXPECT_EQ(cfg->Database.MaxIdleConns, 10);
  EXPECT_EQ(cfg->JWT.AccessTTLMin, 120);
  EXPECT_EQ(cfg->JWT.RefreshTTLh, 168);
  EXPECT_EQ(cfg->Upload.Driver, "local");
  EXPECT_EQ(cfg->Upload.Dir, "uploads");
  EXPECT_EQ(cfg->Upload.PublicBase, "/uploads");
  EXPECT_EQ(cfg->Upload.MaxSizeMB, 10);
  EXPECT_EQ(cfg->Upload.AllowedTypes,
            (std::vector<std::string>{"image/jpeg", "image/png", "image/gif", "image/webp"}));
  EXPECT_TRUE(cfg->Cron.Enabled);
  EXPECT_EQ(cfg->Cron.PublishSpec, "@every 1m");
  EXPECT_EQ(cfg->RateLimit.CommentPerMin, 3);
  EXPECT_EQ(cfg->RateLimit.LikePerMin, 20);
  EXPECT_EQ(cfg->RateLimit.LoginPerMin, 5);
  EXPECT_EQ(cfg->Log.Level, "info");
  EXPECT_EQ(cfg->Log.File, "");

  // The layout itself: sections in order, a blank line between them, a final
  // line break.
  std::string text = readFile(path);
  // rfind with start position 0 only matches at the beginning, so it acts as a starts-with check
  // on the first section.
  EXPECT_EQ(text.rfind("server:\n  port: 8000\n  mode: release\n  allowed_origins: []\n", 0), 0u);
  EXPECT_NE(text.find("  cookie_secure: false\n\ndatabase:\n  driver: mysql\n  dsn: \""),
            std::string::npos);
  EXPECT_NE(text.find("  allowed_types:\n    - \"image/jpeg\"\n    - \"image/png\"\n"),
            std::string::npos);
  EXPECT_TRUE(text.ends_with("log:\n  level: info\n  file: \"\"\n"));
}

// A 0644 file with other content is replaced by a 0600 file. Each write draws a new JWT secret.
TEST(WriteConfig, ReplacesAnExistingFileWholeWithAFreshSecret) {
  TempDir dir;
  auto path = dir.path / "config.yaml";
  {
    std::ofstream(path) << "old: content\n";
  }
  fs::permissions(path, fs::perms(0644));
  install::Manager m(path.string(), dir.path.string());
  ASSERT_FALSE(m.writeConfig("sqlite", "/x/kelpo.db"));
  auto first = config::Load(path.string());
  ASSERT_TRUE(first);
  EXPECT_EQ(fileMode(path), 0600u);
  ASSERT_FALSE(m.writeConfig("sqlite", "/x/kelpo.db"));
  auto second = config::Load(path.string());
  ASSERT_TRUE(second);
  EXPECT_NE(first->JWT.Secret, second->JWT.Secret);
  // No temporary file is left beside it.
  std::vector<std::string> names;
  // The folder must hold only config.yaml afterwards, so nothing written during the replacement
  // stays behind.
  for (const auto& e : fs::directory_iterator(dir.path)) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"config.yaml"});
}

// randHex(n) is expected to give 2n lowercase hex characters. Two calls must differ, and n = 0
// gives an empty string.
TEST(RandHex, LowerCaseHexOfTwiceTheLength) {
  auto a = install::randHex(32), b = install::randHex(32);
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(std::regex_match(*a, std::regex("[0-9a-f]{64}")));
  EXPECT_NE(*a, *b);
  EXPECT_EQ(install::randHex(0)->size(), 0u);
}

// dir is declared first so its path exists before config and data are computed from it; reordering
// the members would build those paths from an empty path. config's folder does not exist yet.
class InstallRun : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path config = dir.path / "config" / "config.yaml";
  fs::path data = dir.path / "data";
  install::Manager m{config.string(), data.string()};
};

// A password alone installs SQLite at data/kelpo.db with username "admin". site_name is stored as
// a JSON string, so the stored text includes the quotes.
TEST_F(InstallRun, OnlyAPasswordInstallsSQLiteWithDefaults) {
  auto a = m.Run(R"({"adminPass":"123456"})");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.message, "ok");
  EXPECT_TRUE(m.Installed());
  auto cfg = config::Load(config.string());
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->Database.Driver, "sqlite");
  EXPECT_EQ(cfg->Database.DSN, (data / "kelpo.db").string());

  auto d = db::NewDB("sqlite", cfg->Database.DSN, 2, 2, false);
  ASSERT_TRUE(d);
  auto row = (*d)->QueryRow("SELECT username, password_hash FROM admin_users");
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((**row)[0].Text(), "admin");
  EXPECT_TRUE(password::Verify((**row)[1].Text(), "123456"));
  EXPECT_EQ(settingValue(**d, "site_name"), R"("Fablor")");

  // A second run is refused with 400, and the admin table still holds exactly one row.
  auto again = m.Run(R"({"adminPass":"123456"})");
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(again.message, "系统已安装");
  EXPECT_EQ((*d)->QueryInt("SELECT count(*) FROM admin_users").value(), 1);
}

// The cases show the order of checks. Unparsable input or a non-string password comes first, then
// password length, then the MySQL host, user and name. None of these refusals may create the
// config file.
TEST_F(InstallRun, ChecksInOrderAndRefusalsWriteNoFile) {
  struct Case {
    std::string body;
    int status;
    std::string message;
  } cases[] = {
      {"not json", 400, "参数错误"},
      {R"({"adminPass":12345678})", 400, "参数错误"},
      {"{}", 400, "管理员密码至少 6 位"},
      {R"({"adminPass":"12345"})", 400, "管理员密码至少 6 位"},
      // Length counts bytes: one Chinese character is three.
      {R"({"adminPass":"密"})", 400, "管理员密码至少 6 位"},
      {R"({"dbDriver":"mysql","adminPass":"123456"})", 400, "请填写数据库地址、用户名和数据库名"},
      {R"({"dbDriver":"mysql","dbHost":"h","dbName":"d","adminPass":"123456"})", 400,
       "请填写数据库地址、用户名和数据库名"},
      {R"({"dbDriver":"mysql","dbHost":"h","dbUser":"u","adminPass":"123456"})", 400,
       "请填写数据库地址、用户名和数据库名"},
  };
  for (const auto& c : cases) {
    auto a = m.Run(c.body);
    EXPECT_EQ(a.status, c.status) << c.body;
    EXPECT_EQ(a.message, c.message) << c.body;
  }
  EXPECT_FALSE(m.Installed());
  EXPECT_FALSE(fs::exists(config));
  // With false as the second argument, even "{}" gets the parse-error message instead of the
  // password-length one.
  EXPECT_EQ(m.Run("{}", false).message, "参数错误");
}

// Length counts bytes, so the two three-byte characters in the password make 6 and pass. "MySQL"
// does not match the MySQL driver and falls back to SQLite.
TEST_F(InstallRun, TwoChineseCharactersAndACapitalisedDriverInstallSQLite) {
  auto a = m.Run(
      R"({"dbDriver":"MySQL","adminPass":"密码","adminUser":"站长","siteName":"我的 \"博客\" <b>"})");
  ASSERT_EQ(a.status, 200) << a.message;
  auto cfg = config::Load(config.string());
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->Database.Driver, "sqlite");
  auto d = db::NewDB("sqlite", cfg->Database.DSN, 2, 2, false);
  ASSERT_TRUE(d);
  auto row = (*d)->QueryRow("SELECT username, password_hash FROM admin_users");
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((**row)[0].Text(), "站长");
  EXPECT_TRUE(password::Verify((**row)[1].Text(), "密码"));
  EXPECT_EQ(settingValue(**d, "site_name"), R"("我的 \"博客\" \u003cb\u003e")");
}

// The error message is the connection-failure text, and no config file is written.
TEST_F(InstallRun, UnreachableMySQLAnswersConnectFailureAndWritesNothing) {
  // A loopback port nobody listens on: refused at once.
  auto a = m.Run(
      R"({"dbDriver":"mysql","dbHost":"127.0.0.1","dbPort":"1","dbUser":"u","dbName":"d","adminPass":"123456"})");
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.message, "数据库连接失败，请检查数据库配置");
  EXPECT_FALSE(fs::exists(config));
  EXPECT_FALSE(m.Installed());
}

// The data path runs through a regular file, so creating the data folder fails and the answer is
// 500.
TEST_F(InstallRun, DataDirectoryThatCannotBeMadeIs500) {
  std::ofstream(dir.path / "file") << "x";
  install::Manager blocked(config.string(), (dir.path / "file" / "data").string());
  auto a = blocked.Run(R"({"adminPass":"123456"})");
  EXPECT_EQ(a.status, 500);
  EXPECT_EQ(a.message, "创建数据目录失败");
}

// A file named config blocks the config folder, so writing the config fails after the database is
// seeded. Once the blocker is removed, a retry with another user and password succeeds, yet the
// table still has one admin.
TEST_F(InstallRun, ConfigThatCannotBeWrittenIs500AndARetryWorks) {
  // The configuration's directory is a file for now.
  fs::create_directories(dir.path);
  std::ofstream(dir.path / "config") << "x";
  auto a = m.Run(R"({"adminPass":"123456"})");
  EXPECT_EQ(a.status, 500);
  EXPECT_EQ(a.message, "写入配置失败");
  EXPECT_FALSE(m.Installed());
  // The database was seeded already; the retry finds it and adds no second
  // administrator.
  fs::remove(dir.path / "config");
  auto b = m.Run(R"({"adminPass":"654321","adminUser":"other"})");
  EXPECT_EQ(b.status, 200) << b.message;
  auto d = db::NewDB("sqlite", (data / "kelpo.db").string(), 2, 2, false);
  ASSERT_TRUE(d);
  EXPECT_EQ((*d)->QueryInt("SELECT count(*) FROM admin_users").value(), 1);
}

// Two runs start at once. The multiset ignores which finishes first: exactly one must get "ok" and
// the other the already-installed message, with one admin row.
TEST_F(InstallRun, ConcurrentRunsAreSerialised) {
  auto run = [&] { return m.Run(R"({"adminPass":"123456"})"); };
  auto f1 = std::async(std::launch::async, run);
  auto f2 = std::async(std::launch::async, run);
  auto a = f1.get(), b = f2.get();
  std::multiset<std::string> got{a.message, b.message};
  EXPECT_EQ(got, (std::multiset<std::string>{"ok", "系统已安装"}));
  auto d = db::NewDB("sqlite", (data / "kelpo.db").string(), 2, 2, false);
  ASSERT_TRUE(d);
  EXPECT_EQ((*d)->QueryInt("SELECT count(*) FROM admin_users").value(), 1);
}

// The page must contain each step's text, the validation messages, and the /install endpoints it
// calls.
TEST(InstallAssets, PageIsSelfContainedAndLogoIsAPNG) {
  std::string_view page = install::Page();
  for (std::string_view text :
       {"<title>Fablor 安装向导</title>", "第一步 · 数据库配置", "第二步 · 安装前须知",
        "第三步 · 管理员与站点", "数据库", "注意事项", "管理员 / 站点", "data/kelpo.db", "utf8mb4",
        "下一步", "上一步", "开始安装", "正在安装…", "管理员密码至少 6 位",
        "请填写数据库地址、用户名和数据库名", "安装完成！", "安装失败，请检查配置后重试",
        "/install/status", "/install/run", "/install/logo.png", "/admin/login"}) {
    EXPECT_NE(page.find(text), std::string_view::npos) << text;
  }
  // No request leaves the server: no absolute URL, no protocol-relative one.
  EXPECT_EQ(page.find("http://"), std::string_view::npos);
  EXPECT_EQ(page.find("https://"), std::string_view::npos);
  EXPECT_EQ(page.find("\"//"), std::string_view::npos);
  EXPECT_EQ(page.find("@import"), std::string_view::npos);
  // The page never sends a whole DSN.
  EXPECT_EQ(page.find("dsn"), std::string_view::npos);

  std::string_view logo = install::Logo();
  // 33 bytes covers the 8-byte signature, the 4-byte length, the 4-byte IHDR type, the 13 bytes of
  // IHDR data and its 4-byte CRC. be32 reads big-endian, so offsets 16 and 20 are the width and
  // height, here 128 by 128.
  ASSERT_GT(logo.size(), 33u);
  EXPECT_EQ(logo.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(logo.substr(12, 4), "IHDR");
  auto be32 = [&](size_t at) {
    return (uint32_t(uint8_t(logo[at])) << 24) | (uint32_t(uint8_t(logo[at + 1])) << 16) |
           (uint32_t(uint8_t(logo[at + 2])) << 8) | uint32_t(uint8_t(logo[at + 3]));
  };
  EXPECT_EQ(be32(16), 128u);
  EXPECT_EQ(be32(20), 128u);
  // A second call must return the same buffer, so the logo data is made only once.
  EXPECT_EQ(logo.data(), install::Logo().data());  // drawn once
}
