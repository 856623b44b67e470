#pragma once
// The settings table: key/value rows whose values are JSON texts.
#include <memory>
#include <optional>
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
  // Inserts the row or rewrites the value of an existing one, and its group
  // and public flag when given (absent ones keep the row's own; a new row
  // gets "" and false); updated_at is now either way.
  errs::Error Upsert(const std::string& key, const std::string& value,
                     const std::optional<std::string>& group, std::optional<bool> is_public);

 private:
  db::Querier* q_;
};

}  // namespace fablor::repo
