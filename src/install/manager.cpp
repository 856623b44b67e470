#include "install/manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "core/json.h"
#include "core/log.h"
#include "core/random.h"
#include "core/timeutil.h"
#include "db/schema.h"
#include "db/seed.h"
#include "db/value.h"
#include "http/router.h"
#include "install/logo.h"
#include "install/page.h"

namespace fablor::install {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kRunBodyLimit = 64 << 10;

errs::Error sysError(std::string_view what, const std::string& path, int err) {
  return errs::Error(std::string(what) + " " + path + ": " + std::strerror(err));
}

// Creates the directory and its missing parents with permissions 0755.
errs::Error mkdirAll(const fs::path& dir) {
  if (dir.empty()) return {};
  fs::path p;
  for (const auto& part : dir) {
    p /= part;
    if (::mkdir(p.c_str(), 0755) != 0 && errno != EEXIST) return sysError("mkdir", p, errno);
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return sysError("stat", dir, errno);
  if (!S_ISDIR(st.st_mode)) return errs::Error("not a directory: " + dir.string());
  return {};
}

// Owns a descriptor and, until released, the temporary file it was made for.
class TempFile {
 public:
  TempFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  // Closes the descriptor, reporting a failed close (a lost write).
  int Close() {
    int r = ::close(fd_);
    fd_ = -1;
    return r;
  }
  // The file has been renamed into place: nothing left to remove.
  void Keep() { path_.clear(); }

 private:
  int fd_;
  std::string path_;
};

errs::Error writeAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return sysError("write", path, errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// One UTF-8 sequence at s[i]: its code point and length, or length 0 when the
// bytes are not valid UTF-8.
std::pair<char32_t, size_t> decodeUTF8(std::string_view s, size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return {b, 1};
  size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
  if (len == 0 || b > 0xF4 || i + len > s.size()) return {0, 0};
  char32_t cp = b & (0x3F >> (len - 1));
  for (size_t k = 1; k < len; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return {0, 0};
    cp = (cp << 6) | (c & 0x3F);
  }
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0, 0};
  return {cp, len};
}

// Characters a YAML double-quoted scalar must not carry as they are: controls,
// line and paragraph separators, the byte-order mark and non-characters.
bool yamlPrintable(char32_t cp) {
  if (cp < 0x20 || cp == 0x7F) return false;
  if (cp >= 0x80 && cp <= 0x9F) return false;
  if (cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF || cp == 0xFFFE || cp == 0xFFFF) return false;
  return true;
}

void appendHex(std::string& out, uint32_t v, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(v >> shift) & 0xF];
}

}  // namespace

errs::Result<runReq> parseRunReq(std::string_view body) {
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(body, ec);
  if (ec) return errs::Error("malformed JSON: " + ec.message());
  runReq req;
  // A JSON null leaves every member empty, as an empty object would.
  if (v.is_null()) return req;
  if (!v.is_object()) return errs::Error("body is not a JSON object");
  const auto& obj = v.as_object();
  struct Field {
    std::string_view name;
    std::string runReq::*member;
  };
  static constexpr Field kFields[] = {
      {"dbDriver", &runReq::dbDriver}, {"dbHost", &runReq::dbHost},
      {"dbPort", &runReq::dbPort},     {"dbUser", &runReq::dbUser},
      {"dbPass", &runReq::dbPass},     {"dbName", &runReq::dbName},
      {"dsn", &runReq::dsn},           {"siteName", &runReq::siteName},
      {"adminUser", &runReq::adminUser}, {"adminPass", &runReq::adminPass},
  };
  for (const auto& f : kFields) {
    auto it = obj.find(f.name);
    if (it == obj.end() || it->value().is_null()) continue;
    if (!it->value().is_string()) return errs::Error(std::string(f.name) + " is not a text");
    const auto& s = it->value().get_string();
    req.*f.member = std::string(s.data(), s.size());
  }
  return req;
}

std::string escapeDSN(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == '\\' || c == '@' || c == ':' || c == '/') out += '\\';
    out += c;
  }
  return out;
}

