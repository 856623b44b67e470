/*
 * Tests SystemHandler's version info, update check, online update and uploaded-package update.
 * They run against a fake update service and a scratch folder whose executable holds "OLD BINARY".
 * Each request is built by call or uploadZip, passed to one handler method through run, and its
 * JSON answer parsed. Scratch points TMPDIR at a folder the tests can inspect, so every answer,
 * failed or not, must leave it empty. SetRestart replaces the restart step. The update lock is
 * held until that step returns, so tests that update twice poll past 409 answers.
 */
#include "handler/system_handler.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <boost/json.hpp>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "support/fake_http.h"
#include "unit/update/zip_builder.h"
#include "update/package.h"

namespace fablor::handler {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A scratch folder that also serves as TMPDIR, so the handler's temporary
// folders can be seen (and must be gone after every answer).
struct Scratch {
  fs::path root, tmp, exe;
  std::string old_tmpdir;
  // mkdtemp fills in the X's with a unique name. The previous TMPDIR is saved before it is
  // overwritten, so the destructor can restore it.
  Scratch() {
    char tmpl[] = "/tmp/fablor-system-XXXXXX";
    root = mkdtemp(tmpl);
    tmp = root / "tmp";
    fs::create_directories(tmp);
    exe = root / "bin" / "fablor";
    fs::create_directories(exe.parent_path());
    std::ofstream(exe, std::ios::binary) << "OLD BINARY";
    if (const char* t = getenv("TMPDIR")) old_tmpdir = t;
    setenv("TMPDIR", tmp.c_str(), 1);
  }
  ~Scratch() {
    // An empty saved value is treated as "was not set", and TMPDIR is removed again.
    if (old_tmpdir.empty()) unsetenv("TMPDIR");
    else setenv("TMPDIR", old_tmpdir.c_str(), 1);
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  bool tmpEmpty() const { return fs::is_empty(tmp); }
};

struct Answer {
  int status;
  json::object body;
  std::string message() const { return std::string(body.at("message").as_string()); }
  const json::object& data() const { return body.at("data").as_object(); }
};

// Calls the member through the pointer and parses the response. This assumes every answer is a
// JSON object, errors included.
Answer run(void (SystemHandler::*fn)(http::Context&), SystemHandler& h, http::Context& c) {
  (h.*fn)(c);
  return {c.res.status, json::parse(c.res.body).as_object()};
}

Answer call(void (SystemHandler::*fn)(http::Context&), SystemHandler& h,
            const std::string& body = "") {
  http::Context c;
  c.req.method = "POST";
  c.req.body = body;
  c.req.headers.Set("Content-Type", "application/json");
  return run(fn, h, c);
}

// Builds a one-part multipart body named by field, with the filename "u.zip". A field other than
// "file" lets a test send the package where the handler does not look.
Answer uploadZip(SystemHandler& h, const std::string& bytes, const std::string& field = "file") {
  const std::string b = "XBOUNDARYX";
  http::Context c;
  c.req.method = "POST";
  c.req.headers.Set("Content-Type", "multipart/form-data; boundary=" + b);
  c.req.body = "--" + b + "\r\nContent-Disposition: form-data; name=\"" + field +
               "\"; filename=\"u.zip\"\r\nContent-Type: application/zip\r\n\r\n" + bytes +
               "\r\n--" + b + "--\r\n";
  c.req.content_length = c.req.body.size();
  return run(&SystemHandler::Update, h, c);
}

// blocked answers false for every address, so the fake server on loopback may be contacted.
// executable points the handler at the scratch binary instead of the real one.
SystemHandler::Options options(const Scratch& s, const std::string& base) {
  SystemHandler::Options o;
  o.service_base = base;
  o.client.blocked = [](const update::Address&) { return false; };
  o.executable = [exe = s.exe.string()]() -> errs::Result<std::string> { return exe; };
  return o;
}

std::string zipBytes(const fs::path& dir, const std::vector<ziptest::Member>& members) {
  auto p = dir / "pkg.zip";
  ziptest::writeZip(p.string(), members);
  std::string bytes = slurp(p);
  fs::remove(p);
  return bytes;
}

// FileSHA256 works on a path, so the bytes are written to a file, hashed and then removed.
std::string sha256Hex(const std::string& bytes, const fs::path& dir) {
  auto p = dir / "h";
  std::ofstream(p, std::ios::binary) << bytes;
  auto r = update::FileSHA256(p.string());
  fs::remove(p);
  return *r;
}

// The fake service: /api/fablor/lasted/index.php answers `release`, the
// download path answers `payload`.
struct Service {
  // The JSON literal null stands for "no release available".
  std::string release_json = "null";
  std::string payload;
  // The release lookup matches by prefix, so query strings still reach it. The download path must
  // match exactly, and anything else gets a 404.
  fakehttp::Server http{[this](const fakehttp::Request& q) {
    if (q.target.rfind("/api/fablor/lasted/index.php", 0) == 0)
      return fakehttp::Response(200, R"({"code":0,"message":"ok","data":)" + release_json + "}");
    if (q.target == "/files/pkg") return fakehttp::Response(200, payload);
    return fakehttp::Response(404, "");
  }};
  std::string base() { return http.base() + "/api/fablor"; }
  // The advertised size is taken from payload as it is now, so payload must be set before offer.
  // With no url given, the fake server's own download path is used.
  void offer(const std::string& version, const std::string& sha, const std::string& url = "") {
    json::object r{{"version", version},
                   {"download_url", url.empty() ? http.base() + "/files/pkg" : url},
                   {"sha256", sha},
                   {"size", static_cast<int64_t>(payload.size())}};
    release_json = json::serialize(r);
  }
};

// An empty service_base makes both update endpoints answer 400 before any network access.
TEST(SystemHandler, InfoAndUnconfiguredService) {
  Scratch s;
  SystemHandler h(options(s, ""));
  auto info = call(&SystemHandler::Info, h);
  EXPECT_EQ(json::serialize(info.data()), R"({"version":"0.5.0","product":"kelpo","os":"linux"})");
  for (auto fn : {&SystemHandler::CheckUpdate, &SystemHandler::OnlineUpdate}) {
    auto a = call(fn, h, R"({"version":"0.6.0"})");
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.message(), "更新服务未配置");
  }
}

// A release equal to or older than 0.5.0 is no update. "v0.6" counts as newer despite its prefix
// and missing patch number, and only then does the answer carry the release.
TEST(SystemHandler, CheckUpdateComparesVersions) {
  Scratch s;
  Service svc;
  SystemHandler h(options(s, svc.base()));
  struct Case {
    std::string release;
    bool has_update;
  } cases[] = {{"null", false},
               {R"({"version":"0.5.0","download_url":"http://x/y"})", false},
               {R"({"version":"0.4.9","download_url":"http://x/y"})", false},
               {R"({"version":"v0.6","download_url":"http://x/y"})", true}};
  for (const auto& c : cases) {
    svc.release_json = c.release;
    auto a = call(&SystemHandler::CheckUpdate, h);
    ASSERT_EQ(a.status, 200) << c.release << a.message();
    EXPECT_EQ(a.data().at("has_update").as_bool(), c.has_update) << c.release;
    EXPECT_EQ(a.data().contains("release"), c.has_update) << c.release;
    EXPECT_EQ(a.data().at("current").as_string(), "0.5.0");
    EXPECT_EQ(a.data().at("arch").as_string(), "amd64");
  }
  auto last = call(&SystemHandler::CheckUpdate, h);
  // After the loop, release_json still holds the "v0.6" case.
  EXPECT_EQ(last.data().at("release").as_object().size(), 10u);
}

// Each case is built to fail at a different check, in the order the handler applies them: request
// parsing, a blank version, a version mismatch, a download host or port outside the service, a
// missing digest, a zip without the expected binary, and finally a wrong digest.
TEST(SystemHandler, OnlineUpdateChecksInOrder) {
  Scratch s;
  Service svc;
  const std::string binary = "NEW BINARY";
  // The digest of the plain binary. It also fits the zipped case, whose binary is the same bytes.
  const std::string sha = sha256Hex(binary, s.root);
  SystemHandler h(options(s, svc.base()));
  std::atomic<int> restarts{0};
  // Returning an error makes the restart give up, which ends the update and frees the lock for the
  // next one.
  h.SetRestart([&restarts] {
    ++restarts;
    return errs::Error("not in a test");  // the update then counts as finished
  });

  struct Case {
    std::string body, version, sha, url, payload, want;
  } cases[] = {
      {"{", "0.6.0", sha, "", binary, "参数错误"},
      {R"({"version":"  "})", "0.6.0", sha, "", binary, "参数错误"},
      {R"({"version":"v0.6.0"})", "0.6.0", sha, "", binary, "该版本不可用，请重新检查更新"},
      {R"({"version":"0.6.0"})", "0.6.0", sha, "http://127.0.0.2:1/files/pkg", binary,
       "下载地址不在信任的更新服务范围内"},
      {R"({"version":"0.6.0"})", "0.6.0", sha, svc.http.base() + "0/files/pkg", binary,
       "下载地址不在信任的更新服务范围内"},
      {R"({"version":"0.6.0"})", "0.6.0", " ", "", binary, "更新服务未提供校验值，已拒绝安装"},
      {R"({"version":"0.6.0"})", "0.6.0", sha, "",
       zipBytes(s.root, {{"kelpo", binary}}), "更新包解析失败：更新包内未找到 kelpo-linux-amd64"},
      {R"({"version":"0.6.0"})", "0.6.0", std::string(64, 'a'), "", binary,
       "校验失败：更新包可能损坏或被篡改"},
  };
  for (const auto& c : cases) {
    svc.payload = c.payload;
    svc.offer(c.version, c.sha, c.url);
    // Downloads seen before this request, so that a rejected URL can be shown never to have been
    // fetched.
    size_t downloads_before = 0;
    for (auto& q : svc.http.requests()) downloads_before += q.target == "/files/pkg";
    auto a = call(&SystemHandler::OnlineUpdate, h, c.body);
    EXPECT_EQ(a.status, 400) << c.want;
    EXPECT_EQ(a.message(), c.want);
    // Temporary folders must be gone even after a failure.
    EXPECT_TRUE(s.tmpEmpty()) << c.want;
    size_t downloads = 0;
    for (auto& q : svc.http.requests()) downloads += q.target == "/files/pkg";
    if (c.want == "下载地址不在信任的更新服务范围内") {
      EXPECT_EQ(downloads, downloads_before);
    }
  }
  // No failed case may touch the executable or reach the restart step.
  EXPECT_EQ(slurp(s.exe), "OLD BINARY");
  EXPECT_EQ(restarts, 0);

  // A plain executable, and the same inside a zip; the digest in upper case.
  for (const std::string& payload : {binary, zipBytes(s.root, {{"kelpo-linux-amd64", binary}})}) {
    // Reset the executable each round, so the backup can be checked against "OLD BINARY" again.
    std::ofstream(s.exe, std::ios::binary) << "OLD BINARY";
    svc.payload = payload;
    std::string upper = sha;
    // The digest is advertised in upper case and must still match the lower-case hash.
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    svc.offer("0.6.0", upper);
    // The previous update keeps the turn until its restart thread has given up.
    auto a = call(&SystemHandler::OnlineUpdate, h, R"({"version":" 0.6.0 "})");
    // Retry on 409 for up to 5 seconds while the previous update's restart thread finishes.
    for (auto until = std::chrono::steady_clock::now() + 5s;
         a.status == 409 && std::chrono::steady_clock::now() < until;
         a = call(&SystemHandler::OnlineUpdate, h, R"({"version":" 0.6.0 "})"))
      std::this_thread::sleep_for(10ms);
    ASSERT_EQ(a.status, 200) << a.message();
    // The backup sits next to the executable, with ".bak" appended.
    EXPECT_EQ(json::serialize(a.data()), R"({"from_version":"0.5.0","to_version":"0.6.0",)"
                                         R"("restarting":true,"backup":")" +
                                             s.exe.string() + R"(.bak"})");
    EXPECT_EQ(slurp(s.exe), binary);
    EXPECT_EQ(slurp(s.exe.string() + ".bak"), "OLD BINARY");
    EXPECT_TRUE(s.tmpEmpty());
  }
  auto until = std::chrono::steady_clock::now() + 5s;
  while (restarts < 2 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(restarts, 2);
  std::this_thread::sleep_for(100ms);  // the restart threads finish with the handler
}

// Each failing upload is built to stop at a different check: the wrong form field, no
// manifest.json, no binary for amd64, a named binary that is absent, a binary that is a symlink,
// and a product mismatch.
TEST(SystemHandler, UploadedPackage) {
  Scratch s;
  SystemHandler h(options(s, ""));
  const std::string manifest =
      R"({"product":"kelpo","version":"0.7.0","binary":"dist/kelpo-linux-amd64","notes":"新版本"})";
  struct Case {
    std::string bytes, field, want;
  } cases[] = {
      {"", "other", "请选择更新包文件（.zip）"},
      {zipBytes(s.root, {{"kelpo", "x"}}), "file", "更新包根目录缺少 manifest.json"},
      {zipBytes(s.root, {{"manifest.json",
                          R"({"product":"kelpo","version":"1","binaries":{"arm64":"k"}})"}}),
       "file", "更新包不包含适配当前架构（amd64）的程序"},
      {zipBytes(s.root, {{"manifest.json", manifest}}), "file",
       "更新包内未找到 dist/kelpo-linux-amd64"},
      {zipBytes(s.root, {{"manifest.json", manifest},
                         {"dist/kelpo-linux-amd64", "/bin/sh", ziptest::Member::kSymlink}}),
       "file", "更新包内的程序不是普通文件：dist/kelpo-linux-amd64"},
      {zipBytes(s.root, {{"manifest.json", R"({"product":"other","version":"1","binary":"k"})"},
                         {"k", "x"}}),
       "file", "更新包产品不匹配：other"},
  };
  for (const auto& c : cases) {
    auto a = uploadZip(h, c.bytes, c.field);
    EXPECT_EQ(a.status, 400) << c.want;
    EXPECT_EQ(a.message(), c.want);
    EXPECT_TRUE(s.tmpEmpty()) << c.want;
  }
  EXPECT_EQ(slurp(s.exe), "OLD BINARY");

  // A valid package replaces the executable, and the manifest's notes are passed into the answer.
  auto ok = uploadZip(h, zipBytes(s.root, {{"manifest.json", manifest},
                                           {"dist/kelpo-linux-amd64", "NEW"}}));
  ASSERT_EQ(ok.status, 200) << ok.message();
  EXPECT_EQ(json::serialize(ok.data()),
            R"({"from_version":"0.5.0","to_version":"0.7.0","notes":"新版本","restarting":true,)"
            R"("backup":")" + s.exe.string() + R"(.bak"})");
  EXPECT_EQ(slurp(s.exe), "NEW");
  EXPECT_TRUE(s.tmpEmpty());
}

// The restart blocks on a shared future, so the first update keeps the lock until the test
// releases it.
TEST(SystemHandler, OneUpdateAtATime) {
  Scratch s;
  SystemHandler h(options(s, ""));
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<int> restarts{0};
  h.SetRestart([&, released] {
    ++restarts;
    released.wait();
    return errs::Error("exec failed");
  });
  const std::string manifest = R"({"product":"kelpo","version":"0.7.0","binary":"k"})";
  auto pkg = zipBytes(s.root, {{"manifest.json", manifest}, {"k", "NEW"}});
  ASSERT_EQ(uploadZip(h, pkg).status, 200);
  // Until the restart has happened (or given up) the next update waits.
  auto busy = uploadZip(h, pkg);
  EXPECT_EQ(busy.status, 409);
  EXPECT_EQ(busy.message(), "已有更新正在进行，请稍后再试");
  // The refused second upload must not have replaced the backup made by the first.
  EXPECT_EQ(slurp(s.exe.string() + ".bak"), "OLD BINARY");  // the backup was not overwritten
  release.set_value();
  auto until = std::chrono::steady_clock::now() + 5s;
  // After release, uploads are retried until one is accepted again, for at most 5 seconds.
  while (uploadZip(h, pkg).status != 200 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(10ms);
  // The second restart runs on its own thread after the answer.
  while (restarts < 2 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(restarts, 2);
  std::this_thread::sleep_for(100ms);  // the restart threads finish with the handler
}

}  // namespace
}  // namespace fablor::handler
