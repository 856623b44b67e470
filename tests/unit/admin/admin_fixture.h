#pragma once
// The content fixture (stores and services on a scratch database of either
// engine, clock under test control) plus calling a handler method with a
// body, path id and query, and reading the envelope back.
#include <gtest/gtest.h>

#include <string>

#include <boost/json.hpp>

#include "unit/content/content_fixture.h"

namespace fablor::admintest {

namespace bj = boost::json;
using contenttest::localInstant;

struct Answer {
  int status = 0;
  std::string raw;
  bj::value body;
  int64_t code() const { return body.at("code").as_int64(); }
  std::string message() const { return std::string(body.at("message").as_string()); }
  const bj::value& data() const { return body.at("data"); }
};

struct Call {
  Call(std::string b = "", std::string i = "", std::string q = "", bool err = false)
      : body(std::move(b)), id(std::move(i)), query(std::move(q)), body_error(err) {}
  std::string body;
  std::string id;  // path parameter ":id" when not empty
  std::string query;
  bool body_error;
};

// Runs `fn(ctx)` on a request built from `call`; the answer must be JSON.
template <class Fn>
Answer Invoke(Fn&& fn, const Call& call) {
  http::Context c;
  c.req.method = call.body.empty() ? "GET" : "POST";
  c.req.body = call.body;
  c.req.body_error = call.body_error;
  c.req.raw_query = call.query;
  if (!call.id.empty()) c.params.push_back({"id", call.id});
  fn(c);
  Answer a{c.res.status, c.res.body, {}};
  boost::system::error_code ec;
  a.body = bj::parse(c.res.body, ec);
  EXPECT_FALSE(ec) << c.res.body;
  return a;
}

}  // namespace fablor::admintest