std::string escapeDBName(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_' || c == '.' || c == '~';
    if (unreserved) {
      out += ch;
    } else {
      out += '%';
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::string mysqlDSN(const runReq& req) {
  if (req.dbHost.empty() && !req.dsn.empty()) return req.dsn;
  if (req.dbHost.empty() || req.dbUser.empty() || req.dbName.empty()) return "";
  const std::string port = req.dbPort.empty() ? "3306" : req.dbPort;
  // Every part the owner typed is escaped: the credentials, host and port so
  // that they cannot move the "@", ":" and "/" the address is split at, the
  // database name so that it cannot start the parameter list.
  return escapeDSN(req.dbUser) + ":" + escapeDSN(req.dbPass) + "@tcp(" + escapeDSN(req.dbHost) +
         ":" + escapeDSN(port) + ")/" + escapeDBName(req.dbName) +
         "?charset=utf8mb4&parseTime=True&loc=Local";
}

errs::Result<std::string> randHex(size_t n) { return random::Hex(n); }

std::string yamlQuote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    auto [cp, len] = decodeUTF8(s, i);
    if (len == 0) {
      // Not UTF-8: YAML has no escape for a raw byte, so the byte's value
      // stands in as a code point (the closest a reader can give back).
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(s[i]), 2);
      ++i;
      continue;
    }
    if (cp == '"' || cp == '\\') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (yamlPrintable(cp)) {
      out.append(s.substr(i, len));
    } else if (cp <= 0xFF) {
      out += "\\x";
      appendHex(out, cp, 2);
    } else if (cp <= 0xFFFF) {
      out += "\\u";
      appendHex(out, cp, 4);
    } else {
      out += "\\U";
      appendHex(out, cp, 8);
    }
    i += len;
  }
  out += '"';
  return out;
}

std::string configYAML(std::string_view driver, std::string_view dsn, std::string_view secret) {
  std::string y;
  y += "server:\n";
  y += "  port: 8000\n";
  y += "  mode: release\n";
  y += "  allowed_origins: []\n";
  y += "  web_dist_dir: \"web/dist\"\n";
  y += "  cookie_secure: false\n";
  y += "\n";
  y += "database:\n";
  y += "  driver: " + std::string(driver) + "\n";
  y += "  dsn: " + yamlQuote(dsn) + "\n";
  y += "  max_open_conns: 25\n";
  y += "  max_idle_conns: 10\n";
  y += "\n";
  y += "jwt:\n";
  y += "  secret: " + yamlQuote(secret) + "\n";
  y += "  access_ttl_min: 120\n";
  y += "  refresh_ttl_h: 168\n";
  y += "\n";
  y += "upload:\n";
  y += "  driver: local\n";
  y += "  dir: \"uploads\"\n";
  y += "  public_base: \"/uploads\"\n";
  y += "  max_size_mb: 10\n";
  y += "  allowed_types:\n";
  y += "    - \"image/jpeg\"\n";
  y += "    - \"image/png\"\n";
  y += "    - \"image/gif\"\n";
  y += "    - \"image/webp\"\n";
  y += "\n";
  y += "cron:\n";
  y += "  enabled: true\n";
  y += "  publish_spec: \"@every 1m\"\n";
  y += "\n";
  y += "ratelimit:\n";
  y += "  comment_per_min: 3\n";
  y += "  like_per_min: 20\n";
  y += "  login_per_min: 5\n";
  y += "\n";
  y += "log:\n";
  y += "  level: info\n";
  y += "  file: \"\"\n";
  return y;
}

void setSiteName(db::Querier& db, const std::string& name) {
  std::string value;
  json::WriteString(value, name);
  auto now = db::ToMillis(timeutil::Clock::now());
  // An UPDATE touches the row only when it exists; a missing row or a failed
  // statement (already in the SQL log) leaves the seeded default.
  auto r = db.Exec("UPDATE settings SET setting_value = ?, updated_at = ? WHERE setting_key = ?",
                   {value, now, std::string("site_name")});
  (void)r;
}

Manager::Manager(std::string config_path, std::string data_dir)
    : config_path_(std::move(config_path)), data_dir_(std::move(data_dir)) {}

void Manager::Register(http::Router& r) {
  // The page, the logo and the status come from memory: answered on the I/O
  // threads, reading no body.
  const http::RouteOptions quick{.inline_ok = true, .body_limit = 0};
  r.Add("GET", "/install",
        {[](http::Context& c) {
          c.res.headers.Set("Cache-Control", "no-cache");
          c.Data(200, "text/html; charset=utf-8", std::string(Page()));
        }},
        quick);
  r.Add("GET", "/install/logo.png",
        {[](http::Context& c) { c.Data(200, "image/png", std::string(Logo())); }}, quick);
  r.Add("GET", "/install/status",
        {[this](http::Context& c) {
          c.res.headers.Set("Cache-Control", "no-store");
          c.Data(200, "application/json; charset=utf-8",
                 Installed() ? R"({"installed":true})" : R"({"installed":false})");
        }},
        quick);
  // Runs hash a password and talk to a database: off the I/O threads. The
  // wizard's JSON is a few hundred bytes.
  r.Add("POST", "/install/run", {[this](http::Context& c) { handleRun(c); }},
        {.inline_ok = false, .body_limit = kRunBodyLimit});
}

