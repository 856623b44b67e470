#pragma once
// MySQL data source names of the form
//   user:password@tcp(host:port)/dbname?charset=utf8mb4&parseTime=True&loc=Local
// A backslash in the user name, password or host takes the next character
// literally (the installer escapes "\", "@", ":" and "/" that way); the
// database name is percent-decoded.
#include <chrono>
#include <string>
#include <string_view>

#include "core/errs.h"

namespace fablor::db::mysql {

struct DSN {
  std::string user;
  std::string password;
  std::string net = "tcp";  // "tcp" or "unix"
  std::string host = "127.0.0.1";
  unsigned port = 3306;
  std::string socket;  // for "unix"
  std::string dbname;
  std::string charset = "utf8mb4";
  bool parse_time = false;
  std::string loc = "UTC";
  std::chrono::milliseconds timeout{10000};  // connect timeout
};

errs::Result<DSN> ParseDSN(std::string_view text);

}  // namespace fablor::db::mysql
