// libFuzzer target: the MIME sniffer. Any bytes give a non-empty type, and
// only the first 512 bytes decide it.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/mime_sniff.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string type = fablor::http::DetectContentType(in);
  if (type.empty()) std::abort();
  if (in.size() > 512 && fablor::http::DetectContentType(in.substr(0, 512)) != type) std::abort();
  (void)fablor::http::TypeByExtension(in.substr(0, 16));
  return 0;
}
