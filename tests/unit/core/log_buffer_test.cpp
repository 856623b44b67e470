// The process logger's file output: buffered, yet every record arrives whole,
// once and in order; only the access log is held back.
#include <gtest/gtest.h>

#include <unistd.h>

#include <boost/json.hpp>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "core/log.h"

namespace fablor::log {
namespace {

// Reads the whole file as it is on disk at the moment of the call.
std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Splits on newlines. A last line without a newline is still returned.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

TEST(LogFile, BufferedRecordsArriveWholeAndInOrder) {
  // The process id in the name keeps parallel test runs apart.
  auto path = (std::filesystem::temp_directory_path() /
               ("fablor-log-" + std::to_string(::getpid()) + ".log"))
                  .string();
  std::filesystem::remove(path);
  NewLogger("info", path);

  // Four threads, enough records to fill the buffer several times.
  constexpr int kThreads = 4, kEach = 2000;
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t)
    ts.emplace_back([t] {
      for (int i = 0; i < kEach; ++i)
        Info("http", {{"method", "GET"},
                      {"path", "/api/v1/posts"},
                      {"status", 200},
                      {"latency_ms", int64_t{0}},
                      {"ip", "127.0.0.1"},
                      {"request_id", std::to_string(t) + "-" + std::to_string(i)}});
    });
  for (auto& th : ts) th.join();
  // Debug is below info, so it writes nothing.
  Debug("below the level");
  Warn("disk almost full", {{"path", "/data"}});
  // Any other record goes out at once, after everything logged before it.
  auto now = lines(slurp(path));
  // 8000 access lines plus the warning, which pushed out every held line before it.
  ASSERT_EQ(now.size(), size_t{kThreads * kEach + 1});
  EXPECT_NE(now.back().find(R"("level":"WARN","msg":"disk almost full","path":"/data"})"),
            std::string::npos);

  Info("http", {{"method", "GET"}});
  Flush();
  auto all = lines(slurp(path));
  // The new access record reached the file only through Flush, which gives 8002 lines.
  ASSERT_EQ(all.size(), size_t{kThreads * kEach + 2});
  std::vector<int> next(kThreads, 0);
  // The last two lines are the warning and the final access record, so only the 8000 threaded
  // lines are parsed.
  for (size_t i = 0; i + 2 < all.size(); ++i) {
    auto rec = boost::json::parse(all[i]).as_object();
    std::vector<std::string> keys;
    for (const auto& kv : rec) keys.emplace_back(kv.key());
    ASSERT_EQ(keys, (std::vector<std::string>{"time", "level", "msg", "method", "path", "status",
                                              "latency_ms", "ip", "request_id"}));
    // request_id is thread-index, so next[t] tracks each thread's expected sequence. A split or
    // merged line would fail to parse or break the order.
    std::string id(rec.at("request_id").as_string());
    int t = std::stoi(id.substr(0, id.find('-')));
    int n = std::stoi(id.substr(id.find('-') + 1));
    EXPECT_EQ(n, next[t]++) << "each thread's records in order";
  }
  EXPECT_NE(all.back().find(R"("msg":"http","method":"GET")"), std::string::npos);
  // Unsetting the default keeps later tests from logging into the removed file.
  SetDefault(nullptr);
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace fablor::log
