#pragma once
// Rules a typed slug must meet before it is used as it is.
#include <string_view>

#include "core/errs.h"

namespace fablor::service {

// Whether the slug survives as one URL path segment as it is: no "/", "?",
// "#", "%", "\\", white space or control characters, and not "." or "..".
bool PathSafeSlug(std::string_view s);

// The 400 answer for a typed slug that is not path-safe.
errs::AppError UnsafeSlug();

}  // namespace fablor::service
