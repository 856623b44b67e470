#pragma once
// The installation wizard's server side: the page, its logo, the status and
// the run that opens the chosen database, creates the schema, seeds it and
// finally writes the configuration file (the file is the signal that the
// install-mode loop waits for, so it is written last and atomically).
#include <atomic>
#include <mutex>
#include <string>
#include <string_view>

#include "core/errs.h"
#include "db/db.h"
#include "http/context.h"

namespace fablor::http {
class Router;
}

namespace fablor::install {

// The JSON body of POST /install/run; every member optional.
struct runReq {
  std::string dbDriver;
  std::string dbHost;
  std::string dbPort;
  std::string dbUser;
  std::string dbPass;
  std::string dbName;
  std::string dsn;
  std::string siteName;
  std::string adminUser;
  std::string adminPass;
};

// Parses the body: a JSON object whose known members are texts (null counts
// as absent; unknown members are ignored). Anything else is an error.
[[nodiscard]] errs::Result<runReq> parseRunReq(std::string_view body);

// Puts a backslash before every backslash, "@", ":" and "/", so a user name,
// password or host cannot change how the data source name splits.
std::string escapeDSN(std::string_view s);
// Percent-encodes everything but unreserved characters, so a database name
// such as "kelpo?x=y" stays a name and cannot add driver parameters.
std::string escapeDBName(std::string_view s);
// The MySQL data source name for the request: `dsn` unchanged when no host
// was given, else built from the fields with every part escaped. Empty when
// host, user or database name is missing.
std::string mysqlDSN(const runReq& req);

// n random bytes as 2n lower-case hexadecimal characters.
[[nodiscard]] errs::Result<std::string> randHex(size_t n);
// A YAML double-quoted scalar that a YAML reader gives back byte for byte.
std::string yamlQuote(std::string_view s);
// The configuration file's content for a driver, a DSN and a signing secret.
std::string configYAML(std::string_view driver, std::string_view dsn, std::string_view secret);

// Stores the site name as the JSON text of the `site_name` setting. A
// missing row or a failure is ignored: the owner can rename the site later.
void setSiteName(db::Querier& db, const std::string& name);

class Manager {
 public:
  // `config_path`: where the configuration is written; `data_dir`: where the
  // SQLite file goes.
  Manager(std::string config_path, std::string data_dir);
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // GET /install, GET /install/logo.png, GET /install/status, POST /install/run.
  void Register(http::Router& r);

  struct Answer {
    int status = 200;
    std::string message;
  };
  // The run behind POST /install/run. Runs are serialised: a second one
  // arriving meanwhile waits and then finds the system installed.
  // `readable` false: the body could not be read whole.
  Answer Run(std::string_view body, bool readable = true);
  void handleRun(http::Context& c);

  // Writes the configuration file (0600, replaced atomically) with a fresh
  // signing secret.
  [[nodiscard]] errs::Error writeConfig(std::string_view driver, std::string_view dsn);

  bool Installed() const { return installed_.load(); }
  const std::string& ConfigPath() const { return config_path_; }
  const std::string& DataDir() const { return data_dir_; }

 private:
  std::string config_path_;
  std::string data_dir_;
  std::atomic<bool> installed_{false};
  std::mutex run_mu_;
};

}  // namespace fablor::install
