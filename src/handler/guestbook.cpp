/*
 * Serves the guestbook over HTTP: Register binds five routes to member handlers, both reads go
 * through list, and the write handlers bind and check the JSON body before passing it to the
 * guestbook service held by reference. Each handler answers through the response helpers, so a
 * service error becomes the failure reply and success becomes a paged list or a small JSON object.
 */
#include "handler/guestbook.h"

#include <boost/json.hpp>

#include "core/strings.h"
#include "handler/bind.h"
#include "handler/visitor_input.h"
#include "http/pagination.h"
#include "http/response.h"

namespace fablor::handler {

namespace json = boost::json;

void GuestbookHandler::Register(http::Routes& r) {
  using http::Group;
  // Turns a member-function pointer into a route handler that calls it on this object, so the
  // registered handlers must not outlive the GuestbookHandler.
  auto h = [this](void (GuestbookHandler::*m)(http::Context&)) {
    return [this, m](http::Context& c) { (this->*m)(c); };
  };
  r.Add({.method = "GET",
         .path = "/api/v1/guestbook",
         .group = Group::kApi,
         .handler = h(&GuestbookHandler::Guestbook)});
  // Submissions are limited under the comment_per_min key at submit_per_min_ per minute, and this
  // is the only route here marked optional_auth.
  r.Add({.method = "POST",
         .path = "/api/v1/guestbook",
         .group = Group::kApi,
         .handler = h(&GuestbookHandler::SubmitGuestbook),
         .limit = http::RateLimit{"comment_per_min", submit_per_min_},
         .optional_auth = true});
  r.Add({.method = "GET",
         .path = "/api/v1/admin/guestbook",
         .group = Group::kAdmin,
         .handler = h(&GuestbookHandler::ListGuestbook)});
  r.Add({.method = "PATCH",
         .path = "/api/v1/admin/guestbook/:id/status",
         .group = Group::kAdmin,
         .handler = h(&GuestbookHandler::SetGuestbookStatus)});
  r.Add({.method = "DELETE",
         .path = "/api/v1/admin/guestbook/:id",
         .group = Group::kAdmin,
         .handler = h(&GuestbookHandler::DeleteGuestbook)});
}

// On a service failure only the error is written; otherwise each entry becomes JSON, and the
// service's total drives the paging fields.
void GuestbookHandler::list(http::Context& c, bool approved_only) {
  auto [page, size] = pagination::Parse(c);
  auto r = guestbook_.List(approved_only, page, size);
  if (!r) return response::Fail(c, r.error());
  json::array items;
  items.reserve(r->entries.size());
  for (const auto& e : r->entries) items.push_back(model::ToJSON(e));
  response::Paged(c, std::move(items), page, size, r->total);
}

void GuestbookHandler::Guestbook(http::Context& c) { list(c, true); }

// Any non-empty all query turns the approved-only filter off: ?all=1 lists every entry, while no
// all, or an empty ?all=, lists approved ones only.
void GuestbookHandler::ListGuestbook(http::Context& c) { list(c, c.req.Query("all").empty()); }

void GuestbookHandler::SubmitGuestbook(http::Context& c) {
  Binder b(c);
  service::GuestbookInput in;
  auto nickname = b.String("nickname");
  auto website = b.String("website");
  auto content = b.String("content");
  in.honeypot = b.String("honeypot").value_or("");
  // The captcha is bound outside the Binder checks, so its outcome is kept apart and joined with
  // b.valid() below.
  bool captcha_ok = bindCaptcha(b, in.captcha);
  b.MaxLen(nickname, 50);
  b.MaxLen(website, 200);
  b.Required(content);
  b.MaxLen(content, 2000);
  if (!b.valid() || !captcha_ok) return response::Fail(c, errs::BadRequest("参数错误"));
  in.nickname = nickname.value_or("");
  in.website = website.value_or("");
  // Dereferencing is sound here because Required(content) makes b.valid() fail when content is
  // absent.
  in.content = *content;
  in.ip = c.client_ip;
  in.is_admin = c.is_admin;
  if (auto err = guestbook_.Submit(in)) return response::Fail(c, err);
  response::OK(c, json::object{{"status", "ok"}});
}

void GuestbookHandler::SetGuestbookStatus(http::Context& c) {
  Binder b(c);
  auto status = b.String("status");
  b.Required(status);
  b.MaxLen(status, 20);  // what the column keeps
  if (!b.valid()) return response::Fail(c, errs::BadRequest("参数错误"));
  if (auto err = guestbook_.SetStatus(idParam(c), *status)) return response::Fail(c, err);
  response::OK(c, json::object{{"ok", true}});
}

void GuestbookHandler::DeleteGuestbook(http::Context& c) {
  if (auto err = guestbook_.Delete(idParam(c))) return response::Fail(c, err);
  response::OK(c, json::object{{"ok", true}});
}

}  // namespace fablor::handler
