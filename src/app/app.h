#pragma once
// Process entry: finding the configuration, install mode, serve mode and
// shutdown. The only place that knows every component.
#include <memory>
#include <string>

#include "app/components.h"
#include "config/config.h"
#include "core/errs.h"
#include "db/db.h"
#include "http/ratelimit.h"
#include "http/router.h"
#include "http/routes.h"
#include "http/static_files.h"
#include "jwt/jwtutil.h"
#include "storage/storage.h"

namespace fablor::app {

inline constexpr const char* kVersion = "0.5.0";

// The environment variable's value, or `def` when unset or empty.
std::string envOr(const char* name, const std::string& def);
// Directory of the running executable, else the current directory.
std::string workingDir();
// True when the path exists and is not a directory.
bool fileExists(const std::string& path);
// 24 characters from the 56-character alphabet without look-alikes.
errs::Result<std::string> randomPassword();

// What start-up takes besides the configuration.
struct BuildOptions {
  // An open database (tests); when null the configured one is opened.
  std::shared_ptr<db::Database> database;
  std::string admin_user = "admin";
  // The first administrator's password; empty: one is generated and printed once.
  std::string admin_pass;
  // The feeds' address while the site_url setting is empty.
  std::string base_url;
  // The front-end tree, or null (then server.web_dist_dir, if it exists).
  std::shared_ptr<const http::FileSystem> web_assets;
  // Clock of the rate limiters; null means the steady clock.
  ratelimit::Clock limiter_clock;
};

// The assembled application: everything serving needs, built once.
struct App {
  config::Config cfg;
  std::shared_ptr<db::Database> database;
  std::unique_ptr<jwtutil::Manager> jwt;
  std::unique_ptr<storage::Storage> storage;  // before the components that use it
  std::unique_ptr<Components> components;
  http::Routes routes;
  std::unique_ptr<http::Router> router;
};

// Why start-up stopped: the log message ("db connect failed") and the error.
struct StartFailure {
  std::string msg;
  errs::Error err;
};

// Opens (or takes) the database, migrates and seeds it, checks the signing
// secret, builds the components and the router. Null on failure, with
// `failure` filled in; the operator has then been told on standard error
// where a message is due.
std::unique_ptr<App> Build(const config::Config& cfg, BuildOptions options,
                           StartFailure& failure);
// Listens (or adopts the inherited socket), runs the scheduler and serves
// until SIGINT or SIGTERM; returns the exit status.
int Serve(App& app);

// Serve mode; returns the exit status once the server has shut down.
int runServer(const std::string& config_path, const std::string& working_dir);

// The whole entry point; returns the process's exit status.
int Main();

}  // namespace fablor::app
