#pragma once
// The settings table: key/value rows whose values are JSON texts.
#include <memory>
#include <string>
#include <vector>

#include "core/errs.h"
#include "db/db.h"
#include "model/model.h"

namespace fablor::repo {

class SettingRepo {
 public:
  explicit SettingRepo(std::shared_ptr<db::Database> db) : db_(std::move(db)) {}

  // Every row, or only the public ones; in the database's order.
  errs::Result<std::vector<model::Setting>> All(bool public_only);
  // Inserts the row or rewrites value, group and public flag of an existing
  // one; updated_at is now either way.
  errs::Error Upsert(const std::string& key, const std::string& value, const std::string& group,
                     bool is_public);

 private:
  std::shared_ptr<db::Database> db_;
};

}  // namespace fablor::repo
