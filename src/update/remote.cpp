/*
 * Client side of the update service. CheckLatest builds a query URL, collects a body capped at
 * kAnswerMaxBytes through Send, decodes a code/message/data envelope and turns data into a
 * RemoteRelease. DownloadBinary streams a response body straight into a file, stopping one byte
 * past its limit. Decoded object keys are matched without regard to case, unknown keys are
 * skipped, and null values leave a field at its default. ReleaseJSON writes the same fields back
 * out under lower-case keys.
 */
#include "update/remote.h"

#include <fcntl.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <boost/url/parse.hpp>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace fablor::update {

namespace json = boost::json;

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // Each char goes through unsigned char so that bytes above 127 never reach tolower as negative
  // values.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string kindName(const json::value& v) { return std::string(json::to_string(v.kind())); }

errs::Error readText(const json::value& v, const char* field, std::string& out) {
  // A null counts as absent: out keeps whatever it held and no error is returned.
  if (v.is_null()) return {};
  if (!v.is_string())
    return errs::Error("json: cannot unmarshal " + kindName(v) + " into field " + field +
                       " of type string");
  out = std::string(v.get_string());
  return {};
}

// Signed integers are accepted, and so are unsigned ones up to INT64_MAX. A double such as 3.0, or
// an unsigned value of 2^63 or more, gives an error.
errs::Error readInt(const json::value& v, const char* field, int64_t& out) {
  if (v.is_null()) return {};
  if (v.is_int64()) {
    out = v.get_int64();
    return {};
  }
  if (v.is_uint64() && v.get_uint64() <= static_cast<uint64_t>(INT64_MAX)) {
    out = static_cast<int64_t>(v.get_uint64());
    return {};
  }
  return errs::Error("json: cannot unmarshal " + kindName(v) + " into field " + field +
                     " of type int64");
}

errs::Result<RemoteRelease> parseRelease(const json::value& v) {
  if (!v.is_object())
    return errs::Error("json: cannot unmarshal " + kindName(v) + " into a release object");
  RemoteRelease r;
  for (const auto& kv : v.get_object()) {
    // Keys are lower-cased first, so "Version" fills version too. If two spellings of a key occur,
    // the one met later overwrites the earlier. Unknown keys leave err empty and are skipped.
    std::string k = lower(kv.key());
    const json::value& x = kv.value();
    errs::Error err;
    if (k == "version") err = readText(x, "version", r.version);
    else if (k == "min_current") err = readText(x, "min_current", r.min_current);
    else if (k == "notes") err = readText(x, "notes", r.notes);
    else if (k == "arch") err = readText(x, "arch", r.arch);
    else if (k == "binary") err = readText(x, "binary", r.binary);
    else if (k == "sha256") err = readText(x, "sha256", r.sha256);
    else if (k == "size") err = readInt(x, "size", r.size);
    else if (k == "downloads") err = readInt(x, "downloads", r.downloads);
    else if (k == "download_url") err = readText(x, "download_url", r.download_url);
    else if (k == "created_at") err = readText(x, "created_at", r.created_at);
    if (err) return err;
  }
  return r;
}

}  // namespace

json::object ReleaseJSON(const RemoteRelease& r) {
  json::object o;
  o["version"] = r.version;
  o["min_current"] = r.min_current;
  o["notes"] = r.notes;
  o["arch"] = r.arch;
  o["binary"] = r.binary;
  o["sha256"] = r.sha256;
  o["size"] = r.size;
  o["downloads"] = r.downloads;
  o["download_url"] = r.download_url;
  o["created_at"] = r.created_at;
  return o;
}

// Only trailing slashes are removed, so "a//" becomes "a/api/fablor". An address made only of
// slashes gives "", the same as an empty address.
std::string ServiceBase(std::string_view address) {
  while (!address.empty() && address.back() == '/') address.remove_suffix(1);
  if (address.empty()) return "";
  return std::string(address) + "/api/fablor";
}

std::string queryEscape(std::string_view s) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      // The high and low nibbles index the hex table: '/' is 0x2F and becomes "%2F", so "a b/c"
      // escapes to "a+b%2Fc".
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