void Manager::handleRun(http::Context& c) {
  // A body too large for memory is no wizard's request.
  Answer a = Run(c.req.body, !c.req.body_error && c.req.body_file.empty());
  boost::json::object obj;
  obj["message"] = a.message;
  c.res.headers.Set("Cache-Control", "no-store");
  c.Data(a.status, "application/json; charset=utf-8", json::Write(obj));
}

Manager::Answer Manager::Run(std::string_view body, bool readable) {
  // One run at a time: two concurrent runs would otherwise both seed and
  // both write the file, each with its own secret.
  std::lock_guard lock(run_mu_);
  if (installed_) return {400, "系统已安装"};

  auto parsed = readable ? parseRunReq(body) : errs::Result<runReq>(errs::Error("unreadable body"));
  if (!parsed) return {400, "参数错误"};
  runReq req = std::move(*parsed);
  if (req.adminPass.size() < 6) return {400, "管理员密码至少 6 位"};
  if (req.adminUser.empty()) req.adminUser = "admin";
  if (req.siteName.empty()) req.siteName = "Fablor";

  std::string driver;
  std::string dsn;
  if (req.dbDriver == "mysql") {
    driver = "mysql";
    dsn = mysqlDSN(req);
    if (dsn.empty()) return {400, "请填写数据库地址、用户名和数据库名"};
  } else {
    driver = "sqlite";
    if (auto err = mkdirAll(data_dir_)) {
      log::Error("install: create data dir failed", {{"err", err}});
      return {500, "创建数据目录失败"};
    }
    dsn = (fs::path(data_dir_) / "kelpo.db").string();
  }

  auto opened = db::NewDBFrom(driver, dsn, false);
  if (!opened) {
    log::Error("install: db connect failed", {{"err", opened.error()}});
    return {400, "数据库连接失败，请检查数据库配置"};
  }
  // Used for this run only; serve mode opens its own from the written file.
  std::shared_ptr<db::Database> database = *opened;

  if (auto err = db::AutoMigrate(*database)) {
    log::Error("install: automigrate failed", {{"err", err}});
    return {500, "初始化数据库失败"};
  }
  if (auto err = db::Seed(*database, req.adminUser, req.adminPass)) {
    log::Error("install: seed failed", {{"err", err}});
    return {500, "初始化数据失败"};
  }
  setSiteName(*database, req.siteName);

  if (auto err = writeConfig(driver, dsn)) {
    log::Error("install: write config failed", {{"err", err}});
    return {500, "写入配置失败"};
  }
  installed_ = true;
  return {200, "ok"};
}

errs::Error Manager::writeConfig(std::string_view driver, std::string_view dsn) {
  const fs::path path(config_path_);
  const fs::path dir = path.parent_path();
  if (auto err = mkdirAll(dir)) return err;

  auto secret = randHex(32);
  if (!secret) return errs::Error("生成 JWT 密钥失败：" + secret.error().Message());
  const std::string content = configYAML(driver, dsn, *secret);

  // Written beside the target and renamed over it, so the file appears whole
  // or not at all: a crash part-way never leaves a file that blocks the next
  // start. mkstemp creates it 0600 before anything secret is written.
  std::string tmpl = (dir / ("." + path.filename().string() + ".XXXXXX")).string();
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return sysError("create", tmpl, errno);
  TempFile tmp(fd, tmpl);
  if (::fchmod(tmp.fd(), 0600) != 0) return sysError("chmod", tmp.path(), errno);
  if (auto err = writeAll(tmp.fd(), content, tmp.path())) return err;
  if (::fsync(tmp.fd()) != 0) return sysError("sync", tmp.path(), errno);
  if (tmp.Close() != 0) return sysError("close", tmp.path(), errno);
  if (::rename(tmp.path().c_str(), path.c_str()) != 0) return sysError("rename", tmp.path(), errno);
  tmp.Keep();
  // Make the rename itself durable; the file is already complete either way.
  int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    (void)::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

}  // namespace fablor::install
