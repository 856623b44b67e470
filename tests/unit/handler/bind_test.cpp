/*
 * Tests handler::Binder, which decodes a request body as a JSON object and serves typed reads by
 * key. A body that cannot be decoded, or a read of the wrong type, turns ok() false. Length and
 * presence checks go to a separate valid() flag instead. The file also tests idParam's parsing of
 * the "id" route parameter.
 */
#include <gtest/gtest.h>

#include "handler/bind.h"

using namespace fablor;

namespace {
http::Context withBody(std::string body) {
  http::Context c;
  c.req.body = std::move(body);
  return c;
}
}  // namespace

TEST(Binder, DecodingFailures) {
  // Any body that is not a well-formed JSON object fails, whether empty, an array, a bare string
  // or a trailing comma. A number under "title" fails too, once String reads it.
  for (const char* body : {"", "not json", "[1,2]", "\"x\"", "{\"title\": 5}", "{\"title\": \"a\",}"}) {
    auto c = withBody(body);
    handler::Binder b(c);
    b.String("title");
    EXPECT_FALSE(b.ok()) << body;
  }
  auto c = withBody("{}");
  // A body error reported by the transport fails the binder even though "{}" itself decodes.
  c.req.body_error = true;
  EXPECT_FALSE(handler::Binder(c).ok());
}

TEST(Binder, TypedReadsAndNulls) {
  auto c = withBody(R"({"s":"x","i":-3,"u":7,"b":true,"ids":[1,2],"f":["a"],"t":"2026-12-15T08:00:00+08:00","n":null,"Title":"case","extra":{"x":1}})");
  handler::Binder b(c);
  EXPECT_EQ(b.String("s"), "x");
  EXPECT_EQ(b.Int("i"), -3);
  EXPECT_EQ(b.Uint("u"), 7u);
  EXPECT_EQ(b.Bool("b"), true);
  EXPECT_EQ(b.UintArray("ids"), (std::vector<uint64_t>{1, 2}));
  EXPECT_EQ(b.StringArray("f"), (std::vector<std::string>{"a"}));
  ASSERT_TRUE(b.Time("t"));
  // The time is converted to UTC: 08:00 at +08:00 becomes 00:00 on the same day.
  EXPECT_EQ(timeutil::RFC3339(*b.Time("t")).substr(0, 19), "2026-12-15T00:00:00");
  EXPECT_EQ(b.String("n"), std::nullopt);
  EXPECT_EQ(b.String("missing"), std::nullopt);
  // The body's "Title" answers a read of "title".
  EXPECT_EQ(b.String("title"), "case");  // keys match without regard to case
  EXPECT_TRUE(b.ok());
}

TEST(Binder, WrongTypesFail) {
  struct Case {
    const char* body;
    std::function<void(handler::Binder&)> read;
  };
  std::vector<Case> cases = {
      {R"({"u":-1})", [](auto& b) { b.Uint("u"); }},
      {R"({"u":1.5})", [](auto& b) { b.Uint("u"); }},
      {R"({"u":"1"})", [](auto& b) { b.Uint("u"); }},
      {R"({"i":1e3})", [](auto& b) { b.Int("i"); }},
      {R"({"b":"true"})", [](auto& b) { b.Bool("b"); }},
      {R"({"ids":[1,"2"]})", [](auto& b) { b.UintArray("ids"); }},
      {R"({"ids":5})", [](auto& b) { b.UintArray("ids"); }},
      {R"({"t":"yesterday"})", [](auto& b) { b.Time("t"); }},
  };
  for (auto& tc : cases) {
    auto c = withBody(tc.body);
    handler::Binder b(c);
    tc.read(b);
    EXPECT_FALSE(b.ok()) << tc.body;
  }
}

TEST(Binder, ValidationCountsCodePoints) {
  // Built straight from an object, so no request body is involved and ok() starts true.
  handler::Binder b(boost::json::object{});
  std::string zh200;
  for (int i = 0; i < 200; ++i) zh200 += "字";
  // MaxLen counts code points, not bytes. 200 × "字" is 600 bytes but 200 code points, so it
  // passes; one more character makes 201 and fails.
  b.MaxLen(zh200, 200);
  b.Required(std::string("x"));
  EXPECT_TRUE(b.valid());
  b.MaxLen(zh200 + "a", 200);
  EXPECT_FALSE(b.valid());
  handler::Binder r(boost::json::object{});
  r.Required(std::string(""));
  EXPECT_FALSE(r.valid());
  // A validation failure clears valid() only; ok() stays true.
  EXPECT_TRUE(r.ok());
}

TEST(IdParam, ParsesUnsignedDecimalOrZero) {
  http::Context c;
  // Anything but a plain unsigned decimal that fits in 64 bits gives 0. "18446744073709551616" is
  // UINT64_MAX + 1, so it overflows and gives 0, and "1x" is rejected for its trailing text.
  for (auto [in, want] : std::vector<std::pair<std::string, uint64_t>>{
           {"42", 42}, {"abc", 0}, {"-1", 0}, {"", 0}, {"18446744073709551615", UINT64_MAX},
           {"18446744073709551616", 0}, {"1x", 0}}) {
    c.params = {{"id", in}};
    EXPECT_EQ(handler::idParam(c), want) << in;
  }
}
