#pragma once
// Reading and writing site settings. Nothing is cached: a saved value is
// seen by the next request that reads it.
#include <optional>
#include <string>
#include <vector>

#include <boost/json/object.hpp>

#include "core/errs.h"
#include "model/model.h"
#include "repo/setting_repo.h"

namespace fablor::service {

// One item of a batch save (its JSON form names the group "group").
struct SettingItem {
  std::string Key;
  std::string Value;  // JSON text, stored exactly as sent
  // Absent: an existing row keeps its own (a new row gets "" and false).
  std::optional<std::string> Group;
  std::optional<bool> IsPublic;
};

class SettingService {
 public:
  explicit SettingService(repo::SettingRepo& repo) : repo_(repo) {}

  // Public settings as one object: key -> decoded value. Rows whose value is
  // not valid JSON are left out.
  errs::Result<boost::json::object> Site();
  // Every row, public and private.
  errs::Result<std::vector<model::Setting>> All();
  // Saves the items in order. An item whose value is not valid JSON stops
  // the batch with 400 "设置值不是合法 JSON：<key>"; items before it stay
  // saved.
  errs::Error BatchUpdate(const std::vector<SettingItem>& items);

 private:
  repo::SettingRepo& repo_;
};

}  // namespace fablor::service
