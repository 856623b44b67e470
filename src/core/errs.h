#pragma once
// Error values. A function that can fail returns an `Error` (empty on success)
// or a `Result<T>`. An error is a chain: each link has a text and may carry an
// `AppError` (what the client is shown); `FindApp` searches the chain from the
// outside in, like unwrapping.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace fablor::errs {

class Error;

// Application codes.
enum Code : int {
  kOK = 0,
  kBadRequest = 1000,
  kTooLarge = 1001,
  kUnauthorized = 2000,
  kLocked = 2002,
  kNotFound = 3000,
  kConflict = 3001,
  kTooMany = 4000,
  kInternal = 5000,
};

struct AppError {
  int Code = 0;
  int Status = 0;
  std::string Msg;
  std::shared_ptr<const Error> cause;  // kept for logs only

  // "[code] msg" or "[code] msg: cause".
  std::string Text() const;
  // A copy with the given cause; shared values stay clean.
  AppError WithCause(const Error& err) const;
  const Error* Unwrap() const { return cause.get(); }
};

AppError New(int code, int status, std::string message);
AppError BadRequest(std::string message);
AppError Internal(std::string message);

// Shared error values.
extern const AppError ErrInvalidCredentials;
extern const AppError ErrTokenExpired;
extern const AppError ErrTokenInvalid;
extern const AppError ErrAccountLocked;
extern const AppError ErrNotFound;
extern const AppError ErrConflict;
extern const AppError ErrSlugTaken;

// Conditions that callers act on, reported by the layer that detects them
// (the database drivers) so that nobody has to match error texts.
enum class Kind {
  kNone,
  kDuplicate,  // a unique key refused the write
  kRetry,      // the engine rolled the transaction back to break a deadlock
};

class [[nodiscard]] Error {
 public:
  Error() = default;                       // no error
  Error(const AppError& app);              // NOLINT: an AppError is an error
  explicit Error(std::string message);     // a plain error
  Error(Kind kind, std::string message);   // a plain error of a known kind
  static Error Wrap(std::string prefix, const Error& inner);  // "prefix: inner"

  explicit operator bool() const { return node_ != nullptr; }
  // The whole text, including wrapped causes.
  std::string Message() const;
  // The first AppError found from the outside in, or nullptr.
  const AppError* FindApp() const;
  const Error* Unwrap() const;
  // Whether this error or one it wraps is of the kind.
  bool Is(Kind kind) const;

 private:
  struct Node {
    Kind kind = Kind::kNone;
    std::string text;  // for a wrap: the prefix; for a plain error: the message
    std::optional<AppError> app;
    std::shared_ptr<const Error> inner;
  };
  std::shared_ptr<const Node> node_;
};

// A value or an error.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}          // NOLINT
  Result(Error err) : v_(std::move(err)) {}          // NOLINT
  Result(const AppError& app) : v_(Error(app)) {}    // NOLINT
  explicit operator bool() const { return v_.index() == 0; }
  bool ok() const { return v_.index() == 0; }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

}  // namespace fablor::errs
