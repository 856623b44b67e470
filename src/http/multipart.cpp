/*
 * Parses a multipart/form-data body into a Form of text values and files. The body comes from
 * memory, or from the spilled request file mapped read-only. Parts are cut at each CRLF-prefixed
 * boundary and classified by their Content-Disposition. Values share a budget of max_memory plus a
 * fixed slack. Files stay in memory while a separate max_memory budget lasts, and go to temporary
 * files after that; an OnDone callback unlinks those.
 */
#include "http/multipart.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace fablor::http {

namespace {

// A single part's header block is limited to 16 KiB; a larger one is a 400.
constexpr uint64_t kMaxPartHeaderBytes = 16 << 10;
// Non-file values may use this much beyond the memory budget (like text
// fields of a large upload form), and no more.
constexpr uint64_t kValueSlack = 10 << 20;

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// Splits `type; a=b; c="d"` into the lower-cased type and its parameters;
// nullopt when a parameter is malformed.
struct MediaType {
  std::string type;
  std::map<std::string, std::string> params;
};

std::optional<MediaType> parseMediaType(std::string_view v) {
  MediaType mt;
  // For `form-data; name="f"; filename=a.txt` this gives type "form-data" with name f and filename
  // a.txt. Keys are lower-cased, values kept as written, and a repeated key keeps its last value.
  size_t semi = v.find(';');
  mt.type = lower(trim(v.substr(0, semi)));
  if (mt.type.empty()) return std::nullopt;
  v = semi == std::string_view::npos ? std::string_view{} : v.substr(semi + 1);
  while (true) {
    // Skipping ';' here tolerates empty parameters such as "a=b;;c=d" and a trailing ';'.
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t' || v.front() == ';'))
      v.remove_prefix(1);
    if (v.empty()) break;
    size_t eq = v.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    std::string key = lower(trim(v.substr(0, eq)));
    if (key.empty()) return std::nullopt;
    v.remove_prefix(eq + 1);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    std::string value;
    if (!v.empty() && v.front() == '"') {
      size_t i = 1;
      bool closed = false;
      for (; i < v.size(); ++i) {
        // Inside quotes a backslash takes the next character literally; a quote that never closes
        // makes the whole header malformed.
        if (v[i] == '\\' && i + 1 < v.size()) {
          value.push_back(v[++i]);
        } else if (v[i] == '"') {
          closed = true;
          break;
        } else {
          value.push_back(v[i]);
        }
      }
      if (!closed) return std::nullopt;
      v.remove_prefix(i + 1);
    } else {
      size_t end = v.find(';');
      value = std::string(trim(v.substr(0, end)));
      v = end == std::string_view::npos ? std::string_view{} : v.substr(end);
    }
    mt.params[key] = std::move(value);
  }
  return mt;
}

int hexValue(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

// RFC 5987 ext-value: charset'lang'pct-encoded; only UTF-8 is accepted.
std::optional<std::string> decodeExtValue(std::string_view v) {
  // The language tag between the quotes is ignored. UTF-8''a%20b decodes to "a b". A '%' without
  // two hex digits, or a charset other than utf-8 or us-ascii, gives nullopt.
  size_t q1 = v.find('\'');
  if (q1 == std::string_view::npos) return std::nullopt;
  size_t q2 = v.find('\'', q1 + 1);
  if (q2 == std::string_view::npos) return std::nullopt;
  std::string charset = lower(v.substr(0, q1));
  if (charset != "utf-8" && charset != "us-ascii") return std::nullopt;
  std::string out;
  for (size_t i = q2 + 1; i < v.size(); ++i) {
    if (v[i] == '%') {
      if (i + 2 >= v.size()) return std::nullopt;
      int h = hexValue(v[i + 1]), l = hexValue(v[i + 2]);
      if (h < 0 || l < 0) return std::nullopt;
      out.push_back(static_cast<char>(h * 16 + l));
      i += 2;
    } else {
      out.push_back(v[i]);
    }
  }
  return out;
}

std::string baseName(std::string_view name) {
  // Both separators are cut, so "C:\x\a.png" and "x/a.png" both give "a.png"; a name ending in a
  // separator, "." or ".." gives "".
  size_t slash = name.find_last_of("/\\");
  if (slash != std::string_view::npos) name = name.substr(slash + 1);
  if (name == "." || name == "..") return {};
  return std::string(name);
}

// A malformed body is the client's fault: 400 with the usual message, the
// reason kept as the cause for the log.
errs::Error bad(std::string why) {
  return errs::BadRequest("参数错误").WithCause(errs::Error("multipart: " + std::move(why)));
}

}  // namespace

std::optional<std::string> MultipartBoundary(std::string_view content_type) {
  auto mt = parseMediaType(content_type);
  if (!mt || mt->type != "multipart/form-data") return std::nullopt;
  auto it = mt->params.find("boundary");
  // The boundary must be non-empty and at most 70 characters; otherwise, or for any other media
  // type, there is none.
  if (it == mt->params.end() || it->second.empty() || it->second.size() > 70) return std::nullopt;
  return it->second;
}

errs::Result<std::string> FormFile::ReadAll() const {
  // An in-memory file returns a copy of its data; a spilled one is read whole from its temporary
  // path.
  if (InMemory()) return data;
  std::ifstream in(temp_path, std::ios::binary);
  if (!in) return errs::Error("open " + temp_path + " failed");
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string Form::Value(std::string_view name) const {
  auto it = values.find(name);
  // Only the first value of a repeated field is returned; an absent field gives "".
  return it == values.end() || it->second.empty() ? std::string() : it->second.front();
}

const FormFile* Form::File(std::string_view name) const {
  // The first file sent under that field wins; the pointer refers into files and stays valid only
  // while that vector is unchanged.
  for (const auto& f : files)
    if (f.field == name) return &f;
  return nullptr;
}

errs::Result<std::shared_ptr<Form>> ParseMultipart(Context& c, uint64_t max_memory,
                                                   const std::string& temp_dir) {
  // A body flagged unreadable earlier, as BodyLimit does for an oversized one, is refused before
  // any parsing.
  if (c.req.body_error) return bad("body could not be read");
  auto boundary = MultipartBoundary(c.req.headers.Get("Content-Type"));
  if (!boundary) return bad("not a multipart/form-data request with a boundary");

  auto form = std::make_shared<Form>();
  // Registered first, so files written before a later failure go as well.
  c.OnDone([form] {
    for (const auto& f : form->files)
      if (!f.temp_path.empty()) ::unlink(f.temp_path.c_str());
  });

  // A large body arrives in a temporary file; map it rather than read it in.
  std::string_view body = c.req.body;
  // Unmaps on every return path, including the error returns below.
  struct Mapping {
    void* addr = MAP_FAILED;
    size_t len = 0;
    ~Mapping() {
      if (addr != MAP_FAILED) ::munmap(addr, len);
    }
  } mapping;
  if (!c.req.body_file.empty()) {
    int fd = ::open(c.req.body_file.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) {
      if (fd >= 0) ::close(fd);
      return errs::Error(
          errs::Internal("服务器内部错误")
              .WithCause(errs::Error("multipart: cannot open the request body file")));
    }
    mapping.len = static_cast<size_t>(st.st_size);
    // mmap rejects a zero length, so an empty file becomes an empty view; the descriptor is closed
    // at once because the mapping stays valid without it.
    if (mapping.len > 0) mapping.addr = ::mmap(nullptr, mapping.len, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (mapping.len > 0 && mapping.addr == MAP_FAILED)
      return errs::Error(
          errs::Internal("服务器内部错误")
              .WithCause(errs::Error("multipart: cannot map the request body file")));
    body = mapping.len > 0 ? std::string_view(static_cast<const char*>(mapping.addr), mapping.len)
                           : std::string_view{};
  }
  // Each boundary after the first must be preceded by CRLF, hence delim; only a body starting
  // directly with the boundary may omit it.
  const std::string dash = "--" + *boundary;
  const std::string delim = "\r\n" + dash;

  // The first boundary line may follow a preamble.
  size_t pos;
  if (body.starts_with(dash)) {
    pos = dash.size();
  } else {
    size_t at = body.find(delim);
    if (at == std::string_view::npos) return bad("no boundary found");
    pos = at + delim.size();
  }

  uint64_t memory_left = max_memory;
  uint64_t value_left = max_memory + kValueSlack;
  std::string dir = temp_dir;
  if (dir.empty()) {
    const char* t = std::getenv("TMPDIR");
    dir = t && *t ? t : "/tmp";
  }

  while (true) {
    // After a boundary: "--" closes the body, else optional blanks and CRLF.
    if (body.substr(pos).starts_with("--")) return form;
    while (pos < body.size() && (body[pos] == ' ' || body[pos] == '\t')) ++pos;
    // Spaces and tabs after the boundary are skipped before the CRLF required here; anything after
    // a closing "--" is ignored.
    if (!body.substr(pos).starts_with("\r\n")) return bad("malformed boundary line");
    pos += 2;

    size_t head_end = body.find("\r\n\r\n", pos);
    size_t headers_len;
    // With no headers, the boundary's CRLF is followed directly by another CRLF: head_end then
    // points at that CRLF and content starts two bytes on; otherwise it starts four bytes past
    // head_end.
    if (body.substr(pos).starts_with("\r\n")) {
      headers_len = 0;  // a part without headers
      head_end = pos;
    } else {
      if (head_end == std::string_view::npos) return bad("unterminated part headers");
      headers_len = head_end - pos;
    }
    if (headers_len > kMaxPartHeaderBytes) return bad("part headers too large");
    Headers headers;
    std::string_view hs = body.substr(pos, headers_len);
    while (!hs.empty()) {
      size_t eol = hs.find("\r\n");
      std::string_view line = hs.substr(0, eol);
      hs = eol == std::string_view::npos ? std::string_view{} : hs.substr(eol + 2);
      // Each header line needs a colon with a non-empty name before it; names and values are
      // stored trimmed.
      size_t colon = line.find(':');
      if (colon == std::string_view::npos || colon == 0) return bad("malformed part header");
      headers.Add(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
    }
    size_t content_start = head_end + (headers_len == 0 ? 2 : 4);
    size_t content_end = body.find(delim, content_start);
    if (content_end == std::string_view::npos) return bad("unexpected end of body");
    std::string_view content = body.substr(content_start, content_end - content_start);
    pos = content_end + delim.size();

    // A part is a file when it names a non-empty file name (an empty file
    // input sends filename="" and counts as an empty value).
    std::string name, filename;
    bool is_file = false;
    if (std::string_view cd = headers.Get("Content-Disposition"); !cd.empty()) {
      auto mt = parseMediaType(cd);
      if (!mt || mt->type != "form-data") return bad("malformed Content-Disposition");
      name = mt->params["name"];
      std::string given;
      // filename* wins when it decodes to something non-empty; an undecodable one falls back to
      // the plain filename.
      if (auto it = mt->params.find("filename*"); it != mt->params.end()) {
        given = decodeExtValue(it->second).value_or("");
      }
      if (given.empty()) given = mt->params["filename"];
      if (!given.empty()) {
        is_file = true;
        filename = baseName(given);
        if (filename.empty()) filename = "_";  // "..", "/" and the like
      }
    }
    // Parts with no Content-Disposition or no name are skipped and charged to neither budget.
    if (name.empty()) continue;  // not a form field

    if (!is_file) {
      // Values draw only on value_left, and files only on memory_left. With max_memory of 32 MiB,
      // text values may total 42 MiB before the form is refused.
      if (content.size() > value_left) return bad("form values too large");
      value_left -= content.size();
      form->values[name].emplace_back(content);
      continue;
    }
    FormFile f;
    f.field = name;
    f.filename = filename;
    f.content_type = std::string(headers.Get("Content-Type"));
    f.headers = headers;
    f.size = content.size();
    // Files go to memory in arrival order while they fit. With 10 MiB, files of 6, 6 and 3 MiB go
    // to memory, disk and memory, since 4 MiB remain after the first.
    if (content.size() <= memory_left) {
      memory_left -= content.size();
      f.data = std::string(content);
    } else {
      std::string tmpl = dir + "/multipart-XXXXXX";
      int fd = ::mkstemp(tmpl.data());
      if (fd < 0)
        return errs::Error(
            errs::Internal("服务器内部错误")
                .WithCause(errs::Error("multipart: cannot create a temporary file")));
      f.temp_path = tmpl;
      form->files.push_back(f);  // so OnDone removes it even if writing fails
      size_t off = 0;
      // write may store fewer bytes than asked, so the loop resumes from the offset until all of
      // the content is written.
      while (off < content.size()) {
        ssize_t n = ::write(fd, content.data() + off, content.size() - off);
        if (n <= 0) {
          ::close(fd);
          return errs::Error(
              errs::Internal("服务器内部错误")
                  .WithCause(errs::Error("multipart: cannot write a temporary file")));
        }
        off += static_cast<size_t>(n);
      }
      ::close(fd);
      // The entry pushed before writing already carries temp_path and size (but no data), so it
      // must not be added again.
      continue;
    }
    form->files.push_back(std::move(f));
  }
}

}  // namespace fablor::http
