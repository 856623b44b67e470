// Static serving, upload routes and the three front-end set-ups.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "helpers.h"
#include "http/routes.h"

namespace fablor::http {
namespace {

namespace fs = std::filesystem;
using testing::Get;

// Parent directories are created first, so nested names such as uploads/2025/03/a.png work. The
// stream is a temporary, so the file is flushed and closed when the statement ends.
void WriteFile(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

// A policy header that starts with this text counts as the site-wide policy, which is different
// from the stricter policy that uploaded SVG files get on GET.
const std::string kSitePolicyStart = "default-src 'self';";

class StaticTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id is in the directory name so that runs sharing TempDir do not collide.
    // remove_all clears anything left by an earlier run that had the same id.
    root_ = fs::path(::testing::TempDir()) / ("static-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    uploads_ = root_ / "uploads";
    WriteFile(uploads_ / "2025/03/a.png", png_);
    WriteFile(uploads_ / "x.svg",
              "<svg xmlns=\"http://www.w3.org/2000/svg\"><script>1</script></svg>");
    WriteFile(uploads_ / "notes", "plain words");
    WriteFile(uploads_ / "sub/index.html", "<p>sub index</p>");
    // The list folder gets a name with HTML-special characters, a plain file and an empty
    // subfolder, yet UploadFoldersAreNeverListed still expects a 404 for it.
    WriteFile(uploads_ / "list/b&<.txt", "b");
    WriteFile(uploads_ / "list/a.txt", "a");
    fs::create_directories(uploads_ / "list/dir");
    // config.yaml sits outside uploads_, and the escape symlink inside uploads_ points at its
    // folder. TraversalStaysInsideTheRoot expects neither path to reach it.
    WriteFile(root_ / "config/config.yaml", "secret: 1");
    fs::create_symlink(root_ / "config", uploads_ / "escape");
    // A fixed, old modification time.
    fs::last_write_time(uploads_ / "2025/03/a.png",
                        fs::file_time_type::clock::now() - std::chrono::hours(48));
  }
  void TearDown() override { fs::remove_all(root_); }

  // Each router gets one extra root-group route, /rss.xml. A null tree means there is no embedded
  // front-end. An empty dist points at root_/missing, which is never created, so there is no disk
  // front-end either.
  std::unique_ptr<Router> Make(std::shared_ptr<const FileSystem> tree, std::string dist = "") {
    Routes routes;
    routes.Add({.method = "GET", .path = "/rss.xml", .group = Group::kRoot,
                .handler = [](Context& c) { c.Data(200, "application/rss+xml", "<rss/>"); }});
    RouterOptions o;
    o.upload_dir = uploads_.string();
    o.web_assets = std::move(tree);
    o.web_dist_dir = dist.empty() ? (root_ / "missing").string() : dist;
    return NewRouter(o, routes);
  }

  testing::LogCapture logs_;
  fs::path root_, uploads_;
  // The file is 8 signature bytes plus 100 filler bytes, 108 in all. That total is the "/108" in
  // the Content-Range expectations and the 108u whole-file length.
  std::string png_ = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(100, 'p');
};

TEST_F(StaticTest, UploadsServeFilesWithTheirOwnPolicy) {
  auto r = Make(nullptr);
  auto c = Get(*r, "/uploads/2025/03/a.png");
  EXPECT_EQ(c->res.status, 200);
  EXPECT_EQ(c->res.headers.Get("Content-Type"), "image/png");
  // This is ASSERT rather than EXPECT because the next lines dereference res.file. The body is
  // described by offset and length instead of being copied into res.body.
  ASSERT_TRUE(c->res.file);
  EXPECT_EQ(c->res.file->length, png_.size());
  EXPECT_EQ(c->res.file->offset, 0u);
  EXPECT_EQ(c->res.headers.Get("Accept-Ranges"), "bytes");
  EXPECT_FALSE(c->res.headers.Get("Last-Modified").empty());

  c = Get(*r, "/uploads/x.svg");
  EXPECT_EQ(c->res.headers.Get("Content-Type"), "image/svg+xml");
  // A GET for an uploaded SVG gets its own locked-down policy, ending in sandbox, plus nosniff.
  EXPECT_EQ(c->res.headers.Get("Content-Security-Policy"),
            "default-src 'none'; img-src 'self'; style-src 'unsafe-inline'; sandbox");
  EXPECT_EQ(c->res.headers.Get("X-Content-Type-Options"), "nosniff");

  testing::Req head;
  head.method = "HEAD";
  head.target = "/uploads/x.svg";
  // HEAD goes through testing::Do with a hand-built request. It is expected to mark the response
  // head_only and to carry the site-wide policy, not the SVG one.
  c = testing::Do(*r, head);
  EXPECT_EQ(c->res.status, 200);
  EXPECT_TRUE(c->res.head_only);
  EXPECT_TRUE(c->res.headers.Get("Content-Security-Policy").starts_with(kSitePolicyStart));

  // No extension: the type is sniffed.
  EXPECT_EQ(Get(*r, "/uploads/notes")->res.headers.Get("Content-Type"),
            "text/plain; charset=utf-8");
}

// Each target tries to leave the upload root in a different way: raw dots, percent-encoded dots in
// either case, encoded slashes, the escape symlink, an encoded NUL, and a 5000-character name.
// Every one must get the same plain 404 with no file attached.
TEST_F(StaticTest, TraversalStaysInsideTheRoot) {
  auto r = Make(nullptr);
  for (std::string target : std::vector<std::string>{
           "/uploads/../config/config.yaml", "/uploads/%2e%2e/config/config.yaml",
           "/uploads/%2E%2E%2Fconfig%2Fconfig.yaml", "/uploads/..%2f..%2fconfig/config.yaml",
           "/uploads/escape/config.yaml", "/uploads/a%00.png",
           "/uploads/" + std::string(5000, 'a')}) {
    auto c = Get(*r, target);
    EXPECT_EQ(c->res.status, 404) << target;
    EXPECT_EQ(c->res.body, "404 page not found") << target;
    EXPECT_FALSE(c->res.file) << target;
  }
}

TEST_F(StaticTest, RangesAndConditionalRequests) {
  auto r = Make(nullptr);
  auto get = [&](std::vector<std::pair<std::string, std::string>> h) {
    return Get(*r, "/uploads/2025/03/a.png", std::move(h));
  };
  // Range ends are inclusive. bytes=2-5 gives offset 2 and length 5-2+1 = 4.
  auto c = get({{"Range", "bytes=2-5"}});
  EXPECT_EQ(c->res.status, 206);
  EXPECT_EQ(c->res.headers.Get("Content-Range"), "bytes 2-5/108");
  EXPECT_EQ(c->res.file->offset, 2u);
  EXPECT_EQ(c->res.file->length, 4u);

  // A suffix range counts from the end. The last 10 of 108 bytes are 98 through 107.
  c = get({{"Range", "bytes=-10"}});
  EXPECT_EQ(c->res.headers.Get("Content-Range"), "bytes 98-107/108");
  c = get({{"Range", "bytes=100-"}});
  EXPECT_EQ(c->res.headers.Get("Content-Range"), "bytes 100-107/108");
  // An end past the file is clamped to 107. The length is then 107-100+1 = 8.
  c = get({{"Range", "bytes=100-5000"}});
  EXPECT_EQ(c->res.file->length, 8u);

  c = get({{"Range", "bytes=500-"}});
  EXPECT_EQ(c->res.status, 416);
  EXPECT_EQ(c->res.headers.Get("Content-Range"), "bytes */108");
  // A reversed range, a non-numeric bound, another unit, and a missing dash are all refused with
  // 416, not ignored.
  for (std::string bad : {"bytes=5-2", "bytes=x-1", "items=0-1", "bytes=1"}) {
    EXPECT_EQ(get({{"Range", bad}})->res.status, 416) << bad;
  }
  // Several ranges: the whole file.
  c = get({{"Range", "bytes=0-1,4-5"}});
  EXPECT_EQ(c->res.status, 200);
  EXPECT_EQ(c->res.file->length, 108u);

  // The Last-Modified value from the 200 answer is reused as the validator for both
  // If-Modified-Since and If-Range.
  std::string lm(c->res.headers.Get("Last-Modified"));
  c = get({{"If-Modified-Since", lm}});
  EXPECT_EQ(c->res.status, 304);
  EXPECT_FALSE(c->res.file);
  // 2001 is older than the file's time (now minus 48 hours), so the full file is sent. An
  // unparsable date is ignored, which also gives 200.
  EXPECT_EQ(get({{"If-Modified-Since", "Mon, 01 Jan 2001 00:00:00 GMT"}})->res.status, 200);
  EXPECT_EQ(get({{"If-Modified-Since", "yesterday"}})->res.status, 200);
  // An If-Range naming another version turns the range off.
  c = get({{"Range", "bytes=0-1"}, {"If-Range", "Mon, 01 Jan 2001 00:00:00 GMT"}});
  EXPECT_EQ(c->res.status, 200);
  // An If-Range equal to the current Last-Modified keeps the range, so the answer is 206.
  c = get({{"Range", "bytes=0-1"}, {"If-Range", lm}});
  EXPECT_EQ(c->res.status, 206);
}

// The upload folder is never listed nor shown to exist: its folders answer
// as missing files, with or without the slash.
TEST_F(StaticTest, UploadFoldersAreNeverListed) {
  // Existing folders, with and without a trailing slash, answer exactly like a missing file. Only
  // the real file at the end gets 200.
  auto r = Make(nullptr);
  for (const char* path : {"/uploads/", "/uploads/sub/", "/uploads/sub", "/uploads/list/",
                           "/uploads/list/dir", "/uploads/2025/03/", "/uploads/missing.png"}) {
    auto c = Get(*r, path);
    EXPECT_EQ(c->res.status, 404) << path;
    EXPECT_EQ(c->res.body, "404 page not found") << path;
  }
  EXPECT_EQ(Get(*r, "/uploads/2025/03/a.png")->res.status, 200);
}

// The logo is 8 signature bytes plus "logo", 12 bytes, which is the body size checked in
// EmbeddedFrontEnd. Passing false leaves out index.html so the listing fallback can be tested.
std::shared_ptr<const FileSystem> Tree(bool with_index = true) {
  static const std::string logo = std::string("\x89PNG\r\n\x1a\n", 8) + "logo";
  std::vector<MemFile> files = {{"kelpo-logo.png", logo},
                                {"assets/index-1a2b3c4d.js", "console.log(1)"},
                                {"assets/index-1a2b3c4d.css", "body{}"},
                                {"favicon.svg", "<svg/>"}};
  if (with_index) files.push_back({"index.html", "<!doctype html><div id=app></div>"});
  return NewMemFS(files);
}

// An unknown path like /about gets index.html as the shell page. Embedded files carry no
// Last-Modified.
TEST_F(StaticTest, EmbeddedFrontEnd) {
  auto r = Make(Tree());
  auto c = Get(*r, "/about");
  EXPECT_EQ(c->res.status, 200);
  EXPECT_EQ(c->res.body, "<!doctype html><div id=app></div>");
  EXPECT_TRUE(c->res.headers.Get("Content-Security-Policy").starts_with(kSitePolicyStart));
  EXPECT_FALSE(c->res.headers.Has("Last-Modified"));

  c = Get(*r, "/kelpo-logo.png");
  EXPECT_EQ(c->res.headers.Get("Content-Type"), "image/png");
  EXPECT_EQ(c->res.body.size(), 12u);

  // Asking for index.html by name redirects to the folder form "./" instead of serving it twice.
  c = Get(*r, "/index.html");
  EXPECT_EQ(c->res.status, 301);
  EXPECT_EQ(c->res.headers.Get("Location"), "./");

  // Under /assets/ the embedded tree is listed with relative links. A missing asset there gets the
  // plain 404 body, not the shell page.
  c = Get(*r, "/assets/");
  EXPECT_EQ(c->res.status, 200);
  EXPECT_NE(c->res.body.find("<a href=\"index-1a2b3c4d.js\">"), std::string::npos);
  c = Get(*r, "/assets/index-1a2b3c4d.js");
  EXPECT_EQ(c->res.headers.Get("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(c->res.body, "console.log(1)");
  EXPECT_EQ(Get(*r, "/assets/missing.js")->res.status, 404);
  EXPECT_EQ(Get(*r, "/assets/missing.js")->res.body, "404 page not found");

  // Names that are not clean, or name a directory, get the shell page.
  for (auto target : {"/", "/api", "/kelpo-logo.png/", "/a/../kelpo-logo.png", "/assets"}) {
    auto s = Get(*r, target);
    if (std::string_view(target) == "/assets") {
      EXPECT_EQ(s->res.status, 301);  // the route exists with a slash
      continue;
    }
    EXPECT_EQ(s->res.status, 200) << target;
    EXPECT_EQ(s->res.body, "<!doctype html><div id=app></div>") << target;
  }
  EXPECT_EQ(Get(*r, "/rss.xml")->res.body, "<rss/>");
  // An unknown path under /api/v1 gets the JSON error body with code 3000 instead of the shell
  // page.
  EXPECT_EQ(Get(*r, "/api/v1/nothing")->res.body, R"({"code":3000,"message":"接口不存在"})");

  // Byte ranges work on embedded files too.
  c = Get(*r, "/favicon.svg", {{"Range", "bytes=1-3"}});
  // Bytes 1 through 3 of "<svg/>" are "svg".
  EXPECT_EQ(c->res.status, 206);
  EXPECT_EQ(c->res.body, "svg");

  // Without index.html the root lists the tree.
  auto bare = Make(Tree(false));
  c = Get(*bare, "/anything");
  EXPECT_NE(c->res.body.find("<a href=\"assets/\">assets/</a>"), std::string::npos);
}

// Disk responses are compared through res.file->path against canonical paths, so the router is
// expected to report resolved paths.
TEST_F(StaticTest, FrontEndFromDirectory) {
  fs::path dist = root_ / "dist";
  WriteFile(dist / "index.html", "disk shell");
  WriteFile(dist / "robots-extra.txt", "hello");
  WriteFile(dist / "assets/app.js", "js");
  fs::create_directories(dist / "assets/sub");
  auto r = Make(nullptr, dist.string());
  EXPECT_EQ(Get(*r, "/robots-extra.txt")->res.file->path, fs::canonical(dist / "robots-extra.txt"));
  EXPECT_EQ(Get(*r, "/deep/link")->res.file->path, fs::canonical(dist / "index.html"));
  // "/../config/config.yaml" cleans to /config/config.yaml. That name is not inside dist, so the
  // shell page is served.
  EXPECT_EQ(Get(*r, "/../config/config.yaml")->res.file->path, fs::canonical(dist / "index.html"));
  EXPECT_EQ(Get(*r, "/assets/app.js")->res.file->path, fs::canonical(dist / "assets/app.js"));
  // Missing assets fall to the shell page; directories list nothing.
  EXPECT_EQ(Get(*r, "/assets/nope.js")->res.file->path, fs::canonical(dist / "index.html"));
  // A folder inside dist gets the fixed listing markup with an empty pre block: its entries are
  // not shown.
  auto c = Get(*r, "/assets/sub/");
  EXPECT_EQ(
      c->res.body,
      "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n</pre>\n");
  // With a disk front-end, an unknown /api path still gets 404 and not the shell page.
  EXPECT_EQ(Get(*r, "/api/x")->res.status, 404);
}

// With neither an embedded tree nor a dist directory, page routes answer 404 with a fixed text
// body, and assets do too.
TEST_F(StaticTest, NoFrontEndAtAll) {
  auto r = Make(nullptr);
  auto c = Get(*r, "/about");
  EXPECT_EQ(c->res.status, 404);
  EXPECT_EQ(c->res.body, "前端尚未构建，请运行 web 的 dev server，或构建 web/dist");
  EXPECT_EQ(Get(*r, "/assets/x.js")->res.status, 404);
}

// Empty input becomes "/". "." and repeated slashes vanish. A trailing slash is dropped. ".." past
// the root stops at "/", so "/a/../../b" becomes "/b".
TEST(StaticHelpers, CleanPathAndDates) {
  struct {
    const char* in;
    const char* want;
  } cases[] = {{"", "/"},       {"/", "/"},           {"a/b", "/a/b"},    {"/a/./b/", "/a/b"},
               {"/../..", "/"}, {"/a/../../b", "/b"}, {"//a//b", "/a/b"}, {"/a/b/..", "/a"}};
  for (auto& tc : cases) EXPECT_EQ(CleanPath(tc.in), tc.want) << tc.in;
  // 784111777 seconds formats as the shown GMT date. That same instant must parse from the comma
  // form, the hyphenated two-digit-year form, and the asctime form.
  EXPECT_EQ(HTTPDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  for (auto s : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
                 "Sun Nov  6 08:49:37 1994"})
    EXPECT_EQ(ParseHTTPDate(s), 784111777) << s;
  // Empty text, a missing GMT suffix, an unknown month name, and free text all give nullopt.
  for (auto s : {"", "Sun, 06 Nov 1994 08:49:37", "Sun, 06 Foo 1994 08:49:37 GMT", "garbage"})
    EXPECT_EQ(ParseHTTPDate(s), std::nullopt) << s;
}

}  // namespace
}  // namespace fablor::http
