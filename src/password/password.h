#pragma once
// bcrypt password hashes (cost 12). Hashes of the "$2a$", "$2b$" and "$2y$"
// forms all verify. Hashing takes a few hundred milliseconds by design; keep
// it off I/O threads.
#include <string>
#include <string_view>

#include "core/errs.h"

namespace fablor::password {

constexpr int kCost = 12;

errs::Result<std::string> Hash(std::string_view plain);
// True when `plain` matches `hash`; false for a malformed hash.
bool Verify(std::string_view hash, std::string_view plain);

}  // namespace fablor::password
