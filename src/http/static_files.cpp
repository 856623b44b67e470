/*
 * Serves named files from a tree, either a directory on disk or a table held in memory, answering
 * conditional requests, single byte ranges and directory listings. ServeFS sends a file URL that
 * ends in "/" to its form without the slash. It then calls ServeName, which handles the
 * "/index.html" redirect, directories (slash redirect, index file or listing) and missing names,
 * and hands files to serveContent. serveContent sets the headers and gives the body either as
 * bytes from memory or as a file slice on the response. DirFS re-resolves its root with realpath
 * on every lookup to keep names inside it; MemFS builds its file map and directory index once, in
 * its constructor.
 */
#include "http/static_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

#include "http/cookie.h"
#include "http/mime_sniff.h"

namespace fablor::http {

namespace {

// A URL ending in this is redirected to "./", and a directory serves this file from inside it when
// there is one.
constexpr std::string_view kIndex = "/index.html";

// ---- disk tree ---------------------------------------------------------------

class DirFS : public FileSystem {
 public:
  // Trailing slashes are dropped, but a root of just "/" is kept as it is.
  DirFS(std::string root, bool list_dirs) : root_(std::move(root)), list_dirs_(list_dirs) {
    while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
  }

  // Only directories and regular files count; devices, sockets and pipes answer as missing.
  // Because resolve follows links, the info is that of the link's target.
  std::optional<FileInfo> Stat(std::string_view name) const override {
    std::string p = resolve(name);
    if (p.empty()) return std::nullopt;
    struct stat st;
    if (::stat(p.c_str(), &st) != 0) return std::nullopt;
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) return std::nullopt;
    FileInfo fi;
    fi.is_dir = S_ISDIR(st.st_mode);
    fi.size = fi.is_dir ? 0 : static_cast<uint64_t>(st.st_size);
    fi.mtime = st.st_mtime;
    return fi;
  }

  // The directory is opened even when listing is off, so a directory that exists but may not be
  // listed gives an empty list rather than nullopt.
  std::optional<std::vector<DirEntry>> List(std::string_view name) const override {
    std::string p = resolve(name);
    if (p.empty()) return std::nullopt;
    DIR* d = opendir(p.c_str());
    if (!d) return std::nullopt;
    std::vector<DirEntry> out;
    // Each entry is stat'd through links; an entry whose stat fails is listed as a file.
    while (list_dirs_) {
      dirent* e = readdir(d);
      if (!e) break;
      std::string n = e->d_name;
      if (n == "." || n == "..") continue;
      struct stat st;
      bool is_dir = ::stat((p + "/" + n).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
      out.push_back({std::move(n), is_dir});
    }
    closedir(d);
    return out;
  }

  // DirFS holds no bytes, so serveContent always answers it with a file slice taken from DiskPath.
  std::optional<std::string_view> Memory(std::string_view) const override { return std::nullopt; }
  std::string DiskPath(std::string_view name) const override { return resolve(name); }

 private:
  // The real path of `name` under the root, or "" when it leaves the root
  // (through a link), does not exist or is not a clean name.
  // The root is resolved on every call: it may be created or moved after the
  // server starts (the upload directory is made on first upload).
  std::string resolve(std::string_view name) const {
    // The C string would end at the NUL and name a different file than the one checked.
    if (name.find('\0') != std::string_view::npos) return {};
    char buf[PATH_MAX];
    if (!realpath(root_.c_str(), buf)) return {};
    const std::string real_root = buf;
    std::string clean = CleanPath(name);
    // CleanPath always starts with "/", so for example "/srv/up" and "/a/b" join to "/srv/up/a/b".
    std::string joined = clean == "/" ? real_root : real_root + clean;
    // realpath resolves every link and fails for a name that does not exist, so a missing file
    // also gives "".
    if (!realpath(joined.c_str(), buf)) return {};
    std::string_view real = buf;
    // The check accepts only the root itself or a path with the root plus "/" in front; the slash
    // keeps "/srv/up" from accepting "/srv/upload2/x". A root of "/" accepts everything.
    if (real != real_root &&
        !(real.starts_with(real_root) &&
          (real_root == "/" || real.substr(real_root.size()).starts_with('/'))))
      return {};
    return std::string(real);
  }

  std::string root_;
  bool list_dirs_;
};

// ---- in-memory tree ----------------------------------------------------------

class MemFS : public FileSystem {
 public:
  explicit MemFS(const std::vector<MemFile>& files) {
    // The root exists even when there are no files, so Stat("/") and List("/") always succeed.
    dirs_["/"];
    for (const auto& f : files) {
      std::string name = CleanPath(f.path);
      // A path that cleans to "/" would clash with the root directory, so it is skipped.
      if (name == "/") continue;
      files_[name] = f.data;
      // Register every parent directory and the entry within it.
      std::string child = name;
      // For "/a/b.js" the walk adds ("b.js", file) under "/a", then ("a", dir) under "/". The sets
      // ignore repeats when several files share a parent.
      bool is_dir = false;
      while (child != "/") {
        size_t slash = child.rfind('/');
        std::string parent = slash == 0 ? "/" : child.substr(0, slash);
        dirs_[parent].insert({child.substr(slash + 1), is_dir});
        child = parent;
        is_dir = true;
      }
    }
  }

