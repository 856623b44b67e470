#pragma once
// The maker's update service: the latest release for this version and
// architecture, and the download of a release file. Every request goes
// through the guarded client.
#include <boost/json/object.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/errs.h"
#include "update/client.h"

namespace fablor::update {

// Most bytes of a service answer that are read.
inline constexpr uint64_t kAnswerMaxBytes = 1 << 20;
// Download limit when the release states no size.
inline constexpr int64_t kDownloadDefaultMax = 256ll << 20;

struct RemoteRelease {
  std::string version;
  std::string min_current;
  std::string notes;
  std::string arch;
  std::string binary;
  std::string sha256;
  int64_t size = 0;
  int64_t downloads = 0;
  std::string download_url;
  std::string created_at;
};

// All members, in record order.
[[nodiscard]] boost::json::object ReleaseJSON(const RemoteRelease& r);

// The service's base URL from the configured address ("" when none is
// configured): trailing slashes dropped, "/api/fablor" appended.
[[nodiscard]] std::string ServiceBase(std::string_view address);

// None without error: the service has no release for us.
[[nodiscard]] errs::Result<std::optional<RemoteRelease>> CheckLatest(
    const std::string& base, std::string_view current, std::string_view arch,
    const ClientOptions& opt = {});

// Writes the body to `dest` (created 0755); at most `max_bytes` (<= 0: the
// default). Returns the bytes written.
[[nodiscard]] errs::Result<int64_t> DownloadBinary(const std::string& url, const std::string& dest,
                                                   int64_t max_bytes,
                                                   const ClientOptions& opt = {});

// Same host and written port, ignoring letter case; `url` must be http(s).
[[nodiscard]] bool SameHost(std::string_view url, std::string_view base);

// Go-style query escaping: unreserved kept, blank as "+", the rest %XX.
[[nodiscard]] std::string queryEscape(std::string_view s);

}  // namespace fablor::update
