#pragma once
// Allow-list HTML sanitiser for user-generated content. The input is parsed
// with HTML5 rules (so broken markup is repaired the way a browser repairs it),
// and only the elements, attributes and URLs of the user-content policy are
// written back out. Stateless; safe to call from any thread.
#include <optional>
#include <string>
#include <string_view>

namespace fablor::text {

struct SanitizedHtml {
  // The safe HTML.
  std::string html;
  // The same output with every tag replaced by one space and every character
  // reference decoded: what a tag-stripping pass over `html` would give.
  std::string text;
};

// Sanitises an HTML fragment.
std::string Sanitize(std::string_view html);
// Sanitises an HTML fragment and also returns its tag-less text.
SanitizedHtml SanitizeWithText(std::string_view html);

// The value to write for a URL attribute (href, src, cite), or nullopt when
// the URL must be dropped: it does not parse, or it is absolute with a scheme
// other than http, https or mailto. Surrounding white space is removed and the
// scheme lower-cased.
std::optional<std::string> CleanUrl(std::string_view raw);

}  // namespace fablor::text
