#pragma once
// What a working blog needs in its database: the first administrator (only
// when there is none), every default setting that is missing, and the six
// system pages. Running it again changes nothing, except that settings still
// holding the former product name's defaults are brought to the current name.
#include <string>
#include <vector>

#include "core/errs.h"
#include "db/db.h"

namespace fablor::db {

struct DefaultSetting {
  std::string key;
  std::string value;  // JSON text
  std::string group;
  bool is_public = true;
};
// The 49 default settings.
const std::vector<DefaultSetting>& DefaultSettings();

// Only the administrator step can fail (hashing or inserting); settings and
// pages are best effort row by row and retried at the next start.
errs::Error Seed(Database& db, const std::string& username, const std::string& password);

void seedSystemPages(Database& db);
void rebrandOldDefaults(Database& db);

}  // namespace fablor::db
