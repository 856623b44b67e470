// The media library through the whole application: upload checks in order,
// what is stored and recorded, what is left behind by refusals, deletion,
// and how stored files are served under /uploads.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include "harness.h"
#include "support/images.h"

using namespace fablor;
using namespace fablor::apitest;
namespace bj = boost::json;
namespace fs = std::filesystem;
using testsupport::MultipartBody;

namespace {

// The same boundary goes into the body and into the Content-Type header, so the two always agree.
constexpr const char* kBoundary = "----fablor-test-7MA4YWxkTrZu0gW";

bj::value J(const std::string& s) { return bj::parse(s); }
// S copies a JSON string; as_string throws if the value is not a string.
std::string S(const bj::value& v) { return std::string(v.as_string()); }

// Collects the full paths of the entries in dir whose filename starts with prefix. rfind(prefix,
// 0) == 0 tests for a prefix, so an empty prefix matches every entry. The error_code overload
// turns a missing directory into an empty set instead of an exception.
std::set<std::string> tempNames(const fs::path& dir, const std::string& prefix) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.path().filename().string().rfind(prefix, 0) == 0) out.insert(e.path().string());
  return out;
}

}  // namespace

// Configure runs inside AppTest::SetUp before the app is built, so max_mb_ must already hold its
// final value when SetUp starts.
class MediaAPI : public AppTest {
 protected:
  void Configure(config::Config& cfg) override { cfg.Upload.MaxSizeMB = max_mb_; }

  proctest::Reply Upload(const std::string& filename, const std::string& content,
                         const std::string& field = "file") {
    // Sends one multipart part under the given field name, by default "file", carrying filename
    // and content.
    return UploadBody(MultipartBody(kBoundary, field, filename, content));
  }
  proctest::Reply UploadBody(const std::string& body) {
    return Do("POST", "/api/v1/admin/media/upload", body,
              AuthHeader() + "Content-Type: multipart/form-data; boundary=" + kBoundary + "\r\n");
  }
  fs::path Uploads() const { return fs::path(cfg_.Upload.Dir); }
  // Regular files under the upload directory.
  size_t StoredFiles() const {
    size_t n = 0;
    std::error_code ec;
    // The walk is recursive because stored paths lie in subdirectories below the upload directory.
    // With the error_code overload, a missing directory counts as 0 files.
    for (const auto& e : fs::recursive_directory_iterator(Uploads(), ec))
      if (e.is_regular_file()) ++n;
    return n;
  }
  // Dereferences the query result without checking it, so a failed query is not reported as a
  // count.
  int64_t Rows() { return *DB().QueryInt("SELECT COUNT(*) FROM media"); }

  // The upload limit in MiB, 1 by default; it becomes 1 << 20 = 1,048,576 bytes.
  int64_t max_mb_ = 1;
};

