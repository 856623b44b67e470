/*
 * Serves the admin system routes: version info, an update from an uploaded package, a check
 * against the configured update service, and an online update that downloads a named release. Both
 * update paths take the single busy_ turn through Turn, work in a TempDir removed on return, and
 * extract, verify and apply a binary over the running executable. After applying, the turn is
 * handed to finish, which replies and then either clears busy_ or starts the restart on a detached
 * thread that clears it only if the restart fails. Any earlier return releases the turn through
 * Turn's destructor.
 */
#include "handler/system_handler.h"

#include <stdlib.h>

#include <boost/json.hpp>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/log.h"
#include "handler/bind.h"
#include "http/listener.h"
#include "http/multipart.h"
#include "http/response.h"
#include "update/package.h"
#include "update/remote.h"

namespace fablor::handler {

namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

const char* kBusy = "已有更新正在进行，请稍后再试";
const char* kNotConfigured = "更新服务未配置";
// Largest online download whatever size the service announces.
constexpr int64_t kDownloadCap = 1ll << 30;

// Both helpers send a failure reply and return nothing, so callers write return bad(...) to stop
// the handler.
void bad(http::Context& c, const std::string& msg) { response::Fail(c, errs::BadRequest(msg)); }
void internal(http::Context& c, const std::string& msg) { response::Fail(c, errs::Internal(msg)); }

// A fresh folder in the system's temporary location, removed with everything
// in it when the object goes away, on every path out of the handler.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix) {
    const char* base = std::getenv("TMPDIR");
    // TMPDIR is used when it is set and non-empty; mkdtemp fills the six X's in place, so with no
    // TMPDIR and prefix x- the folder is /tmp/x- followed by six generated characters.
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/" + prefix + "XXXXXX";
    // On failure path_ stays empty, which ok() reports and the destructor skips.
    if (::mkdtemp(tmpl.data())) path_ = tmpl;
  }
  ~TempDir() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);  // best effort: nothing useful to do about a failure
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A spilled part is moved with rename first; when that fails, as it does across filesystems, it is
// copied over dest instead, and the temporary file is left in place.
errs::Error saveUpload(const http::FormFile& f, const std::string& dest) {
  std::error_code ec;
  if (!f.InMemory()) {
    fs::rename(f.temp_path, dest, ec);
    if (!ec) return {};
    fs::copy_file(f.temp_path, dest, fs::copy_options::overwrite_existing, ec);
    if (ec) return errs::Error("copy " + f.temp_path + ": " + ec.message());
    return {};
  }
  std::ofstream out(dest, std::ios::binary | std::ios::trunc);
  out.write(f.data.data(), static_cast<std::streamsize>(f.data.size()));
  out.close();
  // The stream state is checked after close, so a failed flush is reported as well as a failed
  // write.
  if (!out) return errs::Error("write " + dest + ": " + std::strerror(errno));
  return {};
}

std::string trim(std::string_view s) {
  const char* ws = " \t\r\n\v\f";
  size_t b = s.find_first_not_of(ws);
  // An empty or all-whitespace input gives an empty string; a value with a leading space and a
  // trailing newline around 1.2.0 gives 1.2.0.
  if (b == std::string_view::npos) return "";
  size_t e = s.find_last_not_of(ws);
  return std::string(s.substr(b, e - b + 1));
}

