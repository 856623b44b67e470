/*
 * Checks a request's framing before its body is read. ScanHead finds where the head ends and
 * classifies overlong lines. ValidFraming refuses conflicting Transfer-Encoding, Content-Length
 * and Host fields. SplitTarget separates the path from the query, and PlanBody decides whether the
 * body is refused, held in memory or spilled to a file.
 */
#include "http/framing.h"

#include <boost/beast/core/string.hpp>
#include <vector>

namespace fablor::http {

namespace bhttp = boost::beast::http;

namespace {

// The elements of a comma-separated header list, blanks trimmed, empty ones
// skipped.
std::vector<std::string_view> splitList(std::string_view s) {
  std::vector<std::string_view> out;
  while (!s.empty()) {
    size_t comma = s.find(',');
    std::string_view item = s.substr(0, comma);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (!item.empty()) out.push_back(item);
    if (comma == std::string_view::npos) break;
    s.remove_prefix(comma + 1);
  }
  return out;
}

}  // namespace

HeadScan ScanHead(std::string_view sv, size_t max_header_bytes, size_t& head_len) {
  head_len = 0;
  size_t end = sv.find("\r\n\r\n");
  std::string_view head = sv.substr(0, end == std::string_view::npos ? sv.size() : end);
  size_t line_start = 0;
  bool request_line = true;
  // Each line is measured up to its '\n', including a last line with no terminator, and its '\r'
  // counts toward the length. An overlong first line is the request line, so it gives kUriTooLong.
  while (line_start <= head.size()) {
    size_t nl = head.find('\n', line_start);
    size_t line_end = nl == std::string_view::npos ? head.size() : nl;
    if (line_end - line_start > kMaxHeaderLine)
      return request_line ? HeadScan::kUriTooLong : HeadScan::kFieldsTooLarge;
    if (nl == std::string_view::npos) break;
    request_line = false;
    line_start = nl + 1;
  }
  // Without the blank line, more bytes are awaited until the buffer exceeds max_header_bytes.
  // head_len includes the four bytes of "\r\n\r\n".
  if (end == std::string_view::npos)
    return sv.size() > max_header_bytes ? HeadScan::kTooLarge : HeadScan::kNeedMore;
  head_len = end + 4;
  return HeadScan::kComplete;
}

bool ValidFraming(const bhttp::request_header<>& h) {
  if (h.count(bhttp::field::transfer_encoding) > 0) {
    std::string codings;
    // All Transfer-Encoding fields are joined into one list, so codings spread over several fields
    // are all counted. Only a single "chunked" with no other coding and no Content-Length passes.
    for (auto it = h.find(bhttp::field::transfer_encoding);
         it != h.end() && it->name() == bhttp::field::transfer_encoding; ++it)
      codings += std::string(it->value()) + ",";
    int chunked = 0, others = 0;
    for (auto token : splitList(codings)) {
      if (boost::beast::iequals(token, "chunked")) ++chunked;
      else ++others;
    }
    if (chunked != 1 || others != 0 || h.count(bhttp::field::content_length) > 0) return false;
  }
  size_t hosts = h.count(bhttp::field::host);
  // HTTP/1.1 needs exactly one Host field; HTTP/1.0 may have none, but never two.
  return !(hosts > 1 || (hosts == 0 && h.version() >= 11));
}

void SplitTarget(std::string_view target, std::string& raw_path, std::string& raw_query) {
  size_t q = target.find('?');
  raw_path = std::string(target.substr(0, q));
  raw_query = q == std::string_view::npos ? std::string() : std::string(target.substr(q + 1));
  if (raw_path.rfind("http://", 0) == 0 || raw_path.rfind("https://", 0) == 0) {
    size_t slash = raw_path.find('/', raw_path.find("//") + 2);
    raw_path = slash == std::string::npos ? "/" : raw_path.substr(slash);
  }
}

BodyPlan PlanBody(std::optional<uint64_t> content_length, uint64_t limit,
                  uint64_t memory_limit) {
  if (limit == 0 || (content_length && *content_length > limit)) return BodyPlan::kRefuse;
  // With no declared length, the plan assumes the full limit. For example, limit 10 against
  // memory_limit 4 spills even if the body turns out small.
  uint64_t expected = content_length ? *content_length : limit;
  return expected > memory_limit ? BodyPlan::kSpill : BodyPlan::kMemory;
}

}  // namespace fablor::http