TEST_P(MediaAPI, UploadChecksInOrder) {
  // The valid PNG is padded with zero bytes to exactly 1,048,576 bytes, the 1 MiB limit.
  // "over.png" is one byte longer and is refused, so the limit itself is allowed.
  std::string exact = testsupport::Png(5, 6, 0);
  exact += std::string((1 << 20) - exact.size(), '\0');
  // The type comes from the content, not the name. "photo.JPG" holding a PNG is stored as png, and
  // "x.html" holding a PNG is accepted. "logo.png" holding SVG text is refused as text/plain, and
  // "REAL.SVG" is refused by its extension although its content is a PNG. WebP uploads report
  // width and height as 0.
  struct Case {
    std::string name;
    std::string content;
    int status;
    std::string message;  // refusals
    std::string mime;     // acceptances
    std::string ext;
    int64_t w = 0, h = 0;
  } cases[] = {
      {"exact.png", exact, 201, "", "image/png", "png", 5, 6},
      {"over.png", exact + "x", 400, "文件超过大小限制"},
      {"anim.webp", testsupport::Webp(), 201, "", "image/webp", "webp", 0, 0},
      {"alpha.webp", testsupport::Webp(false), 201, "", "image/webp", "webp", 0, 0},
      {"logo.png", "<svg xmlns=\"http://www.w3.org/2000/svg\"><script>alert(1)</script></svg>",
       400, "不支持的文件类型：text/plain; charset=utf-8"},
      {"logo.xml.png", "<?xml version=\"1.0\"?><svg/>", 400,
       "不支持的文件类型：text/xml; charset=utf-8"},
      {"REAL.SVG", testsupport::Png(1, 1), 400, "出于安全考虑，不支持上传 SVG，请改用 PNG/JPG"},
      {"notes.txt", "just some words", 400, "不支持的文件类型：text/plain; charset=utf-8"},
      {"broken.png", testsupport::DamagedPng(), 400, "图片文件损坏或格式不受支持"},
      {"exif.jpg", testsupport::Jpeg(1200, 900, 2, 6000), 201, "", "image/jpeg", "jpg", 1200, 900},
      {"anim.gif", testsupport::Gif(33, 44), 201, "", "image/gif", "gif", 33, 44},
      {"photo.JPG", testsupport::Png(7, 8), 201, "", "image/png", "png", 7, 8},
      {"x.html", testsupport::Png(2, 3), 201, "", "image/png", "png", 2, 3},
      {"empty.png", "", 400, "文件内容为空"},
  };
  int64_t accepted = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Upload(c.name, c.content);
    // ASSERT stops at the first case whose status differs, so later cases never run against an
    // unexpected state.
    ASSERT_EQ(r.status, c.status) << r.body;
    auto body = J(r.body);
    // Every refusal answers with application code 1000 and the case's message.
    if (c.status != 201) {
      EXPECT_EQ(body.at("code").as_int64(), 1000);
      EXPECT_EQ(S(body.at("message")), c.message);
      continue;
    }
    ++accepted;
    const auto& m = body.at("data");
    EXPECT_EQ(S(m.at("mime")), c.mime);
    EXPECT_EQ(S(m.at("ext")), c.ext);
    EXPECT_EQ(m.at("width").as_int64(), c.w);
    EXPECT_EQ(m.at("height").as_int64(), c.h);
    // The recorded size equals the uploaded byte count, padding included.
    EXPECT_EQ(m.at("size").as_int64(), static_cast<int64_t>(c.content.size()));
    EXPECT_EQ(S(m.at("original_name")), c.name);
    EXPECT_EQ(m.at("uploader_id").as_int64(), 1);
    std::string filename = S(m.at("filename"));
    EXPECT_TRUE(filename.ends_with("." + c.ext)) << filename;
    // The public URL is "/uploads/" followed by the stored path, and that path ends in the
    // generated filename carrying the detected extension.
    EXPECT_EQ(S(m.at("url")), "/uploads/" + S(m.at("path")));
    EXPECT_TRUE(S(m.at("path")).ends_with("/" + filename));
    // The stored file holds the uploaded bytes unchanged.
    EXPECT_EQ(proctest::readFile(Uploads() / S(m.at("path"))), c.content);
  }
  // Refusals leave neither a row nor a file.
  EXPECT_EQ(Rows(), accepted);
  EXPECT_EQ(StoredFiles(), static_cast<size_t>(accepted));
}

