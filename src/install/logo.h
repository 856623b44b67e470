#pragma once
// The wizard's logo: a small PNG drawn once, on first use.
#include <string_view>

namespace fablor::install {

// The PNG bytes (128 × 128, RGBA); valid for the life of the process.
std::string_view Logo();

}  // namespace fablor::install
