#pragma once
// Serving files from a directory on disk or from an in-memory tree (the
// embedded front-end): clean paths that cannot leave the root, content type by
// extension or by sniffing, byte ranges, Last-Modified with 304 answers, HEAD,
// directory index pages and listings.
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/context.h"

namespace fablor::http {

struct FileInfo {
  bool is_dir = false;
  uint64_t size = 0;
  std::optional<std::time_t> mtime;  // none for in-memory files
};

struct DirEntry {
  std::string name;
  bool is_dir = false;
};

// A read-only tree. Names are clean absolute slash paths ("/", "/a/b.png").
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual std::optional<FileInfo> Stat(std::string_view name) const = 0;
  // The entries of a directory, or nullopt when it cannot be read.
  virtual std::optional<std::vector<DirEntry>> List(std::string_view name) const = 0;
  // The whole contents, for trees kept in memory; nullopt for disk trees.
  virtual std::optional<std::string_view> Memory(std::string_view name) const = 0;
  // The file's path on disk, for disk trees; "" otherwise.
  virtual std::string DiskPath(std::string_view name) const = 0;
};

// A directory on disk. Symbolic links that lead outside it are treated as
// missing. With `list_dirs` false every directory lists as empty.
std::shared_ptr<const FileSystem> NewDirFS(std::string root, bool list_dirs = true);

struct MemFile {
  std::string_view path;  // relative to the root, "assets/app.js"
  std::string_view data;  // must outlive the tree
};
// A tree over bytes kept elsewhere (embedded data); no modification times.
std::shared_ptr<const FileSystem> NewMemFS(const std::vector<MemFile>& files);

// "/" + p with "." and ".." resolved and repeated slashes folded; never climbs
// above "/"; no trailing slash except for the root.
std::string CleanPath(std::string_view p);

// Answers `url_path` (the path the client asked for, relative to the tree's
// root) from `fs`, redirecting directories to their trailing-slash form.
void ServeFS(Context& c, const FileSystem& fs, std::string_view url_path);
// Answers the file named `name` in `fs` as the answer to `url_path`, without
// the canonical-path redirects (the index.html redirect still applies).
void ServeName(Context& c, const FileSystem& fs, std::string_view name, std::string_view url_path);

// The plain-text 404 of static serving.
void NotFoundText(Context& c);

// HTTP dates (IMF-fixdate out; IMF-fixdate, RFC 850 and asctime in).
std::string HTTPDate(std::time_t t);
std::optional<std::time_t> ParseHTTPDate(std::string_view s);

}  // namespace fablor::http
