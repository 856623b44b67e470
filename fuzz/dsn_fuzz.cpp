// libFuzzer target: MySQL data source names (they come from the config file
// and the installer's form). Parsing fails cleanly or gives a usable DSN.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "db/mysql/dsn.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto dsn = fablor::db::mysql::ParseDSN(in);
  if (dsn && dsn->net != "tcp" && dsn->net != "unix") std::abort();
  return 0;
}
