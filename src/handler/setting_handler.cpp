/*
 * Serves site settings. The public map comes from the setting service and is marked cacheable, and
 * the admin list turns each record into JSON. The batch save parses its body by hand with
 * bindBatch before making one BatchUpdate call. The small readers treat a missing or null member
 * as absent, and a member of the wrong JSON kind as a failure that rejects the whole batch.
 */
#include "handler/setting_handler.h"

#include <boost/json.hpp>

#include "http/response.h"

namespace fablor::handler {

void SettingHandler::Register(http::Routes& r) {
  using http::Group;
  // Marked cacheable, so repeated requests for the public map can be answered from the response
  // cache.
  r.Add({.method = "GET", .path = "/api/v1/site", .group = Group::kApi,
         .handler = [this](http::Context& c) { Site(c); },
         .cacheable = true});
  r.Add({.method = "GET", .path = "/api/v1/admin/settings", .group = Group::kAdmin,
         .handler = [this](http::Context& c) { GetSettings(c); }});
  r.Add({.method = "PUT", .path = "/api/v1/admin/settings", .group = Group::kAdmin,
         .handler = [this](http::Context& c) { SaveSettings(c); }});
}

namespace json = boost::json;

namespace {

// Reads an optional member of the expected kind; null counts as absent, a
// member of another kind makes the whole body unbindable.
template <class T>
bool readOpt(const json::object& o, std::string_view name, std::optional<T>& out,
             bool (*read)(const json::object&, std::string_view, T&)) {
  // Returns true without touching out when the member is absent or null, so out stays unset;
  // otherwise the reader's failure, such as a string where a bool is expected, is passed up.
  auto it = o.find(name);
  if (it == o.end() || it->value().is_null()) return true;
  T v{};
  if (!read(o, name, v)) return false;
  out = std::move(v);
  return true;
}

// Leaves out as it was for an absent or null member, which for a fresh SettingItem means an empty
// string.
bool readString(const json::object& o, std::string_view name, std::string& out) {
  auto it = o.find(name);
  if (it == o.end() || it->value().is_null()) return true;
  if (!it->value().is_string()) return false;
  out = std::string(it->value().get_string());
  return true;
}

bool readBool(const json::object& o, std::string_view name, bool& out) {
  auto it = o.find(name);
  if (it == o.end() || it->value().is_null()) return true;
  if (!it->value().is_bool()) return false;
  out = it->value().get_bool();
  return true;
}

// {"items": [...]}: "items" must be present and an array.
std::optional<std::vector<service::SettingItem>> bindBatch(const http::Request& req) {
  // A body the server could not read fully is refused before parsing.
  if (req.body_error) return std::nullopt;
  boost::system::error_code ec;
  json::value body = json::parse(req.body, ec);
  if (ec || !body.is_object()) return std::nullopt;
  const json::object& o = body.get_object();
  auto items = o.find("items");
  // An empty items array yields an empty batch, which is still handed to BatchUpdate.
  if (items == o.end() || !items->value().is_array()) return std::nullopt;
  std::vector<service::SettingItem> out;
  for (const json::value& v : items->value().get_array()) {
    service::SettingItem it;
    if (v.is_null()) {  // an item with nothing in it; its empty value is refused later
      out.push_back(std::move(it));
      continue;
    }
    // A number, string or array in place of an item rejects the whole batch, unlike null.
    if (!v.is_object()) return std::nullopt;
    const json::object& io = v.get_object();
    // key and value fall back to empty strings, while group and is_public stay unset when absent;
    // for example {"key":"a","value":5} fails the whole batch because value is not a string.
    if (!readString(io, "key", it.Key) || !readString(io, "value", it.Value) ||
        !readOpt<std::string>(io, "group", it.Group, readString) ||
        !readOpt<bool>(io, "is_public", it.IsPublic, readBool))
      return std::nullopt;
    out.push_back(std::move(it));
  }
  return out;
}

}  // namespace

void SettingHandler::Site(http::Context& c) {
  auto site = settings_.Site();
  if (!site) return response::Fail(c, site.error());
  response::OK(c, json::value(std::move(site.value())));
}

void SettingHandler::GetSettings(http::Context& c) {
  auto all = settings_.All();
  if (!all) return response::Fail(c, all.error());
  json::array out;
  out.reserve(all->size());
  for (const auto& s : *all) out.push_back(model::ToJSON(s));
  response::OK(c, out);
}

void SettingHandler::SaveSettings(http::Context& c) {
  auto items = bindBatch(c.req);
  // Every binding failure gets the same message, with no indication of which item was wrong.
  if (!items) return response::Fail(c, errs::BadRequest("参数错误"));
  if (auto err = settings_.BatchUpdate(*items)) return response::Fail(c, err);
  response::OK(c, json::object{{"ok", true}});
}

}  // namespace fablor::handler
