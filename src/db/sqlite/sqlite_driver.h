#pragma once
// SQLite engine: one file, WAL journal, 5000 ms busy timeout, foreign keys
// left unenforced. Instants are stored as fixed-width UTC text.
#include <memory>
#include <string>

#include "db/driver.h"

namespace fablor::db::sqlite {

// `path` is the database file, created when missing.
std::unique_ptr<Driver> NewDriver(std::string path);

}  // namespace fablor::db::sqlite
