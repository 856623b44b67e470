/*
 * Tests the update client's HTTP side: CheckLatest's parsing and error messages, the address guard
 * that refuses inward addresses, DownloadBinary's redirects, size limit and timeout, and the URL
 * helpers SameHost and ServiceBase. Every test talks to a fakehttp::Server on loopback, so most
 * override ClientOptions::blocked to allow it. The guard tests keep the real policy, or inject
 * resolver answers through ClientOptions::resolve, and then use svc.count() to show that no
 * request reached the server.
 */
#include "update/remote.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "support/fake_http.h"

namespace fablor::update {
namespace {

namespace fs = std::filesystem;
using fakehttp::Request;
using fakehttp::Response;

// Tests talk to a fake on loopback: everything is allowed but the addresses
// a test names.
ClientOptions loopbackAllowed() {
  ClientOptions o;
  // Returning false for every address lets the loopback fake through; tests that need one refused
  // address replace this hook.
  o.blocked = [](const Address&) { return false; };
  return o;
}

// A success envelope (code 0) whose data carries every field ReadsTheRelease checks.
const char* kRelease =
    R"({"code":0,"message":"ok","data":{"version":"0.6.0","min_current":"0.5.0","notes":"n",
        "arch":"amd64","binary":"kelpo-linux-amd64","sha256":"ab","size":10,"downloads":3,
        "download_url":"https://u.example/k","created_at":"2026-01-01"}})";