  std::optional<FileInfo> Stat(std::string_view name) const override {
    std::string n = CleanPath(name);
    // Files are checked before directories. The mtime is left empty, so serveContent skips every
    // conditional check and no Last-Modified is sent.
    if (auto it = files_.find(n); it != files_.end()) return FileInfo{false, it->second.size(), {}};
    if (dirs_.contains(n)) return FileInfo{true, 0, {}};
    return std::nullopt;
  }

  std::optional<std::vector<DirEntry>> List(std::string_view name) const override {
    auto it = dirs_.find(CleanPath(name));
    if (it == dirs_.end()) return std::nullopt;
    std::vector<DirEntry> out;
    // The set is ordered by name and then by the directory flag, so the list comes out already
    // sorted.
    for (const auto& [n, d] : it->second) out.push_back({n, d});
    return out;
  }

  std::optional<std::string_view> Memory(std::string_view name) const override {
    auto it = files_.find(CleanPath(name));
    if (it == files_.end()) return std::nullopt;
    return it->second;
  }
  std::string DiskPath(std::string_view) const override { return {}; }

 private:
  std::map<std::string, std::string_view, std::less<>> files_;
  std::map<std::string, std::set<std::pair<std::string, bool>>, std::less<>> dirs_;
};

// ---- answers -----------------------------------------------------------------

void textError(Context& c, int status, std::string_view text) {
  // An error body is not the file, so a Last-Modified set earlier must not go out with it.
  c.res.headers.Del("Last-Modified");
  c.res.headers.Set("X-Content-Type-Options", "nosniff");
  c.Data(status, "text/plain; charset=utf-8", std::string(text));
}

// A redirect relative to the current URL, so it stays right behind a prefix.
void localRedirect(Context& c, std::string location) {
  // The query string is kept so the redirected request carries the same parameters.
  if (!c.req.raw_query.empty()) location += "?" + c.req.raw_query;
  c.Redirect(301, location);
}

// Last element of a URL without trailing slashes: "/docs/" gives "docs", and "/" gives "/".
std::string_view baseName(std::string_view url) {
  while (url.size() > 1 && url.back() == '/') url.remove_suffix(1);
  size_t slash = url.rfind('/');
  std::string_view b = slash == std::string_view::npos ? url : url.substr(slash + 1);
  return b.empty() ? "/" : b;
}

// Escapes the five characters that are special in HTML text and in double-quoted attributes.
std::string htmlEscape(std::string_view s) {
  std::string out;
  for (char ch : s) {
    switch (ch) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(ch);
    }
  }
  return out;
}

// Escapes a relative link so it names the entry and nothing else.
std::string pathEscape(std::string_view s) {
  std::string out = PercentEscape(s, "$&+,/:;=@", false);
  // "a:b" would read as a scheme.
  size_t colon = out.find(':');
  // Only a colon that comes before any slash can read as a scheme; for example "a:b" becomes
  // "./a:b".
  if (colon != std::string::npos && out.find('/') > colon) out = "./" + out;
  return out;
}

void dirList(Context& c, const FileSystem& fs, std::string_view name) {
  auto entries = fs.List(name);
  // A tree that cannot read the directory answers 500 here, even though Stat just found it.
  if (!entries) {
    textError(c, 500, "Error reading directory");
    return;
  }
  // Sorted by name so the listing order does not depend on the order the tree returns entries in.
  std::sort(entries->begin(), entries->end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  std::string body =
      "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
  for (const auto& e : *entries) {
    // Directories get a trailing "/" so following the link lands on the canonical directory URL
    // without a redirect.
    std::string n = e.name + (e.is_dir ? "/" : "");
    body += "<a href=\"" + htmlEscape(pathEscape(n)) + "\">" + htmlEscape(n) + "</a>\n";
  }
  body += "</pre>\n";
  c.Data(200, "text/html; charset=utf-8", std::move(body));
}

struct ByteRange {
  uint64_t start = 0;
  uint64_t length = 0;
};

// At most 19 digits, so the value stays below 2^64 and the multiply cannot overflow.
bool parseUint(std::string_view s, uint64_t& out) {
  if (s.empty() || s.size() > 19) return false;
  out = 0;
  for (char ch : s) {
    if (ch < '0' || ch > '9') return false;
    out = out * 10 + static_cast<uint64_t>(ch - '0');
  }
  return true;
}

std::string_view trimBlank(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

enum class RangeResult { kOK, kInvalid, kNoOverlap };

// Parses "bytes=" followed by comma-separated ranges and clamps them to `size`. With size 1000,
// "-500" gives start 500, length 500; "900-2000" gives start 900, length 100; "1000-" overlaps
// nothing. Empty elements between commas are skipped. Ranges that overlap nothing are dropped, and
// kNoOverlap is returned only when no range at all remains.
RangeResult parseRange(std::string_view s, uint64_t size, std::vector<ByteRange>& out) {
  constexpr std::string_view kPrefix = "bytes=";
  if (!s.starts_with(kPrefix)) return RangeResult::kInvalid;
  s.remove_prefix(kPrefix.size());
  bool no_overlap = false;
  while (true) {
    size_t comma = s.find(',');
    std::string_view ra = trimBlank(s.substr(0, comma));
    if (!ra.empty()) {
      size_t dash = ra.find('-');
      if (dash == std::string_view::npos) return RangeResult::kInvalid;
      std::string_view start = trimBlank(ra.substr(0, dash));
      std::string_view end = trimBlank(ra.substr(dash + 1));
      ByteRange r;
      uint64_t v = 0;
      if (start.empty()) {
        // The last `end` bytes.
        if (!parseUint(end, v)) return RangeResult::kInvalid;
        // A zero-length suffix, or any suffix of an empty file, has no bytes to give.
        if (v == 0 || size == 0) {
          no_overlap = true;
        } else {
          if (v > size) v = size;
          r.start = size - v;
          r.length = v;
          out.push_back(r);
        }
      } else {
        if (!parseUint(start, v)) return RangeResult::kInvalid;
        if (v >= size) {
          no_overlap = true;
        } else {
          r.start = v;
          if (end.empty()) {
            r.length = size - r.start;
          } else {
            uint64_t e = 0;
            // A start past the end, such as "5-3", is malformed, not merely unsatisfiable.
            if (!parseUint(end, e) || r.start > e) return RangeResult::kInvalid;
            if (e >= size) e = size - 1;
            r.length = e - r.start + 1;
          }
          out.push_back(r);
        }
      }
    }
    if (comma == std::string_view::npos) break;
    s.remove_prefix(comma + 1);
  }
  if (no_overlap && out.empty()) return RangeResult::kNoOverlap;
  return RangeResult::kOK;
}

// Takes the first `n` bytes from memory, or from one read of the disk file, which may return
// fewer. Any failure gives an empty string, which is then sniffed.
std::string readHead(const FileSystem& fs, std::string_view name, uint64_t n) {
  if (auto mem = fs.Memory(name)) return std::string(mem->substr(0, n));
  std::string path = fs.DiskPath(name);
  std::string out;
  int fd = path.empty() ? -1 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  out.resize(n);
  ssize_t got = ::read(fd, out.data(), n);
  ::close(fd);
  out.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return out;
}

void serveContent(Context& c, const FileSystem& fs, std::string_view name, const FileInfo& fi) {
  auto& h = c.res.headers;
  const bool get_or_head = c.req.method == "GET" || c.req.method == "HEAD";
  // Conditional requests: only modification times, there are no entity tags.
  if (fi.mtime) {
    if (auto ius = ParseHTTPDate(c.req.headers.Get("If-Unmodified-Since"));
        ius && *fi.mtime > *ius) {
      c.Status(412);
      return;
    }
    // If-None-Match cannot match, since there are no entity tags, and when it is present
    // If-Modified-Since must be ignored, so the full answer goes out.
    if (get_or_head && !c.req.headers.Has("If-None-Match")) {
      if (auto ims = ParseHTTPDate(c.req.headers.Get("If-Modified-Since"));
          ims && *fi.mtime <= *ims) {
        // A 304 has no body, so the Content-Type that describes one is removed.
        h.Del("Content-Type");
        h.Set("Last-Modified", HTTPDate(*fi.mtime));
        c.Status(304);
        return;
      }
    }
  }

  std::string type;
  // A dot counts only when no "/" follows it: "/a.b/c" has no extension and is sniffed instead.
  if (size_t dot = name.rfind('.');
      dot != std::string_view::npos && name.find('/', dot) == name.npos)
    type = TypeByExtension(name.substr(dot));
  if (type.empty()) type = DetectContentType(readHead(fs, name, 512));

  uint64_t start = 0, length = fi.size;
  int status = 200;
  std::string_view range = c.req.headers.Get("Range");
  if (!range.empty() && get_or_head) {
    // A Range that depends on an outdated copy is ignored.
    std::string_view if_range = c.req.headers.Get("If-Range");
    // If-Range is honoured only when it is absent or equals the file's time exactly. A file
    // without a time never honours it and sends the whole file.
    bool honour = if_range.empty();
    if (!honour && fi.mtime) {
      auto t = ParseHTTPDate(if_range);
      honour = t && *t == *fi.mtime;
    }
    if (honour) {
      std::vector<ByteRange> ranges;
      switch (parseRange(range, fi.size, ranges)) {
        case RangeResult::kInvalid:
          textError(c, 416, "invalid range");
          return;
        case RangeResult::kNoOverlap:
          h.Set("Content-Range", "bytes */" + std::to_string(fi.size));
          textError(c, 416, "invalid range: failed to overlap");
          return;
        case RangeResult::kOK:
          break;
      }
      // Several ranges are answered with the whole file, which the standard
      // allows; one range is answered with its part.
      if (ranges.size() == 1) {
        start = ranges[0].start;
        length = ranges[0].length;
        status = 206;
        // With start 500, length 500 and size 1000, this gives "bytes 500-999/1000".
        h.Set("Content-Range", "bytes " + std::to_string(start) + "-" +
                                   std::to_string(start + length - 1) + "/" +
                                   std::to_string(fi.size));
      }
    }
  }

  h.Set("Accept-Ranges", "bytes");
  if (fi.mtime) h.Set("Last-Modified", HTTPDate(*fi.mtime));
  if (auto mem = fs.Memory(name)) {
    c.Data(status, type, std::string(mem->substr(start, length)));
  } else {
    c.Data(status, type, {});
    // The body stays empty and the response carries the path, offset and length of the part to
    // send.
    c.res.file = Response::FileSlice{fs.DiskPath(name), start, length};
  }
  // HEAD gets the same headers and status as GET but no body.
  c.res.head_only = c.req.method == "HEAD";
}

}  // namespace

std::shared_ptr<const FileSystem> NewDirFS(std::string root, bool list_dirs) {
  return std::make_shared<DirFS>(std::move(root), list_dirs);
}

std::shared_ptr<const FileSystem> NewMemFS(const std::vector<MemFile>& files) {
  return std::make_shared<MemFS>(files);
}

// Cleans a path into "/"-rooted form, dropping empty and "." elements and resolving ".." without
// going above the root. For example "a/../../b/./c/" gives "/b/c", and "" gives "/". The `<=`
// keeps the last element after the final slash.
std::string CleanPath(std::string_view p) {
  std::vector<std::string_view> parts;
  size_t pos = 0;
  while (pos <= p.size()) {
    size_t slash = p.find('/', pos);
    if (slash == std::string_view::npos) slash = p.size();
    std::string_view seg = p.substr(pos, slash - pos);
    if (seg == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(seg);
    }
    pos = slash + 1;
  }
  std::string out;
  for (auto seg : parts) {
    out.push_back('/');
    out.append(seg);
  }
  return out.empty() ? "/" : out;
}

void NotFoundText(Context& c) { textError(c, 404, "404 page not found"); }

// `name` is looked up in the tree, while `url_path` is what the client asked for and decides the
// redirects. The two can differ, as when an unknown path is answered with the front-end's root.
void ServeName(Context& c, const FileSystem& fs, std::string_view name, std::string_view url_path) {
  std::string url = url_path.empty() || url_path.front() != '/' ? "/" + std::string(url_path)
                                                                : std::string(url_path);
  // Redirect from ".../index.html" to "./", so each index has a single URL, the one ending in "/".
  if (url.ends_with(kIndex)) {
    localRedirect(c, "./");
    return;
  }
  std::string clean = CleanPath(name);
  auto fi = fs.Stat(clean);
  if (!fi) {
    NotFoundText(c);
    return;
  }
  if (fi->is_dir) {
    // A directory reached without a trailing slash is redirected to "<base>/", so relative links
    // in its page resolve inside it.
    if (url.back() != '/') {
      localRedirect(c, std::string(baseName(url)) + "/");
      return;
    }
    std::string index = clean == "/" ? std::string(kIndex) : clean + std::string(kIndex);
    if (auto ifi = fs.Stat(index); ifi && !ifi->is_dir) {
      serveContent(c, fs, index, *ifi);
      return;
    }
    // A listing has no file time of its own, so the directory's modification time stands in for
    // the conditional check and Last-Modified.
    if (fi->mtime) {
      if (auto ims = ParseHTTPDate(c.req.headers.Get("If-Modified-Since"));
          ims && *fi->mtime <= *ims && !c.req.headers.Has("If-None-Match")) {
        c.Status(304);
        return;
      }
      c.res.headers.Set("Last-Modified", HTTPDate(*fi->mtime));
    }
    dirList(c, fs, clean);
    c.res.head_only = c.req.method == "HEAD";
    return;
  }
  serveContent(c, fs, clean, *fi);
}

// Canonicalises and serves a request path, for example redirecting "/a.txt/" to "../a.txt", which
// resolves to "/a.txt". Missing names go on to ServeName, which answers 404.
void ServeFS(Context& c, const FileSystem& fs, std::string_view url_path) {
  std::string url = url_path.empty() || url_path.front() != '/' ? "/" + std::string(url_path)
                                                                : std::string(url_path);
  std::string name = CleanPath(url);
  if (!url.ends_with(kIndex)) {
    // Canonical form: directories end in "/", files do not.
    if (auto fi = fs.Stat(name)) {
      if (!fi->is_dir && url.back() == '/') {
        localRedirect(c, "../" + std::string(baseName(url)));
        return;
      }
    }
  }
  ServeName(c, fs, name, url);
}

// ---- dates -------------------------------------------------------------------

static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Formats the time in GMT as "Sun, 06 Nov 1994 08:49:37 GMT", the format HTTP uses for Date and
// Last-Modified.
std::string HTTPDate(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday],
                tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                tm.tm_sec);
  return buf;
}

