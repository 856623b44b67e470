/*
 * Serves site settings decoded from their stored JSON text and validates values before saving
 * them, with decode as the one parser for both.
 */
#include "service/setting_service.h"

#include <boost/json.hpp>

namespace fablor::service {

namespace {
// Settings may hold deeply nested values; the parser's default depth of 32
// would refuse some that are valid JSON.
std::optional<boost::json::value> decode(const std::string& text) {
  boost::json::parse_options opt;
  // Any parse error, depth included, makes decode return nothing rather than throw.
  opt.max_depth = 10000;
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(text, ec, {}, opt);
  if (ec) return std::nullopt;
  return v;
}
}  // namespace

errs::Result<boost::json::object> SettingService::Site() {
  auto rows = repo_.All(true);
  if (!rows) return rows.error();
  boost::json::object out;
  for (const auto& s : *rows) {
    if (auto v = decode(s.Value)) out[s.Key] = std::move(*v);
  }
  return out;
}

errs::Result<std::vector<model::Setting>> SettingService::All() { return repo_.All(false); }

errs::Error SettingService::BatchUpdate(const std::vector<SettingItem>& items) {
  for (const auto& it : items) {
    if (!decode(it.Value)) return errs::BadRequest("设置值不是合法 JSON：" + it.Key);
    // Each item is written as soon as it passes the check, outside any transaction.
    if (auto err = repo_.Upsert(it.Key, it.Value, it.Group, it.IsPublic)) return err;
  }
  return {};
}

}  // namespace fablor::service