TEST_P(MediaAPI, BadFormsAreClearRefusals) {
  // An empty filename turns the part into a plain form value, so it gets the same "choose a file"
  // message as a missing field. A body cut at 150 bytes, a Content-Type without a boundary, and a
  // JSON body all get the generic parameter message.
  struct Case {
    std::string what;
    std::string body;
    std::string content_type;
    std::string message;
  } cases[] = {
      {"no file field", MultipartBody(kBoundary, "other", "a.png", testsupport::Png(1, 1)),
       "multipart/form-data; boundary=" + std::string(kBoundary), "请选择文件"},
      {"file sent as a value", MultipartBody(kBoundary, "file", "", testsupport::Png(1, 1)),
       "multipart/form-data; boundary=" + std::string(kBoundary), "请选择文件"},
      {"cut off", MultipartBody(kBoundary, "file", "a.png", testsupport::Png(1, 1)).substr(0, 150),
       "multipart/form-data; boundary=" + std::string(kBoundary), "参数错误"},
      {"no boundary", MultipartBody(kBoundary, "file", "a.png", testsupport::Png(1, 1)),
       "multipart/form-data", "参数错误"},
      {"not multipart", R"({"file":"x"})", "application/json", "参数错误"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = Do("POST", "/api/v1/admin/media/upload", c.body,
                AuthHeader() + "Content-Type: " + c.content_type + "\r\n");
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(S(J(r.body).at("message")), c.message);
  }
  EXPECT_EQ(Rows(), 0);
  EXPECT_EQ(StoredFiles(), 0u);
  // Without a token nothing is read or stored.
  auto anon = Do("POST", "/api/v1/admin/media/upload",
                 MultipartBody(kBoundary, "file", "a.png", testsupport::Png(1, 1)),
                 "Content-Type: multipart/form-data; boundary=" + std::string(kBoundary) + "\r\n");
  // Sent without an Authorization header, so the request is refused with 401.
  EXPECT_EQ(anon.status, 401);
  EXPECT_EQ(StoredFiles(), 0u);
}

// A body beyond the limit is refused while it is read: the rest is never
// taken in, and nothing is stored.
TEST_P(MediaAPI, BodiesOverTheLimitAreNotTakenIn) {
  // The third argument to Png is 3u << 20 = 3,145,728, and the body is refused against the 1 MiB
  // limit.
  std::string big = MultipartBody(kBoundary, "file", "big.png",
                                  testsupport::Png(1, 1, 3u << 20));
  // Do sends this first body in one request, which the test treats as one with a declared length.
  auto declared = UploadBody(big);
  EXPECT_EQ(declared.status, 400);
  EXPECT_EQ(S(J(declared.body).at("message")), "文件超过大小限制");

  // Chunked, so no length is declared: cut off at the limit.
  int s = proctest::dial(port_);
  ASSERT_GE(s, 0);
  std::string req = "POST /api/v1/admin/media/upload HTTP/1.1\r\nHost: x\r\n" + AuthHeader() +
                    "Content-Type: multipart/form-data; boundary=" + kBoundary +
                    "\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Chunks are 256 << 10 = 262,144 bytes, and each starts with its length in hex. A full chunk's
  // line is "40000\r\n"; the last chunk carries whatever remains.
  for (size_t off = 0; off < big.size(); off += 256 << 10) {
    std::string chunk = big.substr(off, 256 << 10);
    char len[32];
    std::snprintf(len, sizeof len, "%zx\r\n", chunk.size());
    req += len + chunk + "\r\n";
  }
  // The zero-length chunk ends the body.
  req += "0\r\n\r\n";
  (void)proctest::sendAll(s, req);  // the server may stop reading early
  ::shutdown(s, SHUT_WR);
  auto chunked = proctest::parseReply(proctest::readAll(s));
  ::close(s);
  // On failure, only the first 200 bytes of the raw reply are printed.
  EXPECT_EQ(chunked.status, 400) << chunked.raw.substr(0, 200);
  EXPECT_EQ(S(J(chunked.body).at("message")), "文件超过大小限制");
  EXPECT_EQ(Rows(), 0);
  EXPECT_EQ(StoredFiles(), 0u);
}

TEST_P(MediaAPI, ListAndDelete) {
  std::vector<bj::value> made;
  for (int i = 0; i < 3; ++i) {
    // Widths 1, 2 and 3 give the three files different contents.
    auto r = Upload("p" + std::to_string(i) + ".png", testsupport::Png(i + 1, 1));
    ASSERT_EQ(r.status, 201);
    made.push_back(J(r.body).at("data"));
  }
  // With 3 rows and page_size 2, there are 2 pages (3 / 2 rounded up). The first item is p2, the
  // last uploaded.
  auto list = J(Do("GET", "/api/v1/admin/media?page=1&page_size=2", "", AuthHeader()).body);
  const auto& d = list.at("data");
  EXPECT_EQ(d.at("pagination").at("total").as_int64(), 3);
  EXPECT_EQ(d.at("pagination").at("total_pages").as_int64(), 2);
  ASSERT_EQ(d.at("items").as_array().size(), 2u);
  EXPECT_EQ(S(d.at("items").at(0).at("original_name")), "p2.png");  // newest first
  // The largest int64 page number still answers with an empty item list.
  auto far = J(Do("GET", "/api/v1/admin/media?page=9223372036854775807", "", AuthHeader()).body);
  EXPECT_TRUE(far.at("data").at("items").as_array().empty());

  auto del = [&](const bj::value& m) {
    return Do("DELETE", "/api/v1/admin/media/" + std::to_string(m.at("id").to_number<uint64_t>()),
              "", AuthHeader());
  };
  fs::path first = Uploads() / S(made[0].at("path"));
  ASSERT_TRUE(fs::exists(first));
  // One delete removes both the stored file and its row.
  auto r = del(made[0]);
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(J(r.body).at("data").at("ok").as_bool());
  EXPECT_FALSE(fs::exists(first));
  // A file removed by hand does not keep its row.
  fs::remove(Uploads() / S(made[1].at("path")));
  EXPECT_EQ(del(made[1]).status, 200);
  EXPECT_EQ(Rows(), 1);
  // The row is gone, so a second delete of the same id is 404 with the not-found message.
  auto again = del(made[1]);
  EXPECT_EQ(again.status, 404);
  EXPECT_EQ(S(J(again.body).at("message")), "资源不存在");
  // An id that is not a number is also answered with 404.
  EXPECT_EQ(Do("DELETE", "/api/v1/admin/media/x", "", AuthHeader()).status, 404);
}

// A row that cannot be written leaves no file behind.
TEST_P(MediaAPI, ADatabaseFailureLeavesNoFile) {
  // The upload passes every content check, but recording it fails on the missing table, and the
  // answer is 500.
  ASSERT_TRUE(DB().Exec("DROP TABLE media"));
  auto r = Upload("a.png", testsupport::Png(1, 1));
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(StoredFiles(), 0u);
}

// Whatever was uploaded, or put in the upload directory by hand, is served
// so that no script in it runs in the site's origin.
TEST_P(MediaAPI, StoredFilesNeverRunScript) {
  // The ".html" name is ignored, and the PNG content decides the type it is served with.
  auto up = Upload("evil.html", testsupport::Png(1, 1));
  ASSERT_EQ(up.status, 201);
  auto url = S(J(up.body).at("data").at("url"));
  auto got = Do("GET", url);
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.headers["content-type"], "image/png");
  EXPECT_EQ(got.headers["x-content-type-options"], "nosniff");
  // default-src 'none' with no script-src covers scripts, and sandbox applies on top.
  EXPECT_EQ(got.headers["content-security-policy"],
            "default-src 'none'; img-src 'self'; style-src 'unsafe-inline'; sandbox");

  // These files are written straight into the upload directory with no row. They are still served,
  // with the same restricting headers.
  proctest::writeFile(Uploads() / "by-hand" / "x.svg",
                      "<svg xmlns=\"http://www.w3.org/2000/svg\"><script>alert(1)</script></svg>");
  proctest::writeFile(Uploads() / "by-hand" / "x.html", "<script>alert(1)</script>");
  for (const char* path : {"/uploads/by-hand/x.svg", "/uploads/by-hand/x.html"}) {
    SCOPED_TRACE(path);
    auto r = Do("GET", path);
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.headers["content-security-policy"].find("sandbox"), std::string::npos);
    EXPECT_EQ(r.headers["content-security-policy"].find("script-src"), std::string::npos);
    EXPECT_EQ(r.headers["x-content-type-options"], "nosniff");
  }
  // secret.txt sits in dir_.path, the parent of the upload directory. The reply to the ".." path,
  // whatever its status, must not contain the file's text.
  proctest::writeFile(dir_.path / "secret.txt", "not for the web");
  auto climb = Do("GET", "/uploads/../secret.txt");
  EXPECT_EQ(climb.body.find("not for the web"), std::string::npos);
}

