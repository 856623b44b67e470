/*
 * Writes JSON answers in one envelope format, and parses and builds the pagination that paged
 * answers carry. Every envelope writer goes through Envelope and sets status and content type with
 * c.Data; Fail and Abort also stop the handler chain.
 */
#include "http/response.h"

#include <boost/json.hpp>
#include <charconv>

#include "core/json.h"
#include "core/log.h"

namespace fablor::response {

std::string reqID(const http::Context& c) { return c.request_id; }

// Members come in the order code, message, data, request_id. data is left out when null and
// request_id when empty, and request_id stays last, which the response cache relies on when it
// splices in a new id.
std::string Envelope(int code, std::string_view message, const boost::json::value* data,
                     std::string_view request_id) {
  std::string out;
  out.reserve(64);
  out += "{\"code\":";
  out += std::to_string(code);
  out += ",\"message\":";
  json::WriteString(out, message);
  if (data) {
    out += ",\"data\":";
    json::Write(out, *data);
  }
  if (!request_id.empty()) {
    out += ",\"request_id\":";
    json::WriteString(out, request_id);
  }
  out.push_back('}');
  return out;
}

static constexpr std::string_view kJSON = "application/json; charset=utf-8";

void OK(http::Context& c, const boost::json::value& data) {
  c.Data(200, kJSON, Envelope(0, "ok", &data, c.request_id));
}

void OK(http::Context& c) { c.Data(200, kJSON, Envelope(0, "ok", nullptr, c.request_id)); }

void Created(http::Context& c, const boost::json::value& data) {
  c.Data(201, kJSON, Envelope(0, "ok", &data, c.request_id));
}

void Paged(http::Context& c, boost::json::array items, int64_t page, int64_t page_size,
           int64_t total) {
  boost::json::object d;
  d["items"] = std::move(items);
  d["pagination"] = pagination::ToJSON(pagination::Build(page, page_size, total));
  OK(c, d);
}

void Fail(http::Context& c, const errs::Error& err) {
  // An application error answers with its own status, code and message and is logged only at 500
  // and above; any other error is always logged and becomes a 500 with the internal code.
  if (const errs::AppError* app = err.FindApp()) {
    if (app->Status >= 500)
      log::Error("server error", {{"err", err.Message()}, {"request_id", c.request_id}});
    c.Data(app->Status, kJSON, Envelope(app->Code, app->Msg, nullptr, c.request_id));
  } else {
    log::Error("unhandled error", {{"err", err.Message()}, {"request_id", c.request_id}});
    c.Data(500, kJSON, Envelope(errs::kInternal, "服务器内部错误", nullptr, c.request_id));
  }
  c.Abort();
}

void Abort(http::Context& c, int status, int code, std::string_view message) {
  c.Data(status, kJSON, Envelope(code, message, nullptr, c.request_id));
  c.Abort();
}

void RawJSON(http::Context& c, int status, const boost::json::value& v) {
  c.Data(status, kJSON, json::Write(v));
}

}  // namespace fablor::response

namespace fablor::pagination {

static int64_t parseInt(std::string_view s) {
  // Missing or not a decimal integer counts as 0.
  if (s.empty()) return 0;
  std::string_view t = s;
  if (t.front() == '+') t.remove_prefix(1);
  int64_t v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // Anything after the digits fails, and so does a minus after the plus: "+12" gives 12, while
  // "12x" and "+-3" give 0.
  if (ec != std::errc() || p != t.data() + t.size() || (t.size() && t.front() == '-' && s.front() == '+'))
    return 0;
  return v;
}

std::pair<int64_t, int64_t> Parse(std::string_view page_s, std::string_view size_s) {
  int64_t page = parseInt(page_s);
  if (page < 1) page = 1;
  int64_t size = parseInt(size_s);
  // Page "0" becomes 1; page_size "" or "0" becomes 12, and "100" becomes 50.
  if (size < 1) size = kDefaultPageSize;
  if (size > kMaxPageSize) size = kMaxPageSize;
  return {page, size};
}

std::pair<int64_t, int64_t> Parse(const http::Context& c) {
  return Parse(c.req.Query("page"), c.req.Query("page_size"));
}

Pagination Build(int64_t page, int64_t page_size, int64_t total) {
  Pagination p{page, page_size, total, 0};
  // Rounds up: 25 items at 12 a page give (25 + 11) / 12 = 3 pages; no items give 0.
  if (total > 0 && page_size > 0) p.total_pages = (total + page_size - 1) / page_size;
  return p;
}

boost::json::value ToJSON(const Pagination& p) {
  boost::json::object o;
  o["page"] = p.page;
  o["page_size"] = p.page_size;
  o["total"] = p.total;
  o["total_pages"] = p.total_pages;
  return o;
}

}  // namespace fablor::pagination
