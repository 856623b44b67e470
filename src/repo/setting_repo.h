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
  explicit SettingRepo(db::Querier& q) : q_(&q) {}
  // The same repository running on `q` (a transaction, say).
  SettingRepo On(db::Querier& q) const { return SettingRepo(q); }

  // Every row, or only the public ones; in the database's order.
  errs::Result<std::vector<model::Setting>> All(bool public_only);
  // Inserts the row or rewrites value, group and public flag of an existing
  // one; updated_at is now either way.
  errs::Error Upsert(const std::string& key, const std::string& value, const std::string& group,
                     bool is_public);

 private:
  db::Querier* q_;
};

}  // namespace fablor::repo
