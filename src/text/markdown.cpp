// Placeholder until the Markdown renderer lands: escapes the source so that
// nothing unsafe can come out of it.
#include "text/markdown.h"

namespace fablor::text {

static std::string escape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&#34;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string Render(std::string_view markdown) { return "<p>" + escape(markdown) + "</p>\n"; }
std::string PlainText(std::string_view markdown) { return std::string(markdown); }
std::string Excerpt(std::string_view markdown, int) { return std::string(markdown); }
TextStats Stats(std::string_view) { return {}; }
Rendered RenderAll(std::string_view markdown, int n) {
  return {Render(markdown), PlainText(markdown), Excerpt(markdown, n), Stats(markdown)};
}

}  // namespace fablor::text
