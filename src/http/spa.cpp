// Uploaded files and the front-end: the last routes of the table and the
// handler for paths that match no route.
#include <sys/stat.h>

#include <boost/json.hpp>

#include "http/response.h"
#include "http/routes.h"
#include "web/embed.h"

namespace fablor::http {

namespace {

constexpr std::string_view kUploadPolicy =
    "default-src 'none'; img-src 'self'; style-src 'unsafe-inline'; sandbox";
constexpr std::string_view kNoFrontend = "前端尚未构建，请运行 web 的 dev server，或构建 web/dist";

void apiNotFound(Context& c) {
  boost::json::object o;
  o["code"] = 3000;
  o["message"] = "接口不存在";
  response::RawJSON(c, 404, o);
}

// A name inside a tree: not empty, no leading or trailing "/", no empty, "."
// or ".." element.
bool validName(std::string_view name) {
  if (name.empty()) return false;
  while (true) {
    size_t slash = name.find('/');
    std::string_view elem = name.substr(0, slash);
    if (elem.empty() || elem == "." || elem == "..") return false;
    if (slash == std::string_view::npos) return true;
    name.remove_prefix(slash + 1);
  }
}

bool isDir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::shared_ptr<const FileSystem> EmbeddedWebTree() {
  if (!web::HasDist()) return nullptr;
  std::vector<MemFile> files;
  for (const auto& f : web::Files()) files.push_back({f.path, f.data});
  return NewMemFS(files);
}

void setupUploads(Router& r, const std::string& upload_dir) {
  auto fs = NewDirFS(upload_dir, /*list_dirs=*/false);
  auto serve = [fs](Context& c) {
    if (c.req.method == "GET") c.res.headers.Set("Content-Security-Policy", kUploadPolicy);
    c.res.headers.Set("X-Content-Type-Options", "nosniff");
    constexpr std::string_view kPrefix = "/uploads";
    std::string_view path = c.req.path;
    if (!path.starts_with(kPrefix)) {
      NotFoundText(c);
      return;
    }
    // Folders answer as missing files: a listing would show every upload,
    // drafts' pictures included.
    std::string name = CleanPath("/" + std::string(path.substr(kPrefix.size())));
    if (auto fi = fs->Stat(name); !fi || fi->is_dir) {
      NotFoundText(c);
      return;
    }
    ServeFS(c, *fs, path.substr(kPrefix.size()));
  };
  r.Add("GET", "/uploads/*filepath", {serve});
  r.Add("HEAD", "/uploads/*filepath", {serve});
}

void setupSPA(Router& r, std::shared_ptr<const FileSystem> tree, const std::string& dist_dir) {
  if (tree) {
    // The tree is in memory; everything here is quick.
    auto assets = [tree](Context& c) { ServeFS(c, *tree, c.req.path); };
    r.Add("GET", "/assets/*filepath", {assets}, {.inline_ok = true});
    r.Add("HEAD", "/assets/*filepath", {assets}, {.inline_ok = true});
    r.NoRoute(
        [tree](Context& c) {
          const std::string& path = c.req.path;
          if (path.starts_with("/api/")) {
            apiNotFound(c);
            return;
          }
          std::string_view name = std::string_view(path).substr(path.empty() ? 0 : 1);
          if (validName(name)) {
            if (auto fi = tree->Stat("/" + std::string(name)); fi && !fi->is_dir) {
              ServeFS(c, *tree, path);
              return;
            }
          }
          ServeName(c, *tree, "/", "/");
        },
        true);
    return;
  }

  if (!isDir(dist_dir)) {
    // Nothing to serve.
    r.NoRoute(
        [](Context& c) {
          if (c.req.path.starts_with("/api/")) {
            apiNotFound(c);
            return;
          }
          c.Data(404, "text/plain; charset=utf-8", std::string(kNoFrontend));
        },
        true);
    return;
  }

  // The front-end from a directory on disk.
  auto dist = NewDirFS(dist_dir);
  auto noRoute = [dist](Context& c) {
    if (c.req.path.starts_with("/api/")) {
      apiNotFound(c);
      return;
    }
    // DirFS keeps the name inside the directory, links included.
    std::string name = CleanPath("/" + c.req.path);
    if (auto fi = dist->Stat(name); fi && !fi->is_dir) {
      ServeName(c, *dist, name, c.req.path);
      return;
    }
    ServeName(c, *dist, "/index.html", c.req.path);
  };
  auto assets_fs = NewDirFS(dist_dir + "/assets", /*list_dirs=*/false);
  auto assets = [assets_fs, noRoute](Context& c) {
    std::string file(c.Param("filepath"));
    if (!assets_fs->Stat(CleanPath(file))) {
      noRoute(c);
      return;
    }
    ServeFS(c, *assets_fs, file);
  };
  r.Add("GET", "/assets/*filepath", {assets});
  r.Add("HEAD", "/assets/*filepath", {assets});
  r.NoRoute(noRoute);
}

}  // namespace fablor::http