errs::Result<std::optional<RemoteRelease>> CheckLatest(const std::string& base,
                                                       std::string_view current,
                                                       std::string_view arch,
                                                       const ClientOptions& opt) {
  std::string b = base;
  while (!b.empty() && b.back() == '/') b.pop_back();
  std::string url = b + "/lasted/index.php?current=" + queryEscape(current) +
                    "&arch=" + queryEscape(arch);
  auto parsed = boost::urls::parse_uri(url);
  // The URL is parsed before the scheme check, so a malformed URL reports the parser's own
  // message.
  if (!parsed) return errs::Error("parse \"" + url + "\": " + parsed.error().message());
  if (!isAllowedScheme(url)) return errs::Error("更新接口地址无效");

  std::string body;
  Request get;
  get.url = url;
  auto status = Send(get, opt, [&](std::string_view chunk) {
    // Stores at most kAnswerMaxBytes. For example, with 1048000 bytes held and a 1000-byte chunk,
    // room is 576, so 576 bytes are appended and the callback returns false because the cap is
    // reached.
    size_t room = kAnswerMaxBytes - body.size();
    body.append(chunk.substr(0, room));
    return body.size() < kAnswerMaxBytes;
  });
  if (!status) return errs::Error("检查更新失败：" + status.error().Message());
  if (*status != 200) return errs::Error("检查更新失败：HTTP " + std::to_string(*status));

  boost::system::error_code ec;
  json::value v = json::parse(body, ec);
  if (ec) return errs::Error("更新接口返回解析失败：" + ec.message());
  if (!v.is_object()) return errs::Error("更新接口返回解析失败：json: cannot unmarshal " +
                                         kindName(v) + " into the answer envelope");
  int64_t code = 0;
  std::string message;
  const json::value* data = nullptr;
  // Envelope keys are matched case-insensitively as well. data is kept as a pointer into v, so it
  // is valid only while v lives.
  for (const auto& kv : v.get_object()) {
    std::string k = lower(kv.key());
    errs::Error err;
    if (k == "code") err = readInt(kv.value(), "code", code);
    else if (k == "message") err = readText(kv.value(), "message", message);
    else if (k == "data") data = &kv.value();
    if (err) return errs::Error("更新接口返回解析失败：" + err.Message());
  }
  // A non-zero code is an error whatever data holds; the service's message is used as-is when it
  // is non-empty.
  if (code != 0) return errs::Error(message.empty() ? "更新接口返回错误" : message);
  if (!data || data->is_null()) return std::optional<RemoteRelease>();
  auto rel = parseRelease(*data);
  if (!rel) return errs::Error("版本信息解析失败：" + rel.error().Message());
  // version and download_url are the only fields required to be non-empty.
  if (rel->version.empty() || rel->download_url.empty()) return errs::Error("版本信息不完整");
  return std::optional<RemoteRelease>(std::move(*rel));
}

errs::Result<int64_t> DownloadBinary(const std::string& url, const std::string& dest,
                                     int64_t max_bytes, const ClientOptions& opt) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return errs::Error("parse \"" + url + "\": " + parsed.error().message());
  if (!isAllowedScheme(url)) return errs::Error("下载地址必须是 http/https");
  // A zero or negative limit falls back to the default cap.
  if (max_bytes <= 0) max_bytes = kDownloadDefaultMax;

  // The file is opened once the answer turns out to be a success, so a
  // failed request leaves nothing behind.
  int fd = -1;
  int64_t written = 0;
  bool too_big = false;
  errs::Error write_err;
  Request get;
  get.url = url;
  auto status = Send(get, opt, [&](std::string_view chunk) {
    if (fd < 0 && !write_err) {
      // Opened on the first chunk. Once an open has failed, write_err stops later chunks from
      // trying again. O_NOFOLLOW makes the open fail when dest is a symbolic link, and 0755
      // applies only when the file is newly created, masked by umask.
      fd = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0755);
      if (fd < 0) {
        write_err = errs::Error("open " + dest + ": " + std::strerror(errno));
        return false;
      }
    }
    // Up to one byte past the limit, so "exactly the limit" and "over it"
    // can be told apart.
    int64_t room = max_bytes + 1 - written;
    std::string_view part = chunk.substr(0, static_cast<size_t>(std::min<int64_t>(room, chunk.size())));
    // Loops over partial writes until the part is written; an interrupted write is retried.
    while (!part.empty()) {
      ssize_t w = ::write(fd, part.data(), part.size());
      if (w < 0) {
        if (errno == EINTR) continue;
        write_err = errs::Error("write " + dest + ": " + std::strerror(errno));
        return false;
      }
      written += w;
      part.remove_prefix(static_cast<size_t>(w));
    }
    if (written > max_bytes) {
      too_big = true;
      return false;
    }
    return true;
  });
  auto closeFile = [&]() -> errs::Error {
    if (fd >= 0 && ::close(fd) != 0) return errs::Error("close " + dest + ": " + std::strerror(errno));
    // Resetting fd makes a second call do nothing.
    fd = -1;
    return {};
  };
  if (!status) {
    (void)closeFile();  // the transport error is the one to report
    return errs::Error("下载更新包失败：" + status.error().Message());
  }
  if (*status != 200) {
    (void)closeFile();  // nothing was written for a non-200 answer
    return errs::Error("下载更新包失败：HTTP " + std::to_string(*status));
  }
  if (write_err) {
    (void)closeFile();  // the write error is the one to report
    return write_err;
  }
  // A 200 answer whose body delivered no chunk still leaves an empty file at dest.
  if (fd < 0) {
    // An empty body: still an (empty) file.
    fd = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0755);
    if (fd < 0) return errs::Error("open " + dest + ": " + std::strerror(errno));
  }
  // A close error is reported before the size check. A download that is too big leaves its
  // max_bytes + 1 bytes in dest.
  if (auto err = closeFile()) return err;
  if (too_big) return errs::Error("更新包体积超出限制");
  return written;
}

bool SameHost(std::string_view url, std::string_view base) {
  auto a = boost::urls::parse_uri(url);
  auto b = boost::urls::parse_uri(base);
  if (!a || !b) return false;
  if (!isAllowedScheme(url)) return false;
  // Host and port are compared as written, so a URL with an explicit :443 and one without a port
  // do not match. Only url's scheme is checked; base only has to parse.
  return lower(a->encoded_host_and_port()) == lower(b->encoded_host_and_port());
}

}  // namespace fablor::update
