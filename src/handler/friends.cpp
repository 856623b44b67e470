/*
 * Routes the public friend-link list and application form, and the administrator's link and
 * application management, to FriendService and FriendAppService. bindFriend reads and
 * length-checks the shared link fields for create, update and apply, and answerOK turns an
 * error-or-nothing result into a failure or {"ok": true}. Path ids come from idParam, so a
 * non-numeric id arrives as 0.
 */
#include "handler/friends.h"

#include <boost/json.hpp>

#include "core/strings.h"
#include "handler/bind.h"
#include "handler/visitor_input.h"
#include "http/pagination.h"
#include "http/response.h"

namespace fablor::handler {

namespace json = boost::json;

void FriendHandler::Register(http::Routes& r) {
  using http::Group;
  auto h = [this](void (FriendHandler::*m)(http::Context&)) {
    return [this, m](http::Context& c) { (this->*m)(c); };
  };
  r.Add({.method = "GET",
         .path = "/api/v1/friends",
         .group = Group::kApi,
         .handler = h(&FriendHandler::Friends)});
  // The application route is counted under the "comment_per_min" limit key, using apply_per_min_.
  r.Add({.method = "POST",
         .path = "/api/v1/friends/apply",
         .group = Group::kApi,
         .handler = h(&FriendHandler::ApplyFriend),
         .limit = http::RateLimit{"comment_per_min", apply_per_min_}});
  r.Add({.method = "GET",
         .path = "/api/v1/admin/friends",
         .group = Group::kAdmin,
         .handler = h(&FriendHandler::ListFriends)});
  r.Add({.method = "POST",
         .path = "/api/v1/admin/friends",
         .group = Group::kAdmin,
         .handler = h(&FriendHandler::CreateFriend)});
  r.Add({.method = "PUT",
         .path = "/api/v1/admin/friends/:id",
         .group = Group::kAdmin,
         .handler = h(&FriendHandler::UpdateFriend)});
  r.Add({.method = "DELETE",
         .path = "/api/v1/admin/friends/:id",
         .group = Group::kAdmin,
         .handler = h(&FriendHandler::DeleteFriend)});
  r.Add({.method = "GET",
         .path = "/api/v1/admin/friend-apps",
         .group = Group::kAdmin,
         .handler = h(&FriendHandler::ListFriendApps)});
  r.Add({.method = "POST",
         .path = "/api/v1/admin/friend-apps/:id/approve",
         .group = Group::kAdmin,
         .handler = h(&FriendHandler::ApproveFriendApp)});
  r.Add({.method = "POST",
         .path = "/api/v1/admin/friend-apps/:id/reject",
         .group = Group::kAdmin,
         .handler = h(&FriendHandler::RejectFriendApp)});
  r.Add({.method = "DELETE",
         .path = "/api/v1/admin/friend-apps/:id",
         .group = Group::kAdmin,
         .handler = h(&FriendHandler::DeleteFriendApp)});
}

namespace {

// The fields of a link. `required`: name and url present and not empty.
// Every field is held to what its column keeps.
bool bindFriend(Binder& b, service::FriendInput& out, bool required) {
  // Every field is read before any check, so a wrong type anywhere shows up in the final valid().
  auto name = b.String("name");
  auto url = b.String("url");
  auto avatar = b.String("avatar");
  auto description = b.String("description");
  auto sort_order = b.Int("sort_order");
  // Only create and apply demand name and url; length limits apply in every case.
  if (required) {
    b.Required(name);
    b.Required(url);
  }
  b.MaxLen(name, 80);
  b.MaxLen(url, 300);
  b.MaxLen(avatar, 500);
  b.MaxLen(description, 300);
  out.name = name.value_or("");
  out.url = url.value_or("");
  out.avatar = avatar.value_or("");
  out.description = description.value_or("");
  // A missing sort_order becomes 0.
  out.sort_order = sort_order.value_or(0);
  return b.valid();
}

void answerOK(http::Context& c, const errs::Error& err) {
  // An empty error object means success.
  if (err) return response::Fail(c, err);
  response::OK(c, json::object{{"ok", true}});
}

json::array linksJSON(const std::vector<model::FriendLink>& links) {
  json::array out;
  out.reserve(links.size());
  for (const auto& l : links) out.push_back(model::ToJSON(l));
  return out;
}

}  // namespace

void FriendHandler::Friends(http::Context& c) {
  // The public list passes true and the admin list passes false; the service decides what that
  // changes.
  auto r = links_.List(true);
  if (!r) return response::Fail(c, r.error());
  response::OK(c, linksJSON(*r));
}

void FriendHandler::ApplyFriend(http::Context& c) {
  Binder b(c);
  service::FriendInput in;
  service::CaptchaAnswer captcha;
  bool ok = bindFriend(b, in, true);
  // bindCaptcha is evaluated first so the captcha is always read even when the link fields failed;
  // b.valid() is checked again because bindCaptcha works on the same Binder and may mark failures
  // there.
  ok = bindCaptcha(b, captcha) && ok && b.valid();
  if (!ok) return response::Fail(c, errs::BadRequest("请填写站点名称和链接"));
  in.sort_order = 0;  // the administrator orders links
  if (auto err = apps_.Apply(in, c.client_ip, captcha)) return response::Fail(c, err);
  response::OK(c, json::object{{"status", "submitted"}});
}

void FriendHandler::ListFriends(http::Context& c) {
  auto r = links_.List(false);
  if (!r) return response::Fail(c, r.error());
  response::OK(c, linksJSON(*r));
}

void FriendHandler::CreateFriend(http::Context& c) {
  Binder b(c);
  service::FriendInput in;
  if (!bindFriend(b, in, true)) return response::Fail(c, errs::BadRequest("参数错误"));
  auto r = links_.Create(in);
  if (!r) return response::Fail(c, r.error());
  response::Created(c, model::ToJSON(*r));
}

void FriendHandler::UpdateFriend(http::Context& c) {
  // Every field is replaced: one missing from the body is cleared.
  Binder b(c);
  service::FriendInput in;
  // With required false, a body lacking name or url still passes and clears them.
  if (!bindFriend(b, in, false)) return response::Fail(c, errs::BadRequest("参数错误"));
  // The path id is read only after the body is accepted.
  auto r = links_.Update(idParam(c), in);
  if (!r) return response::Fail(c, r.error());
  response::OK(c, model::ToJSON(*r));
}

void FriendHandler::DeleteFriend(http::Context& c) { answerOK(c, links_.Delete(idParam(c))); }

void FriendHandler::ListFriendApps(http::Context& c) {
  auto [page, size] = pagination::Parse(c);
  // An empty status query is passed through to the service.
  auto r = apps_.List(strings::ValidUTF8(c.req.Query("status")), page, size);
  if (!r) return response::Fail(c, r.error());
  json::array items;
  items.reserve(r->apps.size());
  for (const auto& a : r->apps) items.push_back(model::ToJSON(a));
  response::Paged(c, std::move(items), page, size, r->total);
}

// Each of these three returns only {"ok": true} on success, whatever the service changed.
void FriendHandler::ApproveFriendApp(http::Context& c) { answerOK(c, apps_.Approve(idParam(c))); }
void FriendHandler::RejectFriendApp(http::Context& c) { answerOK(c, apps_.Reject(idParam(c))); }
void FriendHandler::DeleteFriendApp(http::Context& c) { answerOK(c, apps_.Delete(idParam(c))); }

}  // namespace fablor::handler