TEST(BlockedIP, RealPolicy) {
  struct Case {
    const char* addr;
    bool blocked;
  } cases[] = {
      {"127.0.0.1", true},       {"127.255.0.9", true},      {"::1", true},
      {"10.0.0.5", true},        {"172.16.0.1", true},       {"172.31.255.255", true},
      {"192.168.1.1", true},     {"169.254.169.254", true},  {"224.0.0.1", true},
      {"239.1.2.3", true},       {"0.0.0.0", true},          {"::", true},
      {"fc00::1", true},         {"fd12::1", true},          {"fe80::1", true},
      {"ff02::1", true},         {"ff0e::1", true},
      {"::ffff:127.0.0.1", true}, {"::ffff:10.1.2.3", true}, {"::127.0.0.1", true},
      {"64:ff9b::a00:1", true},  {"2002:7f00:1::", true},    {"2002:c0a8:101::1", true},
      {"2001:0:4136:e378:8000:63bf:80ff:fffe", true},  // Teredo, client 127.0.0.1
      {"not an address", true},  {"", true},
      {"8.8.8.8", false},        {"172.32.0.1", false},      {"100.64.0.1", false},
      {"255.255.255.255", false}, {"2606:4700::1111", false}, {"::ffff:8.8.8.8", false},
      {"64:ff9b::808:808", false}, {"2002:808:808::", false}, {"fec0::1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isBlockedIP(std::string_view(c.addr)), c.blocked) << c.addr;
}

TEST(CheckLatest, ReadsTheRelease) {
  fakehttp::Server svc([](const Request&) { return Response{200, kRelease}; });
  auto opt = loopbackAllowed();
  // The base is tried with and without a trailing slash, and both must produce the same request
  // target.
  for (std::string base : {svc.base() + "/api/fablor", svc.base() + "/api/fablor/"}) {
    auto r = CheckLatest(base, "0.5.0 &x", "amd64", opt);
    ASSERT_TRUE(r) << r.error().Message();
    // The outer result means no error; the inner optional means the service offered a release.
    ASSERT_TRUE(r->has_value());
    EXPECT_EQ((*r)->version, "0.6.0");
    EXPECT_EQ((*r)->size, 10);
    EXPECT_EQ((*r)->downloads, 3);
    EXPECT_EQ((*r)->download_url, "https://u.example/k");
  }
  auto seen = svc.requests();
  // Exactly one request per base, so the client did not retry or follow anything.
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& req : seen) {
    EXPECT_EQ(req.method, "GET");
    EXPECT_EQ(req.target, "/api/fablor/lasted/index.php?current=0.5.0+%26x&arch=amd64");
    EXPECT_EQ(req.headers.at("user-agent"), "Fablor-Updater");
  }
}

TEST(CheckLatest, AnswersAndFailures) {
  // The cases show that data null or absent is success with no release, and that a non-zero code
  // is an error carrying the server's message, or a fixed text when the message is empty. Missing
  // version or download_url, a field of the wrong type, a non-JSON body and a non-200 status each
  // give their own error.
  struct Case {
    int status;
    std::string body;
    bool has_release;
    std::string err;  // prefix of the error; empty: success
  } cases[] = {
      {200, R"({"code":0,"data":null})", false, ""},
      {200, R"({"code":0})", false, ""},
      {200, R"({"code":1,"message":""})", false, "更新接口返回错误"},
      {200, R"({"code":7,"message":"维护中"})", false, "维护中"},
      {200, R"({"code":0,"data":{"version":"0.6.0"}})", false, "版本信息不完整"},
      {200, R"({"code":0,"data":{"download_url":"https://x/y"}})", false, "版本信息不完整"},
      {200, R"({"code":0,"data":{"version":6,"download_url":"x"}})", false, "版本信息解析失败："},
      {200, "<html>", false, "更新接口返回解析失败："},
      {500, R"({"code":0})", false, "检查更新失败：HTTP 500"},
  };
  for (const auto& c : cases) {
    // A new server per case; the lambda captures c by reference, which stays valid for the whole
    // iteration.
    fakehttp::Server svc([&](const Request&) { return Response{c.status, c.body}; });
    auto r = CheckLatest(svc.base() + "/api/fablor", "0.5.0", "amd64", loopbackAllowed());
    if (c.err.empty()) {
      ASSERT_TRUE(r) << c.body << ": " << r.error().Message();
      EXPECT_EQ(r->has_value(), c.has_release) << c.body;
    } else {
      ASSERT_FALSE(r) << c.body;
      // rfind(prefix, 0) == 0 is a starts-with test, because the parse errors append detail after
      // the prefix.
      EXPECT_EQ(r.error().Message().rfind(c.err, 0), 0u) << c.body << ": " << r.error().Message();
    }
  }
  // A non-http base is rejected with an exact message, without a request being made.
  auto bad = CheckLatest("ftp://example.com/api/fablor", "0.5.0", "amd64", loopbackAllowed());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "更新接口地址无效");
}

TEST(Guard, RefusesInwardAddressesBeforeConnecting) {
  fakehttp::Server svc([](const Request&) { return Response{200, kRelease}; });
  std::string port = std::to_string(svc.port());
  ClientOptions real;  // the real policy
  // Injected answers: inside.test resolves only to a private address, mixed.test to one public and
  // one loopback address, empty.test to nothing, and any other name fails with the resolver's
  // text.
  real.resolve = [](const std::string& host) -> errs::Result<std::vector<Address>> {
    if (host == "inside.test") return std::vector<Address>{boost::asio::ip::make_address("10.0.0.5")};
    if (host == "mixed.test")
      return std::vector<Address>{boost::asio::ip::make_address("8.8.8.8"),
                                  boost::asio::ip::make_address("127.0.0.1")};
    if (host == "empty.test") return std::vector<Address>{};
    return errs::Error("lookup " + host + ": no such host");
  };
  struct Case {
    std::string url, want;
  } cases[] = {
      {"http://127.0.0.1:" + port, "拒绝连接到内网地址：127.0.0.1"},
      {"http://[::ffff:127.0.0.1]:" + port, "拒绝连接到内网地址：::ffff:127.0.0.1"},
      {"http://0.0.0.0:" + port, "拒绝连接到内网地址：0.0.0.0"},
      {"http://inside.test:" + port, "拒绝连接到内网地址：10.0.0.5"},
      {"http://mixed.test:" + port, "拒绝连接到内网地址：127.0.0.1"},
      {"http://empty.test:" + port, "无法解析主机"},
      {"http://unknown.test:" + port, "no such host"},
  };
  for (const auto& c : cases) {
    auto r = CheckLatest(c.url + "/api/fablor", "0.5.0", "amd64", real);
    ASSERT_FALSE(r) << c.url;
    EXPECT_NE(r.error().Message().find(c.want), std::string::npos) << r.error().Message();
    // Every refusal, resolver failure included, is reported under the same check-failed prefix.
    EXPECT_EQ(r.error().Message().rfind("检查更新失败：", 0), 0u) << r.error().Message();
  }
  // The system resolver's answer for localhost is checked the same way.
  ClientOptions sys;
  // Default options use the system resolver and the real policy, so localhost's loopback answer
  // must be refused.
  auto r = CheckLatest("http://localhost:" + port + "/api/fablor", "0.5.0", "amd64", sys);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Message().find("拒绝连接到内网地址："), std::string::npos)
      << r.error().Message();
  // Zero requests proves every refusal above happened before any connection was made.
  EXPECT_EQ(svc.count(), 0u);
}