std::string lower(std::string s) {
  // The cast to unsigned char keeps bytes above 127 valid arguments for tolower.
  for (auto& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

}  // namespace

SystemHandler::SystemHandler(Options opt) : opt_(std::move(opt)) {
  // After construction opt_.executable is always callable, defaulting to the running program's
  // path.
  if (!opt_.executable) opt_.executable = [] { return http::ExecutablePath(); };
}

bool SystemHandler::begin() {
  bool expected = false;
  // Atomically flips busy_ from false to true, so only one caller can win until end() is called.
  return busy_.compare_exchange_strong(expected, true);
}

class SystemHandler::Turn {
 public:
  // held_ records whether this Turn won begin(), so the destructor ends only a turn it actually
  // took.
  explicit Turn(SystemHandler& h) : h_(h), held_(h.begin()) {}
  ~Turn() {
    if (held_) h_.end();
  }
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;
  explicit operator bool() const { return held_; }
  // From here on the restart gives the turn back.
  void HandOver() { held_ = false; }

 private:
  SystemHandler& h_;
  bool held_;
};

void SystemHandler::finish(http::Context& c, const json::value& data) {
  response::OK(c, data);
  // With no restart configured, the turn ends as soon as the reply is written.
  if (!restart_) {
    end();
    return;
  }
  // The update stays "in progress" until the process image is replaced; if
  // the restart gives up, updates are possible again.
  std::thread([this] {
    // The detached thread captures this, so the handler object must outlive the restart attempt.
    if (auto err = restart_()) {
      log::Error("update restart failed", {{"err", err}});
      end();
    }
  }).detach();
}

void SystemHandler::Register(http::Routes& r) {
  r.Add({.method = "GET", .path = "/api/v1/admin/system/info", .group = http::Group::kAdmin,
         .handler = [this](http::Context& c) { Info(c); }});
  // The update route alone is registered as an upload route, with kUploadLimit bounding its body.
  http::Route upload{.method = "POST", .path = "/api/v1/admin/system/update",
                     .group = http::Group::kAdmin,
                     .handler = [this](http::Context& c) { Update(c); }};
  upload.body = http::BodyClass::kUpload;
  upload.upload_limit = kUploadLimit;
  r.Add(std::move(upload));
  r.Add({.method = "GET", .path = "/api/v1/admin/system/check-update", .group = http::Group::kAdmin,
         .handler = [this](http::Context& c) { CheckUpdate(c); }});
  r.Add({.method = "POST", .path = "/api/v1/admin/system/online-update",
         .group = http::Group::kAdmin, .handler = [this](http::Context& c) { OnlineUpdate(c); }});
}

void SystemHandler::Info(http::Context& c) {
  response::OK(c, json::object{
                      {"version", update::kVersion},
                      {"product", update::kProduct},
                      {"os", update::kOS},
                  });
}

void SystemHandler::Update(http::Context& c) {
  // Parts above 8 MiB spill to disk; a parse failure and a missing file field both get the same
  // 400.
  auto form = http::ParseMultipart(c, 8 << 20);
  const http::FormFile* file = form ? (*form)->File("file") : nullptr;
  if (!file) return bad(c, "请选择更新包文件（.zip）");
  // The turn is taken only after the file is known, so a bad form never takes the busy flag; a
  // second update meanwhile gets 409.
  Turn turn(*this);
  if (!turn) return response::Fail(c, errs::New(errs::kConflict, 409, kBusy));

  // Declared after turn, so on an early return the folder is removed before the busy flag is
  // released.
  TempDir tmp("kelpo-update-");
  if (!tmp.ok()) return internal(c, "创建临时目录失败");
  std::string zip = tmp.path() + "/update.zip";
  if (auto err = saveUpload(*file, zip)) {
    log::Error("update save failed", {{"err", err}});
    return internal(c, "保存更新包失败");
  }
  auto exe = opt_.executable();
  if (!exe) return bad(c, "无法定位当前程序路径");
  auto manifest = update::ReadManifestFromZip(zip);
  if (!manifest) return bad(c, manifest.error().Message());
  auto member = manifest->BinaryFor(update::kArch);
  if (!member) return bad(c, "更新包不包含适配当前架构（amd64）的程序");
  auto extracted = update::ExtractBinary(zip, *member, tmp.path());
  if (!extracted) return bad(c, extracted.error().Message());
  if (auto err = update::Verify(*manifest, update::kVersion, *member, *extracted))
    return bad(c, err.Message());
  auto applied = update::Apply(*exe, *extracted);
  if (applied.err) {
    log::Error("update apply failed", {{"err", applied.err}});
    return internal(c, "更新失败，请检查服务器权限或磁盘空间");
  }
  // From here busy_ belongs to finish and the restart; the Turn destructor no longer clears it.
  turn.HandOver();
  finish(c, json::object{
                {"from_version", update::kVersion},
                {"to_version", manifest->version},
                {"notes", manifest->notes},
                {"restarting", true},
                {"backup", applied.backup},
            });
}

void SystemHandler::CheckUpdate(http::Context& c) {
  if (opt_.service_base.empty()) return bad(c, kNotConfigured);
  auto rel = update::CheckLatest(opt_.service_base, update::kVersion, update::kArch, opt_.client);
  if (!rel) return bad(c, rel.error().Message());
  json::object data{{"has_update", false}, {"current", update::kVersion}, {"arch", update::kArch}};
  // has_update is true only when a release came back and its version compares above the running
  // one; an equal or older release leaves it false.
  if (rel->has_value() && update::CompareVersion((*rel)->version, update::kVersion) > 0) {
    data["has_update"] = true;
    data["release"] = update::ReleaseJSON(**rel);
  }
  response::OK(c, data);
}

void SystemHandler::OnlineUpdate(http::Context& c) {
  Binder b(c);
  auto version = b.String("version");
  // The version must be present and non-blank after trimming; a value of only spaces is refused.
  if (!b.ok() || !version || trim(*version).empty()) return bad(c, "参数错误");
  std::string want = trim(*version);
  if (opt_.service_base.empty()) return bad(c, kNotConfigured);
  Turn turn(*this);
  if (!turn) return response::Fail(c, errs::New(errs::kConflict, 409, kBusy));

  // The latest release is fetched again and must match the requested version exactly, so only the
  // release the service currently names can be installed.
  auto rel = update::CheckLatest(opt_.service_base, update::kVersion, update::kArch, opt_.client);
  if (!rel) return bad(c, rel.error().Message());
  if (!rel->has_value() || (*rel)->version != want) return bad(c, "该版本不可用，请重新检查更新");
  const update::RemoteRelease& r = **rel;
  // The download URL must be on the same host as the configured update service.
  if (!update::SameHost(r.download_url, opt_.service_base))
    return bad(c, "下载地址不在信任的更新服务范围内");
  auto exe = opt_.executable();
  if (!exe) return bad(c, "无法定位当前程序路径");
  TempDir tmp("kelpo-online-update-");
  if (!tmp.ok()) return internal(c, "创建临时目录失败");
  std::string pkg = tmp.path() + "/update-pkg";
  // Five per cent of headroom over the announced size, but never more than
  // the package limit: the service's word alone must not fill the disk.
  int64_t limit = 0;
  // limit stays 0 when the announced size is 0 or less; otherwise it adds 5% and is capped, so
  // 100,000,000 gives 105,000,000, and any size at or over 1 GiB gives exactly 1 GiB.
  if (r.size > 0)
    limit = r.size >= kDownloadCap ? kDownloadCap : std::min(kDownloadCap, r.size + r.size / 20);
  auto got = update::DownloadBinary(r.download_url, pkg, limit, opt_.client);
  if (!got) return bad(c, got.error().Message());
  if (trim(r.sha256).empty()) return bad(c, "更新服务未提供校验值，已拒绝安装");
  std::string candidate = pkg;
  // A zip package is unpacked to its fixed binary member, and any other download is taken as the
  // binary itself; the checksum covers whichever file will be applied.
  if (update::isZip(pkg)) {
    auto out = update::ExtractBinary(pkg, "kelpo-linux-amd64", tmp.path());
    if (!out) return bad(c, "更新包解析失败：" + out.error().Message());
    candidate = *out;
  }
  auto sum = update::FileSHA256(candidate);
  if (!sum) {
    log::Error("online update: hash read failed", {{"err", sum.error()}});
    return internal(c, "校验失败");
  }
  // Only the announced digest is lowercased before the comparison; the computed sum is compared as
  // returned.
  if (*sum != lower(r.sha256)) return bad(c, "校验失败：更新包可能损坏或被篡改");
  auto applied = update::Apply(*exe, candidate);
  if (applied.err) {
    log::Error("online update apply failed", {{"err", applied.err}});
    return internal(c, "更新失败，请检查服务器权限或磁盘空间");
  }
  turn.HandOver();
  finish(c, json::object{
                {"from_version", update::kVersion},
                {"to_version", r.version},
                {"restarting", true},
                {"backup", applied.backup},
            });
}

}  // namespace fablor::handler
