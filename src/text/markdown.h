#pragma once
// Markdown to safe HTML, and the plain text, excerpt and statistics derived
// from the same source. Stateless; safe to call from any thread.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/errs.h"

namespace fablor::text {

struct TextStats {
  int64_t words = 0;
  int64_t reading_minutes = 0;
};

// Sanitised HTML of the Markdown source; "" when rendering fails.
std::string Render(std::string_view markdown);
// Plain text of the rendered source, whitespace collapsed and trimmed.
std::string PlainText(std::string_view markdown);
// At most n code points of the plain text, or n code points and "…".
std::string Excerpt(std::string_view markdown, int n);
// Word count and reading time (whole minutes) of the plain text.
TextStats Stats(std::string_view markdown);

// All four from one render; equal to the four separate calls.
struct Rendered {
  std::string html;
  std::string plain;
  std::string excerpt;
  TextStats stats;
};
Rendered RenderAll(std::string_view markdown, int excerpt_len);

// RenderAll in a worker process of its own, for what visitors and authors
// send: renders never wait for one another, and one that runs past `limit`
// is stopped and refused (400, a message the author can act on).
errs::Result<Rendered> RenderBounded(std::string_view markdown, int excerpt_len,
                                     std::chrono::milliseconds limit);

}  // namespace fablor::text
