// libFuzzer target: request framing. The bytes are what a client sent on one
// connection; they go through the server's own steps (header scan, Beast's
// header parse, the framing checks, target split, body read in memory with a
// limit) and must never crash, read out of bounds or loop.
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "core/strings.h"
#include "http/framing.h"

namespace bhttp = boost::beast::http;
using namespace fablor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  // A small header limit so the fuzzer reaches the limit paths too.
  constexpr size_t kMaxHeader = 4096;
  size_t head_len = 0;
  http::HeadScan scan = http::ScanHead(in, kMaxHeader, head_len);
  if (scan != http::HeadScan::kComplete) return 0;
  if (head_len > in.size()) std::abort();

  bhttp::request_parser<bhttp::empty_body> parser;
  parser.header_limit(kMaxHeader);
  parser.body_limit(boost::none);
  parser.eager(false);
  boost::beast::error_code ec;
  size_t used = parser.put(boost::asio::buffer(in.data(), head_len), ec);
  if (ec || !parser.is_header_done()) return 0;
  if (used > head_len) std::abort();
  auto& h = parser.get();
  if (!http::ValidFraming(h)) return 0;

  std::string raw_path, raw_query;
  http::SplitTarget(h.target(), raw_path, raw_query);
  if (raw_path.size() + raw_query.size() > h.target().size()) std::abort();
  (void)strings::PercentDecode(raw_path, false);
  (void)strings::PercentDecode(raw_query, true);

  if (parser.is_done()) return 0;
  // The body as the server reads it when it fits in memory: a declared length
  // over the limit is refused before any body type sizes itself from it.
  constexpr uint64_t kLimit = 1024;
  std::optional<uint64_t> declared;
  if (auto len = parser.content_length()) declared = *len;
  if (http::PlanBody(declared, kLimit) != http::BodyPlan::kMemory) return 0;
  bhttp::request_parser<bhttp::string_body> body(std::move(parser));
  body.body_limit(kLimit);
  std::string_view rest = in.substr(used);
  while (!rest.empty() && !body.is_done()) {
    size_t n = body.put(boost::asio::buffer(rest.data(), rest.size()), ec);
    if (ec == bhttp::error::need_more) {
      ec = {};
      if (n == 0) break;
    }
    if (ec) break;
    rest.remove_prefix(n);
  }
  if (body.get().body().size() > kLimit) std::abort();
  return 0;
}
