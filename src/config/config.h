#pragma once
// The server's configuration: one YAML file plus BLOG_* environment overrides,
// read once at start and never changed afterwards.
#include <cstdint>
#include <string>
#include <vector>

#include "core/errs.h"

namespace fablor::config {

struct ServerConfig {
  int64_t Port = 8000;
  std::string Mode = "debug";
  std::vector<std::string> AllowedOrigins;
  std::string WebDistDir = "../web/dist";
  bool CookieSecure = false;
  std::vector<std::string> TrustedProxies;
};

struct DatabaseConfig {
  std::string Driver = "mysql";
  std::string DSN;
  int64_t MaxOpenConns = 25;
  int64_t MaxIdleConns = 10;
};

struct JWTConfig {
  std::string Secret;
  int64_t AccessTTLMin = 120;
  int64_t RefreshTTLh = 168;
};

struct UploadConfig {
  std::string Driver = "local";
  std::string Dir = "./uploads";
  std::string PublicBase = "/uploads";
  int64_t MaxSizeMB = 10;
  std::vector<std::string> AllowedTypes = {"image/jpeg", "image/png", "image/gif", "image/webp"};
};

struct CronConfig {
  bool Enabled = true;
  std::string PublishSpec = "@every 1m";
};

struct RateLimitConfig {
  int64_t CommentPerMin = 3;
  int64_t LikePerMin = 20;
  int64_t LoginPerMin = 5;
  // Captcha pictures per client; each one holds memory until it expires.
  int64_t CaptchaPerMin = 30;
};

struct LogConfig {
  std::string Level = "info";
  std::string File;
};

// The maker's update and heartbeat service: scheme and host (the service's
// path is appended). Empty: no outside host is ever contacted.
struct UpdateConfig {
  std::string BaseURL;
};

// Outside captcha vendor. Tests point it at a local fake.
struct CaptchaConfig {
  std::string GeetestAPI = "https://gcaptcha4.geetest.com";
};

struct Config {
  ServerConfig Server;
  DatabaseConfig Database;
  JWTConfig JWT;
  UploadConfig Upload;
  CronConfig Cron;
  RateLimitConfig RateLimit;
  LogConfig Log;
  UpdateConfig Update;
  CaptchaConfig Captcha;
};

// Defaults, then the YAML file at `path` (none when empty), then BLOG_*
// variables. Fails on an unreadable file, bad YAML or an unconvertible value.
errs::Result<Config> Load(const std::string& path);

// The lenient conversions, exposed for tests.
bool ParseBool(std::string_view s, bool& out);
bool ParseInt(std::string_view s, int64_t& out);
std::vector<std::string> SplitList(std::string_view s);

}  // namespace fablor::config
