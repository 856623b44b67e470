#pragma once
// The wizard's page: one self-contained HTML document (inline style and
// script, no outside requests) carried inside the executable.
#include <string_view>

namespace fablor::install {

std::string_view Page();

}  // namespace fablor::install
