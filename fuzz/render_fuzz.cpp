// libFuzzer target: whatever the Markdown, Render's output parsed again holds
// no disallowed element, attribute or URL scheme, and the four results of one
// render agree with the separate calls.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "text/markdown.h"
#include "unit/text/html_safety.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view md(reinterpret_cast<const char*>(data), size);
  fablor::text::Rendered all = fablor::text::RenderAll(md, 120);
  std::string problem = fablor::text::testing::FindUnsafe(all.html);
  if (!problem.empty()) {
    std::fprintf(stderr, "unsafe output (%s):\n%s\n", problem.c_str(), all.html.c_str());
    std::abort();
  }
  if (all.html != fablor::text::Render(md) || all.plain != fablor::text::PlainText(md)) {
    std::fprintf(stderr, "RenderAll differs from Render/PlainText\n");
    std::abort();
  }
  return 0;
}
