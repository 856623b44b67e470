#pragma once
// MySQL / MariaDB engine over MariaDB Connector/C prepared statements. Each
// session runs with time_zone '+00:00', so DATETIME(3) columns hold UTC.
#include <memory>
#include <string>

#include "db/driver.h"

namespace fablor::db::mysql {

// `dsn` in the form ParseDSN reads; a DSN that does not parse makes every
// Open fail with the parse error.
std::unique_ptr<Driver> NewDriver(std::string dsn);

}  // namespace fablor::db::mysql
