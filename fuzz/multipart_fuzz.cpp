// libFuzzer target: multipart/form-data bodies. The first line of the input
// is the boundary, the rest the body; the parser must reject or accept it
// without crashing, and what it accepts holds no more than the body had.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/context.h"
#include "http/multipart.h"

using namespace fablor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  size_t nl = in.find('\n');
  if (nl == std::string_view::npos) return 0;
  std::string content_type(in.substr(0, nl));
  if (content_type.find("multipart") == std::string::npos)
    content_type = "multipart/form-data; boundary=" + content_type;
  (void)http::MultipartBoundary(content_type);

  uint64_t total = 0;
  {
    http::Context c;
    c.req.method = "POST";
    c.req.headers.Set("Content-Type", content_type);
    c.req.body = std::string(in.substr(nl + 1));
    c.req.content_length = c.req.body.size();
    // A small memory budget so file parts spill to disk as well.
    auto form = http::ParseMultipart(c, 64, "/tmp");
    if (form) {
      for (const auto& f : (*form)->files) {
        total += f.size;
        auto all = f.ReadAll();
        if (all && all->size() != f.size) std::abort();
      }
      for (const auto& [k, vs] : (*form)->values)
        for (const auto& v : vs) total += v.size();
      if (total > c.req.body.size()) std::abort();
    }
  }  // the context's end removes the spilled files
  return 0;
}
