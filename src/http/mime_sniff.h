#pragma once
// Content-type detection from the first bytes of a file, after the WHATWG
// MIME sniffing rules (the unknown-type algorithm with scriptable types).
#include <string>
#include <string_view>

namespace fablor::http {

// Looks at no more than the first 512 bytes. Always returns a valid type;
// "application/octet-stream" when nothing fits.
std::string DetectContentType(std::string_view data);
// The type for a file-name extension such as ".png" (case-insensitive), or "".
std::string TypeByExtension(std::string_view ext);

}  // namespace fablor::http
