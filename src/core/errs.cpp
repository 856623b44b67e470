/*
 * Builds and walks the error chains declared in the header. Each Error shares one immutable Node,
 * so copies are cheap and a link never changes once made. Unwrap steps either into a wrapped Error
 * or, for an AppError link, into that AppError's cause. Is, FindApp and Message all follow that
 * same path from the outside in.
 */
#include "core/errs.h"

namespace fablor::errs {

std::string AppError::Text() const {
  std::string s = "[" + std::to_string(Code) + "] " + Msg;
  // A cause that is an empty Error adds nothing, so code 3000 with no cause gives just "[3000] "
  // and the message.
  if (cause && *cause) s += ": " + cause->Message();
  return s;
}

AppError AppError::WithCause(const Error& err) const {
  AppError copy = *this;
  // Works on a copy so the shared constants below never gain a cause; an empty err clears the
  // cause instead of storing an empty link.
  copy.cause = err ? std::make_shared<const Error>(err) : nullptr;
  return copy;
}

AppError New(int code, int status, std::string message) {
  return AppError{code, status, std::move(message), nullptr};
}
AppError BadRequest(std::string message) { return New(kBadRequest, 400, std::move(message)); }
AppError Internal(std::string message) { return New(kInternal, 500, std::move(message)); }

const AppError ErrInvalidCredentials = New(2000, 401, "用户名或密码错误");
const AppError ErrTokenExpired = New(2000, 401, "登录已过期，请重新登录");
const AppError ErrTokenInvalid = New(2000, 401, "登录凭证无效");
const AppError ErrAccountLocked = New(2002, 403, "账号已被临时锁定，请稍后再试");
const AppError ErrNotFound = New(3000, 404, "资源不存在");
const AppError ErrConflict = New(3001, 409, "资源冲突");
const AppError ErrSlugTaken = New(3001, 409, "该标识（slug）已被占用");

Error::Error(const AppError& app) {
  auto n = std::make_shared<Node>();
  n->app = app;
  node_ = std::move(n);
}

Error::Error(std::string message) {
  auto n = std::make_shared<Node>();
  n->text = std::move(message);
  node_ = std::move(n);
}

Error::Error(Kind kind, std::string message) {
  auto n = std::make_shared<Node>();
  n->kind = kind;
  n->text = std::move(message);
  node_ = std::move(n);
}

bool Error::Is(Kind kind) const {
  for (const Error* e = this; e && *e; e = e->Unwrap())
    if (e->node_->kind == kind) return true;
  return false;
}

Error Error::Wrap(std::string prefix, const Error& inner) {
  Error e;
  auto n = std::make_shared<Node>();
  n->text = std::move(prefix);
  // An empty inner is not stored, so the result reads as the prefix alone and Unwrap returns
  // nullptr.
  if (inner) n->inner = std::make_shared<const Error>(inner);
  e.node_ = std::move(n);
  return e;
}

std::string Error::Message() const {
  if (!node_) return "";
  if (node_->app) return node_->app->Text();
  if (node_->inner) return node_->text + ": " + node_->inner->Message();
  return node_->text;
}

const AppError* Error::FindApp() const {
  for (const Error* e = this; e && *e; e = e->Unwrap()) {
    // The pointer refers into the shared node and stays valid while this error or a copy of it
    // exists.
    if (e->node_->app) return &*e->node_->app;
  }
  return nullptr;
}

const Error* Error::Unwrap() const {
  if (!node_) return nullptr;
  if (node_->app) return node_->app->cause.get();
  return node_->inner.get();
}

}  // namespace fablor::errs
