#pragma once
// Request framing checks of the server, free of sockets so they can be tested
// and fuzzed on bytes alone: where the header ends, which lines are too long,
// whether the body's framing is unambiguous, and how the target splits.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>

namespace fablor::http {

// Longest request or header line: Beast keeps a field in at most 64 KiB.
inline constexpr size_t kMaxHeaderLine = 65000;

enum class HeadScan {
  kNeedMore,        // no blank line yet and still within the limits
  kComplete,        // the header ends at `head_len` (blank line included)
  kTooLarge,        // more than the header limit without an end: 400
  kUriTooLong,      // the request line is too long: 414
  kFieldsTooLarge,  // a header line is too long: 431
};

// Looks at the bytes received so far. An unfinished last line may still end
// short; a finished line (or an unfinished one already past the limit) is
// judged at once, so the answer goes out before the rest arrives.
[[nodiscard]] HeadScan ScanHead(std::string_view buffered, size_t max_header_bytes,
                                size_t& head_len);

// Framing as RFC 9112 asks: the only transfer coding applied is a lone
// "chunked", never beside Content-Length; exactly one Host in HTTP/1.1, at
// most one before. False means 400.
[[nodiscard]] bool ValidFraming(const boost::beast::http::request_header<>& h);

// The path and query of a request target; an absolute-form target
// ("http://host/path") gives the path after the authority.
void SplitTarget(std::string_view target, std::string& raw_path, std::string& raw_query);

// Bodies up to this size are read into memory; larger ones go to a temporary file.
inline constexpr uint64_t kMemoryBody = 8ull << 20;

enum class BodyPlan {
  kRefuse,  // over the route's limit (or the route takes none): not read, 413 and close
  kMemory,  // read into a string, never more than the limit
  kSpill,   // streamed to a temporary file, never more than the limit
};

// Where a request body goes, from its declared length (none when chunked) and
// the route's limit. A declared length is only trusted once it is within the
// limit: nothing is ever sized from it before that.
[[nodiscard]] BodyPlan PlanBody(std::optional<uint64_t> content_length, uint64_t limit,
                                uint64_t memory_limit = kMemoryBody);

}  // namespace fablor::http
