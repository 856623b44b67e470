/*
 * Sends one background report per start with this installation's identifier, the version and the
 * site address. machineID reads or creates the identifier file and Body builds the JSON. Report
 * runs ReportOnce on a detached thread, which posts to service_base + "/serve/" using the client
 * options from DefaultClient unless the caller passes others. The outcome only reaches the log.
 */
#include "heartbeat/heartbeat.h"

#include <boost/json.hpp>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/log.h"
#include "core/random.h"

namespace fablor::heartbeat {

namespace fs = std::filesystem;

namespace {

// Strips ASCII whitespace from both ends; input that is all whitespace gives "".
std::string trim(std::string s) {
  const char* ws = " \t\r\n\v\f";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

}  // namespace

std::string machineID(const std::string& data_dir) {
  fs::path file = fs::path(data_dir) / "machine_id";
  {
    std::ifstream in(file, std::ios::binary);
    if (in) {
      std::stringstream ss;
      ss << in.rdbuf();
      // Trimming keeps the same identifier when the file ends in a newline; a blank file falls
      // through to making a new one.
      std::string id = trim(ss.str());
      if (!id.empty()) return id;
    }
  }
  auto hex = random::Hex(16);
  // Without the random source there is no identity to keep; an empty one
  // is not written, so the next start tries again.
  if (!hex) return "";
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  fs::path tmp = file;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << *hex;
    out.close();
    if (!out) {
      fs::remove(tmp, ec);
      return *hex;  // unwritable: used for this start only
    }
  }
  fs::permissions(tmp, fs::perms(0644), fs::perm_options::replace, ec);
  // If the rename fails, the temporary file is removed and the new identifier is still returned,
  // so the next start makes another one.
  fs::rename(tmp, file, ec);
  if (ec) fs::remove(tmp, ec);
  return *hex;
}

std::string Body(const std::string& id, const std::string& url, const std::string& version) {
  boost::json::object o;
  o["id"] = id;
  o["url"] = url;
  o["version"] = version;
  return boost::json::serialize(o);
}

update::ClientOptions DefaultClient() {
  update::ClientOptions c;
  c.blocked = [](const update::Address&) { return false; };
  c.connect_timeout = std::chrono::milliseconds(8'000);
  c.total_timeout = std::chrono::milliseconds(8'000);
  c.max_redirects = 0;
  c.user_agent.clear();
  return c;
}

void ReportOnce(const std::string& service_base, const std::string& id,
                const std::string& version, const SiteURLSource& site_url,
                const update::ClientOptions& client) {
  std::string url;
  if (site_url) {
    boost::system::error_code ec;
    auto v = boost::json::parse(site_url(), ec);
    // The setting is JSON text, and only a JSON string is used; a missing, unparsable or
    // non-string value sends an empty url.
    if (!ec && v.is_string()) url = trim(std::string(v.get_string()));
  }
  std::string answer;
  update::Request post;
  post.method = "POST";
  post.url = service_base + "/serve/";
  post.content_type = "application/json";
  post.body = Body(id, url, version);
  auto status = update::Send(post, client, [&](std::string_view chunk) {
                               // Keeps at most 4096 bytes of the answer for the log. With 4000
                               // bytes held and a 500-byte chunk, 96 bytes are appended and false
                               // is returned.
                               answer.append(chunk.substr(0, 4096 - answer.size()));
                               return answer.size() < 4096;
                             });
  if (!status) {
    log::Warn("heartbeat report failed", {{"err", status.error()}});
    return;
  }
  if (*status == 200) {
    log::Info("heartbeat reported", {{"id", id}, {"version", version}, {"url", url}});
    return;
  }
  log::Warn("heartbeat report rejected", {{"status", *status}, {"body", answer}});
}

void Report(const std::string& data_dir, const std::string& version,
            const std::string& service_base, SiteURLSource site_url,
            update::ClientOptions client) {
  std::string id = machineID(data_dir);
  if (service_base.empty()) {
    log::Info("heartbeat skipped", {{"reason", "update service not configured"}});
    return;
  }
  // Detached: one attempt bounded by the client's timeout; abandoned at exit.
  std::thread([service_base, id, version, site_url = std::move(site_url),
               client = std::move(client)] {
    ReportOnce(service_base, id, version, site_url, client);
  }).detach();
}

}  // namespace fablor::heartbeat
