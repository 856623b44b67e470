/*
 * Routes the public comment thread, comment submission and likes, plus the administrator's
 * listing, status changes, replies and deletion, to CommentService and LikeService. Body-carrying
 * routes go through Binder: every field is read first, then validated, and one "bad request"
 * answer covers any decoding or validation failure. Slugs and query text pass through
 * strings::ValidUTF8 before reaching a service, and service errors are answered through
 * response::Fail.
 */
#include "handler/comments.h"

#include <boost/json.hpp>

#include "core/strings.h"
#include "handler/bind.h"
#include "handler/visitor_input.h"
#include "http/cookie.h"
#include "http/pagination.h"
#include "http/response.h"

namespace fablor::handler {

namespace json = boost::json;

void CommentHandler::Register(http::Routes& r) {
  using http::Group;
  // Wraps a member function as a route handler that captures this, so the handler object must
  // outlive the registered routes.
  auto h = [this](void (CommentHandler::*m)(http::Context&)) {
    return [this, m](http::Context& c) { (this->*m)(c); };
  };
  r.Add({.method = "GET",
         .path = "/api/v1/posts/:slug/comments",
         .group = Group::kApi,
         .handler = h(&CommentHandler::Comments)});
  // optional_auth lets an administrator's session reach is_admin here without making login a
  // requirement.
  r.Add({.method = "POST",
         .path = "/api/v1/posts/:slug/comments",
         .group = Group::kApi,
         .handler = h(&CommentHandler::SubmitComment),
         .limit = http::RateLimit{"comment_per_min", comment_per_min_},
         .optional_auth = true});
  r.Add({.method = "POST",
         .path = "/api/v1/posts/:slug/like",
         .group = Group::kApi,
         .handler = h(&CommentHandler::LikePost),
         .limit = http::RateLimit{"like_per_min", like_per_min_}});
  r.Add({.method = "GET",
         .path = "/api/v1/admin/comments",
         .group = Group::kAdmin,
         .handler = h(&CommentHandler::ListComments)});
  r.Add({.method = "PATCH",
         .path = "/api/v1/admin/comments/status",
         .group = Group::kAdmin,
         .handler = h(&CommentHandler::SetCommentStatus)});
  r.Add({.method = "POST",
         .path = "/api/v1/admin/comments/:id/reply",
         .group = Group::kAdmin,
         .handler = h(&CommentHandler::ReplyComment)});
  r.Add({.method = "DELETE",
         .path = "/api/v1/admin/comments/:id",
         .group = Group::kAdmin,
         .handler = h(&CommentHandler::DeleteComment)});
}

namespace {

// The longest status text the column keeps.
constexpr size_t kStatusChars = 20;

}  // namespace

void CommentHandler::Comments(http::Context& c) {
  auto tree = comments_.Tree(strings::ValidUTF8(c.Param("slug")));
  if (!tree) return response::Fail(c, tree.error());
  json::array out;
  out.reserve(tree->size());
  for (const auto& n : *tree) out.push_back(service::ToJSON(n));
  response::OK(c, out);
}

void CommentHandler::SubmitComment(http::Context& c) {
  Binder b(c);
  service::CommentInput in;
  // All fields are read before any check, so a wrong type in any of them marks the Binder as
  // failed and is caught by the single valid() test.
  auto nickname = b.String("nickname");
  auto email = b.String("email");
  auto website = b.String("website");
  auto content = b.String("content");
  in.parent_id = b.Uint("parent_id");
  in.honeypot = b.String("honeypot").value_or("");
  in.elapsed_ms = b.Int("elapsed_ms").value_or(0);
  // The captcha result is kept apart from the Binder's flags and joined with them in the check
  // below.
  bool captcha_ok = bindCaptcha(b, in.captcha);
  b.MaxLen(nickname, 50);
  b.MaxLen(email, 120);
  b.MaxLen(website, 200);
  b.Required(content);
  b.MaxLen(content, 2000);
  if (!b.valid() || !captcha_ok) return response::Fail(c, errs::BadRequest("参数错误"));
  in.nickname = nickname.value_or("");
  in.email = email.value_or("");
  in.website = website.value_or("");
  // Dereferencing is only reached once Required has confirmed content is present and not empty.
  in.content = *content;
  in.ip = c.client_ip;
  in.user_agent = userAgent(c);
  in.is_admin = c.is_admin;
  auto status = comments_.Submit(strings::ValidUTF8(c.Param("slug")), in);
  if (!status) return response::Fail(c, status.error());
  response::OK(c, json::object{{"status", *status}});
}

void CommentHandler::LikePost(http::Context& c) {
  // A request without the visitor_id cookie is passed on with an empty visitor string.
  std::string visitor = http::Cookie(c.req, "visitor_id").value_or("");
  auto r = likes_.Like(strings::ValidUTF8(c.Param("slug")), c.client_ip, userAgent(c),
                       strings::ValidUTF8(visitor));
  if (!r) return response::Fail(c, r.error());
  response::OK(c, json::object{{"liked", r->liked}, {"count", r->count}});
}

void CommentHandler::ListComments(http::Context& c) {
  auto [page, size] = pagination::Parse(c);
  // A missing or malformed post_id reaches AdminList as whatever strings::ParseID returns for it;
  // an empty status is passed through too.
  uint64_t post_id = strings::ParseID(c.req.Query("post_id"));
  std::string status = strings::ValidUTF8(c.req.Query("status"));
  auto r = comments_.AdminList(status, post_id, page, size);
  if (!r) return response::Fail(c, r.error());
  json::array items;
  items.reserve(r->comments.size());
  for (const auto& cm : r->comments) items.push_back(model::ToJSON(cm));
  response::Paged(c, std::move(items), page, size, r->total);
}

void CommentHandler::SetCommentStatus(http::Context& c) {
  Binder b(c);
  // UintArray gives nullopt for a missing key without failing decoding, hence the separate !ids
  // test below; null elements arrive as id 0.
  auto ids = b.UintArray("ids");
  auto status = b.String("status");
  b.Required(status);
  b.MaxLen(status, kStatusChars);
  if (!b.valid() || !ids) return response::Fail(c, errs::BadRequest("参数错误"));
  if (auto err = comments_.SetStatus(*ids, *status)) return response::Fail(c, err);
  response::OK(c, json::object{{"ok", true}});
}

void CommentHandler::ReplyComment(http::Context& c) {
  Binder b(c);
  auto content = b.String("content");
  b.Required(content);
  b.MaxLen(content, 2000);
  // A body that fails decoding gets this same empty-content message.
  if (!b.valid()) return response::Fail(c, errs::BadRequest("内容不能为空"));
  auto r = comments_.AdminReply(idParam(c), *content);
  if (!r) return response::Fail(c, r.error());
  response::OK(c, model::ToJSON(*r));
}

void CommentHandler::DeleteComment(http::Context& c) {
  // The returned error object is true only when the service failed.
  if (auto err = comments_.Delete(idParam(c))) return response::Fail(c, err);
  response::OK(c, json::object{{"ok", true}});
}

}  // namespace fablor::handler
