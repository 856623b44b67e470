/*
 * Checks the JSON envelope written by the response helpers, the app error type, pagination
 * parsing, the JSON writer and the logger's line format. Each response check builds a context with
 * a request id and compares the whole body string, so key order and escaping are part of what is
 * tested. The error tests install a capturing logger to see which failures are logged.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "core/errs.h"
#include "core/json.h"
#include "core/log.h"
#include "http/response.h"

using namespace fablor;

namespace {

// Captures log lines for the duration of a test.
struct LogCapture {
  std::vector<std::string> lines;
  // Every line the logger emits at Debug or above is appended to lines.
  log::Logger logger{log::Level::Debug, [this](std::string_view l) { lines.emplace_back(l); }};
  // The capture becomes the default logger for its lifetime and is unset in the destructor, so
  // later tests do not write into a destroyed object.
  LogCapture() { log::SetDefault(&logger); }
  ~LogCapture() { log::SetDefault(nullptr); }
};

http::Context ctxWithID(std::string id) {
  http::Context c;
  c.request_id = std::move(id);
  return c;
}

}  // namespace

TEST(Envelope, OkShapes) {
  struct Case {
    const char* name;
    std::function<void(http::Context&)> write;
    int status;
    std::string body;
  };
  // With no data argument the key is left out, while nullptr writes data:null. Paged derives
  // total_pages as 25 over 12 rounded up, which is 3.
  std::vector<Case> cases = {
      {"list", [](auto& c) { response::OK(c, boost::json::array{1, 2}); }, 200,
       R"({"code":0,"message":"ok","data":[1,2],"request_id":"rid"})"},
      {"no data", [](auto& c) { response::OK(c); }, 200,
       R"({"code":0,"message":"ok","request_id":"rid"})"},
      {"null data", [](auto& c) { response::OK(c, nullptr); }, 200,
       R"({"code":0,"message":"ok","data":null,"request_id":"rid"})"},
      {"created", [](auto& c) { response::Created(c, boost::json::object{{"id", 7}}); }, 201,
       R"({"code":0,"message":"ok","data":{"id":7},"request_id":"rid"})"},
      {"paged", [](auto& c) { response::Paged(c, boost::json::array{"a"}, 2, 12, 25); }, 200,
       R"({"code":0,"message":"ok","data":{"items":["a"],"pagination":{"page":2,"page_size":12,"total":25,"total_pages":3}},"request_id":"rid"})"},
  };
  for (auto& tc : cases) {
    auto c = ctxWithID("rid");
    tc.write(c);
    EXPECT_EQ(c.res.status, tc.status) << tc.name;
    EXPECT_EQ(c.res.body, tc.body) << tc.name;
    EXPECT_EQ(c.res.headers.Get("Content-Type"), "application/json; charset=utf-8");
  }
}

TEST(Envelope, EmptyRequestIdIsLeftOutAndHtmlIsEscaped) {
  auto c = ctxWithID("");
  response::OK(c, boost::json::value("<b>&\u2028"));
  EXPECT_EQ(c.res.body, R"({"code":0,"message":"ok","data":"\u003cb\u003e\u0026\u2028"})");
}

TEST(Envelope, FailFindsWrappedAppError) {
  LogCapture cap;
  auto c = ctxWithID("r1");
  // Wrap adds context around ErrNotFound. Fail searches the chain and uses the app error's status,
  // code and message.
  response::Fail(c, errs::Error::Wrap("load post", errs::ErrNotFound));
  EXPECT_EQ(c.res.status, 404);
  EXPECT_EQ(c.res.body, R"({"code":3000,"message":"资源不存在","request_id":"r1"})");
  EXPECT_TRUE(c.IsAborted());
  EXPECT_TRUE(cap.lines.empty()) << "client errors are not logged";
}

TEST(Envelope, FailWithPlainErrorHidesItAndLogs) {
  LogCapture cap;
  auto c = ctxWithID("r2");
  // A plain error with no app error in its chain becomes a generic 500. The body hides its text,
  // which goes only to the log, with the request id.
  response::Fail(c, errs::Error("disk on fire"));
  EXPECT_EQ(c.res.status, 500);
  EXPECT_EQ(c.res.body, R"({"code":5000,"message":"服务器内部错误","request_id":"r2"})");
  ASSERT_EQ(cap.lines.size(), 1u);
  EXPECT_NE(cap.lines[0].find(R"("msg":"unhandled error","err":"disk on fire","request_id":"r2")"),
            std::string::npos)
      << cap.lines[0];
}

TEST(Envelope, FailWithInternalCauseLogsCauseButShowsOnlyMessage) {
  LogCapture cap;
  auto c = ctxWithID("r3");
  // The Internal message is shown to the client. The log line carries Text(), which joins code,
  // message and cause as [5000] x: e.
  response::Fail(c, errs::Internal("x").WithCause(errs::Error("e")));
  EXPECT_EQ(c.res.body, R"({"code":5000,"message":"x","request_id":"r3"})");
  ASSERT_EQ(cap.lines.size(), 1u);
  EXPECT_NE(cap.lines[0].find(R"("msg":"server error","err":"[5000] x: e")"), std::string::npos)
      << cap.lines[0];
}

TEST(Envelope, AbortWritesEnvelopeWithoutData) {
  auto c = ctxWithID("");
  // Abort takes the status, code and message directly. With an empty request id the body has only
  // code and message.
  response::Abort(c, 413, 1001, "请求体过大");
  EXPECT_EQ(c.res.status, 413);
  EXPECT_EQ(c.res.body, R"({"code":1001,"message":"请求体过大"})");
  EXPECT_TRUE(c.IsAborted());
}

TEST(AppError, TextAndSharedValuesStayClean) {
  EXPECT_EQ(errs::ErrNotFound.Text(), "[3000] 资源不存在");
  // The shared ErrNotFound must still have no cause afterwards, as the check two lines below
  // requires.
  auto withCause = errs::ErrNotFound.WithCause(errs::Error("no row"));
  EXPECT_EQ(withCause.Text(), "[3000] 资源不存在: no row");
  EXPECT_EQ(errs::ErrNotFound.cause, nullptr);
  EXPECT_EQ(errs::BadRequest("参数错误").Status, 400);
  EXPECT_EQ(errs::Internal("x").Code, 5000);
  // The cause chain is searchable.
  errs::Error e = withCause;
  ASSERT_NE(e.Unwrap(), nullptr);
  EXPECT_EQ(e.Unwrap()->Message(), "no row");
}

TEST(Pagination, ParseAndBuild) {
  struct Case {
    const char *page, *size;
    int64_t want_page, want_size;
  };
  // Zero, negative, non-numeric, fractional and out-of-range values fall back to page 1 and size
  // 12. A size above 50 is cut to 50, and a large valid page is kept.
  for (auto tc : std::vector<Case>{{"0", "0", 1, 12},
                                   {"abc", "", 1, 12},
                                   {"", "51", 1, 50},
                                   {"100000", "50", 100000, 50},
                                   {"-3", "-1", 1, 12},
                                   {"2", "7", 2, 7},
                                   {"1.5", "10x", 1, 12},
                                   {"99999999999999999999", "5", 1, 5}}) {
    auto [p, s] = pagination::Parse(tc.page, tc.size);
    EXPECT_EQ(p, tc.want_page) << tc.page;
    EXPECT_EQ(s, tc.want_size) << tc.size;
  }
  // total_pages rounds up: 25 over 12 gives 3, 24 gives 2, and no items gives 0 pages.
  EXPECT_EQ(pagination::Build(1, 12, 25).total_pages, 3);
  EXPECT_EQ(pagination::Build(1, 12, 24).total_pages, 2);
  EXPECT_EQ(pagination::Build(1, 12, 0).total_pages, 0);
}

TEST(Pagination, ReadsQueryString) {
  http::Context c;
  // Unknown keys in the query are ignored.
  c.req.raw_query = "page=3&page_size=20&x=1";
  auto want = std::make_pair<int64_t, int64_t>(3, 20);
  EXPECT_EQ(pagination::Parse(c), want);
}

TEST(JsonWrite, EscapesAndNumbers) {
  boost::json::object o;
  o["s"] = "a\"b\\c\n\x01é";
  o["bad"] = std::string("\xff\xfe", 2);
  o["d"] = 2.5;
  // 1e21 is written in exponent form, and the largest uint64 is written whole.
  o["big"] = 1e21;
  o["u"] = uint64_t{18446744073709551615ull};
  EXPECT_EQ(json::Write(o),
            R"({"s":"a\"b\\c\n\u0001é","bad":"\ufffd\ufffd","d":2.5,"big":1e+21,"u":18446744073709551615})");
}

TEST(Logger, LineShapeLevelsAndAttributeOrder) {
  std::vector<std::string> lines;
  log::Logger l(log::Level::Warn, [&](std::string_view s) { lines.emplace_back(s); });
  // Info is below the Warn threshold and is dropped.
  l.Log(log::Level::Info, "dropped", {});
  l.Log(log::Level::Warn, "slow sql", {{"elapsed_ms", 250}, {"rows", uint64_t{3}}, {"ok", false}});
  ASSERT_EQ(lines.size(), 1u);
  const auto& s = lines[0];
  // Each line starts with the time key, followed by level, msg and the attributes in the order
  // given, and ends with a newline.
  EXPECT_EQ(s.rfind("{\"time\":\"", 0), 0u);
  EXPECT_NE(s.find(R"("level":"WARN","msg":"slow sql","elapsed_ms":250,"rows":3,"ok":false})"
                   "\n"),
            std::string::npos)
      << s;
  // An unknown level name falls back to Info.
  EXPECT_EQ(log::ParseLevel("verbose"), log::Level::Info);
  EXPECT_EQ(log::ParseLevel("debug"), log::Level::Debug);
  EXPECT_EQ(log::ParseLevel("warn"), log::Level::Warn);
  EXPECT_EQ(log::ParseLevel("error"), log::Level::Error);
}