TEST(Guard, ConnectTimeCheckSeesTheAddressCurlUses) {
  // Resolution says "allowed" for the name, but the address finally
  // connected to is judged again when the socket is opened.
  fakehttp::Server svc([](const Request&) { return Response{200, kRelease}; });
  ClientOptions o;
  int calls = 0;
  o.blocked = [&calls](const Address& a) { return a.is_loopback() && ++calls > 1; };
  o.resolve = [](const std::string&) -> errs::Result<std::vector<Address>> {
    return std::vector<Address>{boost::asio::ip::make_address("127.0.0.1")};
  };
  auto r = CheckLatest("http://svc.test:" + std::to_string(svc.port()) + "/api/fablor", "0.5.0",
                       "amd64", o);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Message().find("拒绝连接到内网地址：127.0.0.1"), std::string::npos)
      << r.error().Message();
  EXPECT_EQ(svc.count(), 0u);
}

TEST(Guard, Redirects) {
  std::string self;
  fakehttp::Server svc([&](const Request& q) {
    // /hop/N redirects N more times, then answers.
    if (q.target.rfind("/hop/", 0) == 0) {
      // substr(5) skips the "/hop/" prefix and leaves the remaining hop count.
      int n = std::stoi(q.target.substr(5));
      if (n == 0) return Response{200, "done"};
      // A relative Location, so the client must resolve it against the current URL.
      return Response{302, "", {{"Location", "/hop/" + std::to_string(n - 1)}}};
    }
    if (q.target == "/ftp") return Response{301, "", {{"Location", "ftp://example.com/x"}}};
    if (q.target == "/inward") return Response{307, "", {{"Location", "http://127.0.0.2:1/x"}}};
    return Response{404, ""};
  });
  auto opt = loopbackAllowed();
  opt.blocked = [](const Address& a) { return a.to_string() == "127.0.0.2"; };
  auto dest = fs::temp_directory_path() / ("fablor-redirect-" + std::to_string(::getpid()));
  auto get = [&](const std::string& path) {
    return DownloadBinary(svc.base() + path, dest.string(), 0, opt);
  };
  auto four = get("/hop/4");
  ASSERT_TRUE(four) << four.error().Message();
  // Four redirects are followed; the value is the byte count written, 4 for "done". A fifth
  // redirect exceeds the limit.
  EXPECT_EQ(*four, 4);
  auto five = get("/hop/5");
  ASSERT_FALSE(five);
  EXPECT_NE(five.error().Message().find("重定向次数过多"), std::string::npos);
  auto ftp = get("/ftp");
  ASSERT_FALSE(ftp);
  // A redirect to a non-http scheme is refused, and the message names that scheme.
  EXPECT_NE(ftp.error().Message().find("不允许的重定向地址：ftp"), std::string::npos)
      << ftp.error().Message();
  auto inward = get("/inward");
  ASSERT_FALSE(inward);
  // A redirect target is checked against the guard just as the first URL is.
  EXPECT_NE(inward.error().Message().find("拒绝连接到内网地址：127.0.0.2"), std::string::npos)
      << inward.error().Message();
  std::error_code ec;
  fs::remove(dest, ec);
}

