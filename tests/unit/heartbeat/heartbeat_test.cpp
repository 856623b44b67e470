/*
 * Tests the heartbeat. machineID creates or reuses an identifier file in the data folder.
 * ReportOnce posts one JSON body to the service's serve/ path and logs how that went. Report with
 * no service only makes the identifier. LogCapture installs a logger as the default for its
 * lifetime, so the tests can count the lines written.
 */
#include "heartbeat/heartbeat.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "core/log.h"
#include "support/fake_http.h"

namespace fablor::heartbeat {
namespace {

namespace fs = std::filesystem;

struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/fablor-heartbeat-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Captures log lines for the life of the object.
struct LogCapture {
  std::mutex mu;
  std::vector<std::string> lines;
  // Records each line under the mutex; all and countOf lock the same mutex when they read.
  log::Logger logger{log::Level::Debug, [this](std::string_view l) {
                       std::lock_guard lk(mu);
                       lines.emplace_back(l);
                     }};
  LogCapture() { log::SetDefault(&logger); }
  // The default is cleared before this object's logger is destroyed, so nothing logs into a dead
  // object.
  ~LogCapture() { log::SetDefault(nullptr); }
  std::string all() {
    std::lock_guard lk(mu);
    std::string s;
    for (auto& l : lines) s += l;
    return s;
  }
  // Counts lines containing the text, not the number of occurrences.
  size_t countOf(std::string_view what) {
    std::lock_guard lk(mu);
    size_t n = 0;
    for (auto& l : lines) n += l.find(what) != std::string::npos;
    return n;
  }
};

// A new identifier is 32 lower-case hex digits.
bool isHex32(const std::string& s) {
  return s.size() == 32 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The nested folder is created as needed, and the file is written mode 0644 with no trailing
// newline. An existing value is reused after surrounding whitespace is trimmed, even one that is
// not 32 hex digits like "feedc0de". A file holding only whitespace is replaced with a fresh
// identifier.
TEST(MachineID, MadeOnceAndReused) {
  TempDir d;
  auto data = d.path / "data" / "nested";
  std::string id = machineID(data.string());
  EXPECT_TRUE(isHex32(id)) << id;
  EXPECT_EQ(slurp(data / "machine_id"), id);  // no line break
  EXPECT_EQ(fs::status(data / "machine_id").permissions() & fs::perms::all, fs::perms(0644));
  EXPECT_EQ(machineID(data.string()), id);

  std::ofstream(data / "machine_id") << "feedc0de\n";
  EXPECT_EQ(machineID(data.string()), "feedc0de");

  std::ofstream(data / "machine_id") << " \n\t";
  std::string fresh = machineID(data.string());
  EXPECT_TRUE(isHex32(fresh));
  EXPECT_EQ(slurp(data / "machine_id"), fresh);
}

// The callback returns site_url as JSON text with padding; it is unquoted and trimmed before
// sending. The keys come out in alphabetical order, and no User-Agent header is added.
TEST(Report, SendsOneAlphabeticalBody) {
  LogCapture logs;
  fakehttp::Server svc([](const fakehttp::Request&) { return fakehttp::Response{200, "ok"}; });
  ReportOnce(svc.base() + "/api/fablor", "0123abcd", "0.5.0",
             [] { return std::string(R"("  https://blog.example  ")"); }, DefaultClient());
  auto seen = svc.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/api/fablor/serve/");
  EXPECT_EQ(seen[0].headers.at("content-type"), "application/json");
  EXPECT_EQ(seen[0].headers.count("user-agent"), 0u);
  EXPECT_EQ(seen[0].body,
            R"({"id":"0123abcd","url":"https://blog.example","version":"0.5.0"})");
  EXPECT_EQ(logs.countOf("\"heartbeat reported\""), 1u) << logs.all();
}

// A non-2xx answer is logged as rejected, together with the service's reply text. "42" is JSON but
// not a string, so the url is sent empty.
TEST(Report, OutcomesGoToTheLog) {
  LogCapture logs;
  {
    fakehttp::Server svc(
        [](const fakehttp::Request&) { return fakehttp::Response{403, "go away"}; });
    // An unreadable or non-text site_url is sent as an empty url.
    ReportOnce(svc.base() + "/api/fablor", "id", "0.5.0", [] { return std::string("42"); },
               DefaultClient());
    auto seen = svc.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].body, R"({"id":"id","url":"","version":"0.5.0"})");
  }
  EXPECT_EQ(logs.countOf("\"heartbeat report rejected\""), 1u) << logs.all();
  EXPECT_NE(logs.all().find("go away"), std::string::npos);

  // Nothing listens on this port any more.
  int port;
  {
    // The port is taken from a server that is closed at the end of this block, so the next report
    // gets no connection and is logged as failed.
    fakehttp::Server gone([](const fakehttp::Request&) { return fakehttp::Response{}; });
    port = gone.port();
  }
  ReportOnce("http://127.0.0.1:" + std::to_string(port) + "/api/fablor", "id", "0.5.0", nullptr,
             DefaultClient());
  EXPECT_EQ(logs.countOf("\"heartbeat report failed\""), 1u) << logs.all();
}

TEST(Report, WithoutServiceOnlyTheIdentifierIsMade) {
  LogCapture logs;
  TempDir d;
  // An empty service base skips the report but still creates the identifier. The only log line is
  // the skip notice.
  Report((d.path / "data").string(), "0.5.0", "", [] { return std::string(); });
  EXPECT_TRUE(isHex32(slurp(d.path / "data" / "machine_id")));
  EXPECT_EQ(logs.countOf("\"heartbeat skipped\""), 1u) << logs.all();
  EXPECT_EQ(logs.lines.size(), 1u);
}

}  // namespace
}  // namespace fablor::heartbeat
