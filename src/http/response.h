#pragma once
// The answer envelope {"code","message","data","request_id"} and its writers.
#include <cstdint>
#include <optional>

#include <boost/json/value.hpp>

#include "core/errs.h"
#include "http/context.h"
#include "http/pagination.h"

namespace fablor::response {

// The request's id, or "" when none was set.
std::string reqID(const http::Context& c);

// 200, code 0, "ok", data.
void OK(http::Context& c, const boost::json::value& data);
// 200 without a data member.
void OK(http::Context& c);
void Created(http::Context& c, const boost::json::value& data);
// OK with {"items": items, "pagination": Build(page, size, total)}.
void Paged(http::Context& c, boost::json::array items, int64_t page, int64_t page_size,
           int64_t total);
// The error answer; stops the chain.
void Fail(http::Context& c, const errs::Error& err);
// Envelope with code and message at the given status; stops the chain.
void Abort(http::Context& c, int status, int code, std::string_view message);

// The envelope's bytes (exposed for tests and for handlers that cache).
std::string Envelope(int code, std::string_view message, const boost::json::value* data,
                     std::string_view request_id);
// Writes a JSON body that is not an envelope (health check, 404 object).
void RawJSON(http::Context& c, int status, const boost::json::value& v);

}  // namespace fablor::response