TEST(Download, SizeLimitAndErrors) {
  const std::string payload(1000, 'z');
  fakehttp::Server svc([&](const Request& q) {
    if (q.target == "/missing") return Response{404, "no"};
    return Response{200, payload};
  });
  auto dest = fs::temp_directory_path() / ("fablor-dl-" + std::to_string(::getpid()));
  auto opt = loopbackAllowed();

  // A limit equal to the body size is accepted, so the limit is inclusive; the file is written
  // with mode 0755.
  auto exact = DownloadBinary(svc.base() + "/f", dest.string(), 1000, opt);
  ASSERT_TRUE(exact) << exact.error().Message();
  EXPECT_EQ(*exact, 1000);
  EXPECT_EQ(fs::file_size(dest), 1000u);
  EXPECT_EQ(fs::status(dest).permissions() & fs::perms::all, fs::perms(0755));

  // One byte under the body size (999 against 1000) fails with the size-limit message.
  auto over = DownloadBinary(svc.base() + "/f", dest.string(), 999, opt);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().Message(), "更新包体积超出限制");

  auto dflt = DownloadBinary(svc.base() + "/f", dest.string(), 0, opt);
  ASSERT_TRUE(dflt);

  auto missing = DownloadBinary(svc.base() + "/missing", dest.string(), 0, opt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "下载更新包失败：HTTP 404");

  auto ftp = DownloadBinary("ftp://example.com/f", dest.string(), 0, opt);
  ASSERT_FALSE(ftp);
  EXPECT_EQ(ftp.error().Message(), "下载地址必须是 http/https");
  std::error_code ec;
  fs::remove(dest, ec);
}

TEST(Download, WholeExchangeTimeout) {
  fakehttp::Server svc([](const Request&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    return Response{200, "late"};
  });
  auto opt = loopbackAllowed();
  opt.total_timeout = std::chrono::milliseconds(300);
  auto dest = fs::temp_directory_path() / ("fablor-slow-" + std::to_string(::getpid()));
  auto t0 = std::chrono::steady_clock::now();
  auto r = DownloadBinary(svc.base() + "/slow", dest.string(), 0, opt);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Message().find("timeout"), std::string::npos) << r.error().Message();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1400));
  // A failed download leaves no file at the destination.
  EXPECT_FALSE(fs::exists(dest));
}

TEST(SameHost, Cases) {
  // The host comparison ignores case and ignores http versus https. It fails on a subdomain, on
  // any explicit port when the base has none (even :443 for https), on an ftp scheme and on text
  // that is not a URL.
  const std::string base = "https://Updates.Example.com/api/fablor";
  struct Case {
    std::string url;
    bool same;
  } cases[] = {
      {"https://updates.example.com/files/k.zip", true},
      {"http://UPDATES.example.com/k", true},
      {"https://cdn.updates.example.com/k", false},
      {"https://updates.example.com:443/k", false},
      {"https://updates.example.com:8443/k", false},
      {"ftp://updates.example.com/k", false},
      {"not a url", false},
  };
  for (const auto& c : cases) EXPECT_EQ(SameHost(c.url, base), c.same) << c.url;
  // With matching explicit ports and a different host case, the hosts are the same; a differing
  // port makes them different.
  EXPECT_TRUE(SameHost("http://h:8080/x", "http://H:8080/api"));
  EXPECT_FALSE(SameHost("http://h:8080/x", "http://h:8081/api"));
}

TEST(ServiceBase, Forms) {
  // Empty input stays empty. Trailing slashes are trimmed before /api/fablor is appended.
  EXPECT_EQ(ServiceBase(""), "");
  EXPECT_EQ(ServiceBase("https://u.example"), "https://u.example/api/fablor");
  EXPECT_EQ(ServiceBase("https://u.example//"), "https://u.example/api/fablor");
}

}  // namespace
}  // namespace fablor::update