// Accepts the three HTTP date forms: "Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37
// GMT" and "Sun Nov  6 08:49:37 1994". The %n count must equal the input length, so trailing text
// rejects a form.
std::optional<std::time_t> ParseHTTPDate(std::string_view s) {
  if (s.empty() || s.size() > 64) return std::nullopt;
  std::string in(s);
  char wday[16] = {0}, mon[4] = {0};
  int day = 0, year = 0, hh = 0, mm = 0, ss = 0, n = 0;
  std::tm tm{};
  auto month = [&](const char* m) {
    for (int i = 0; i < 12; ++i)
      if (std::string_view(m) == kMonths[i]) return i;
    return -1;
  };
  bool ok = false;
  if (std::sscanf(in.c_str(), "%3[A-Za-z], %2d %3[A-Za-z] %4d %2d:%2d:%2d GMT%n", wday, &day, mon,
                  &year, &hh, &mm, &ss, &n) == 7 &&
      static_cast<size_t>(n) == in.size()) {
    ok = true;
  } else if (std::sscanf(in.c_str(), "%15[A-Za-z], %2d-%3[A-Za-z]-%2d %2d:%2d:%2d GMT%n", wday,
                         &day, mon, &year, &hh, &mm, &ss, &n) == 7 &&
             static_cast<size_t>(n) == in.size()) {
    // Two-digit years from 70 to 99 become 19xx, and those below 70 become 20xx.
    year += year < 70 ? 2000 : 1900;
    ok = true;
  } else if (std::sscanf(in.c_str(), "%3[A-Za-z] %3[A-Za-z] %d %2d:%2d:%2d %4d%n", wday, mon, &day,
                         &hh, &mm, &ss, &year, &n) == 7 &&
             static_cast<size_t>(n) == in.size()) {
    ok = true;
  }
  int m = month(mon);
  // The weekday is read but never checked against the date; a second of 60 is let through.
  if (!ok || m < 0 || day < 1 || day > 31 || hh > 23 || mm > 59 || ss > 60) return std::nullopt;
  tm.tm_year = year - 1900;
  tm.tm_mon = m;
  tm.tm_mday = day;
  tm.tm_hour = hh;
  tm.tm_min = mm;
  tm.tm_sec = ss;
  // timegm reads the fields as UTC, and it normalises values such as day 31 of a short month into
  // the next month.
  return timegm(&tm);
}

}  // namespace fablor::http