FABLOR_BOTH_ENGINES(MediaAPI);

// With no allowed list every type is taken except SVG and documents a
// browser would render; what has no type of its own is stored as .bin.
class MediaAnyTypeAPI : public MediaAPI {
 protected:
  // Calling the base keeps MaxSizeMB at 1 before the allowed list is emptied.
  void Configure(config::Config& cfg) override {
    MediaAPI::Configure(cfg);
    cfg.Upload.AllowedTypes.clear();
  }
};

TEST_P(MediaAnyTypeAPI, EmptyAllowedListTakesAnyTypeButSvgAndDocuments) {
  struct Case {
    std::string name;
    std::string content;
    int status;
    std::string detail;  // ext on success, message on refusal
  } cases[] = {
      {"notes.txt", "plain words", 201, "txt"},
      {"script.js", "alert(1)", 201, "txt"},
      {"noext", std::string("\x00\x01\x02\x03 binary", 11), 201, "bin"},
      {"page.png", "<!DOCTYPE html><script>alert(1)</script>", 400,
       "不支持的文件类型：text/html; charset=utf-8"},
      {"x.svg", "plain words", 400, "出于安全考虑，不支持上传 SVG，请改用 PNG/JPG"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Upload(c.name, c.content);
    ASSERT_EQ(r.status, c.status) << r.body;
    if (c.status == 201) {
      auto m = J(r.body).at("data");
      EXPECT_EQ(S(m.at("ext")), c.detail);
      EXPECT_TRUE(S(m.at("filename")).ends_with("." + c.detail));
      // Served as what it is: never as a script or a page.
      auto got = Do("GET", S(m.at("url")));
      EXPECT_EQ(got.body, c.content);
      // The content type served for any accepted file names neither javascript nor html.
      EXPECT_EQ(got.headers["content-type"].find("javascript"), std::string::npos);
      EXPECT_EQ(got.headers["content-type"].find("html"), std::string::npos);
    } else {
      EXPECT_EQ(S(J(r.body).at("message")), c.detail);
    }
  }
  // Of the five cases, three are accepted.
  EXPECT_EQ(StoredFiles(), 3u);
}

FABLOR_BOTH_ENGINES(MediaAnyTypeAPI);

// At the default limit (10 MiB) large parts are spilled to temporary files;
// the upload streams from there, and every temporary file goes when the
// request ends, accepted or not.
class MediaLargeAPI : public MediaAPI {
 protected:
  // max_mb_ is set before the base SetUp, because Configure runs inside it. TMPDIR is set before
  // the app is built, so spilled parts land in spill_, where Temps can see them.
  void SetUp() override {
    max_mb_ = 10;
    setenv("TMPDIR", (spill_.path).c_str(), 1);
    MediaAPI::SetUp();
  }
  void TearDown() override {
    // The server is shut down first, so no request is still using TMPDIR when it is unset.
    MediaAPI::TearDown();
    unsetenv("TMPDIR");
  }
  // Temporary files of this test: multipart spills in TMPDIR and request
  // bodies the server keeps in /tmp.
  std::set<std::string> Temps() {
    // Every entry in spill_ counts, because the prefix is empty. In /tmp, only names starting with
    // "fablor-body-" count.
    auto a = tempNames(spill_.path, "");
    auto b = tempNames("/tmp", "fablor-body-");
    a.insert(b.begin(), b.end());
    return a;
  }
  // Waits up to 10 s: clean-up runs once the answer has been written, which
  // on a busy machine under the sanitizers can take a while.
  void ExpectNoNewTemps(const std::set<std::string>& before) {
    std::set<std::string> extra;
    // 500 tries at 20 ms each make the 10 s limit.
    for (int i = 0; i < 500; ++i) {
      extra.clear();
      for (const auto& t : Temps())
        if (!before.count(t)) extra.insert(t);
      if (extra.empty()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Only the first leftover path is reported.
    ADD_FAILURE() << "left behind: " << *extra.begin();
  }
  proctest::TempDir spill_;
};

TEST_P(MediaLargeAPI, LargeUploadsStreamThroughTemporaryFilesAndLeaveNone) {
  auto before = Temps();
  // The JPEG is padded with 0x55 bytes to 9 << 20 = 9,437,184 bytes, under the 10 MiB limit of
  // 10,485,760.
  std::string nine = testsupport::Jpeg(800, 600, 3, 60000);
  nine += std::string((9u << 20) - nine.size(), '\x55');
  auto ok = Upload("big.jpg", nine);
  ASSERT_EQ(ok.status, 201) << ok.body;
  auto m = J(ok.body).at("data");
  EXPECT_EQ(m.at("size").as_int64(), static_cast<int64_t>(nine.size()));
  EXPECT_EQ(m.at("width").as_int64(), 800);
  EXPECT_EQ(proctest::readFile(Uploads() / S(m.at("path"))), nine);
  ExpectNoNewTemps(before);

  std::string over = testsupport::Png(1, 1, 0);
  // Padded to 10,485,761 bytes, one over the limit. The refusal must also leave no new temporary
  // file, row or stored file.
  over += std::string((10u << 20) + 1 - over.size(), '\0');
  auto refused = Upload("over.png", over);
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(S(J(refused.body).at("message")), "文件超过大小限制");
  ExpectNoNewTemps(before);
  EXPECT_EQ(Rows(), 1);
  EXPECT_EQ(StoredFiles(), 1u);
}

FABLOR_BOTH_ENGINES(MediaLargeAPI);

// Start-up stops when the upload directory cannot be made.
TEST(MediaStartup, StorageThatCannotBeCreatedStopsStartUp) {
  // The upload directory is placed under a regular file, so it cannot be created. Build returns a
  // falsy result and names the failed step in failure.msg. This test runs once, on SQLite only.
  proctest::TempDir dir;
  proctest::writeFile(dir.path / "file", "x");
  testsupport::ScratchDB scratch(db::Engine::SQLite);
  config::Config cfg;
  cfg.JWT.Secret = kSecret;
  cfg.Upload.Dir = (dir.path / "file" / "uploads").string();
  app::BuildOptions opt;
  opt.database = scratch.db;
  opt.admin_pass = "admin-pass-1";
  app::StartFailure failure;
  EXPECT_FALSE(app::Build(cfg, opt, failure));
  EXPECT_EQ(failure.msg, "init storage failed");
}
