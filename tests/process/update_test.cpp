// Self-update of the running executable: a real update package uploaded to a
// running server while clients keep requesting; the server restarts in place
// on the same socket.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "jwt/jwtutil.h"
#include "proc.h"
#include "support/fake_http.h"
#include "unit/update/zip_builder.h"
#include "update/package.h"

using namespace proctest;

namespace {

// Path of the executable under test, taken from the FABLOR_BINARY macro.
const std::string kExe = FABLOR_BINARY;

// Signs an access token for user id 1 with the same kSecret the server's configuration is written
// with. On failure it returns an empty string, so the request is refused instead of the test
// crashing.
std::string adminToken() {
  auto m = fablor::jwtutil::NewManager(kSecret, 120, 168);
  auto t = m->GenerateAccess(1);
  return t ? *t : "";
}

// Returns an empty digest when hashing fails, so the package's checksum will not match.
std::string sha256Of(const fs::path& p) {
  auto r = fablor::update::FileSHA256(p.string());
  return r ? *r : "";
}

// An update package carrying `binary` as its amd64 executable.
void writePackage(const fs::path& zip, const fs::path& binary, const std::string& version) {
  // The manifest names the executable's path inside the archive and keys its SHA-256 by file name.
  // The digest is computed from the file being packed, so the package verifies.
  std::string manifest = R"({"product":"kelpo","version":")" + version +
                         R"(","binary":"dist/kelpo-linux-amd64","sha256":{"kelpo-linux-amd64":")" +
                         sha256Of(binary) + R"("},"notes":"test"})";
  ziptest::writeZip(zip.string(), {{"manifest.json", manifest},
                                   {"dist/kelpo-linux-amd64", readFile(binary)}});
}

// Sends the archive as a single multipart part named "file". Each extra header line ends in CRLF,
// as request's header argument is filled here.
Reply upload(int port, const fs::path& zip) {
  const std::string boundary = "----fablorupdateboundary";
  std::string body = "--" + boundary +
                     "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"update.zip\"\r\n"
                     "Content-Type: application/zip\r\n\r\n" +
                     readFile(zip) + "\r\n--" + boundary + "--\r\n";
  return request(port, "POST", "/api/v1/admin/system/update", body,
                 "Authorization: Bearer " + adminToken() +
                     "\r\nContent-Type: multipart/form-data; boundary=" + boundary + "\r\n");
}

// Counts matches that may overlap, because each search restarts one byte past the last hit. For
// "aaa" and "aa" the result is 2.
size_t countOf(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
  return n;
}

// Entries of the process's environment that set the variable.
int listenerFdEntries(pid_t pid) {
  std::string env = readFile("/proc/" + std::to_string(pid) + "/environ");
  int n = 0;
  size_t start = 0;
  while (start < env.size()) {
    size_t end = env.find('\0', start);
    if (end == std::string::npos) end = env.size();
    // When fewer than 18 bytes remain, compare checks the shorter tail, which cannot equal the
    // prefix.
    if (env.compare(start, 18, "KELPO_LISTENER_FD=") == 0) ++n;
    start = end + 1;
  }
  return n;
}

// Clients that keep requesting the health check: some on a fresh connection
// each time, some on one kept-alive connection.
class Load {
 public:
  // The worker threads start at once, fresh loops first. Each runs until Stop sets stop_.
  Load(int port, int fresh, int kept) : port_(port) {
    for (int i = 0; i < fresh; ++i) threads_.emplace_back([this] { freshLoop(); });
    for (int i = 0; i < kept; ++i) threads_.emplace_back([this] { keptLoop(); });
  }
  ~Load() { Stop(); }
  // Setting the flag and then joining makes every loop finish its current request. The joinable
  // check makes the destructor's second call harmless.
  void Stop() {
    stop_ = true;
    for (auto& t : threads_)
      if (t.joinable()) t.join();
  }
  // Counters are updated by the workers and read by the test after Stop.
  std::atomic<long> ok{0}, refused{0}, failed{0}, stale_retries{0};
  std::string Failures() {
    std::lock_guard lk(mu_);
    return failures_;
  }

 private:
  // The text is checked against 2000 bytes before appending, so it stops growing at about that
  // size while failed keeps counting.
  void fail(const std::string& what) {
    ++failed;
    std::lock_guard lk(mu_);
    if (failures_.size() < 2000) failures_ += what + "\n";
  }

  // One request per connection with Connection: close. A dial that fails counts as refused and is
  // retried after 5 ms. Any answer other than 200 is a failure.
  void freshLoop() {
    while (!stop_) {
      int s = dial(port_);
      if (s < 0) {
        ++refused;
        std::this_thread::sleep_for(5ms);
        continue;
      }
      sendAll(s, "GET /api/v1/health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
      auto r = parseReply(readAll(s));
      close(s);
      if (r.status == 200) ++ok;
      else fail("fresh: status " + std::to_string(r.status) + " " + r.raw.substr(0, 80));
      std::this_thread::sleep_for(2ms);
    }
  }

  // One request on a kept-alive connection; the answer's bytes, "" when the
  // connection was closed before any byte came back.
  static std::string exchange(int s) {
    // The read loop waits for the full head, then for Content-Length body bytes, treating a
    // missing length as 0. If the peer closes early, whatever arrived is returned, which is ""
    // when nothing did.
    if (!sendAll(s, "GET /api/v1/health HTTP/1.1\r\nHost: x\r\n\r\n")) return "";
    std::string in;
    char buf[8192];
    for (;;) {
      auto end = in.find("\r\n\r\n");
      if (end != std::string::npos) {
        auto r = parseReply(in);
        size_t len = std::stoul(r.headers.count("content-length") ? r.headers["content-length"] : "0");
        if (in.size() >= end + 4 + len) return in;
      }
      ssize_t n = recv(s, buf, sizeof buf, 0);
      if (n <= 0) return in;
      in.append(buf, static_cast<size_t>(n));
    }
  }

  // Keeps one connection across requests. reused turns true only after a 200 on the current
  // connection, so an empty answer to the first request on a new connection is a failure, while
  // one on a reused connection is a stale retry.
  void keptLoop() {
    int s = -1;
    bool reused = false;
    while (!stop_) {
      if (s < 0) {
        s = dial(port_);
        reused = false;
        if (s < 0) {
          ++refused;
          std::this_thread::sleep_for(5ms);
          continue;
        }
      }
      std::string raw = exchange(s);
      if (raw.empty() && reused) {
        // The server closed an idle kept-alive connection as the request
        // went out; like every HTTP client, send it again on a new one.
        ++stale_retries;
        close(s);
        s = -1;
        continue;
      }
      auto r = parseReply(raw);
      // A bad answer drops the connection, so the next round dials again.
      if (r.status != 200) {
        fail("kept: status " + std::to_string(r.status) + " " + raw.substr(0, 80));
        close(s);
        s = -1;
        continue;
      }
      ++ok;
      reused = true;
      // A server that announces close, for example while restarting, ends this connection, and the
      // next round dials a fresh one.
      if (r.headers["connection"] == "close") {
        close(s);
        s = -1;
      }
      std::this_thread::sleep_for(2ms);
    }
    if (s >= 0) close(s);
  }

  int port_;
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
  // Guards failures_ only. The counters are atomic.
  std::mutex mu_;
  std::string failures_;
};

// The running executable is a copy with a marker appended, so every
// generation has its own bytes (an ELF file runs with trailing data).
void writeGeneration(const fs::path& p, int gen) {
  writeFile(p, readFile(kExe) + "\nfablor-test-generation-" + std::to_string(gen) + "\n");
  // 0755 makes the copy executable, as the server needs it to be when it runs or installs it.
  fs::permissions(p, fs::perms(0755));
}

// A server run from its own copy of the executable at bin/fablor under the temporary home, so an
// update can replace that file without touching the build output.
struct Installed {
  TempDir dir;
  int port = freePort();
  fs::path exe = dir.path / "bin" / "fablor";
  std::unique_ptr<Process> proc;
  explicit Installed(const std::string& extra_config = "") {
    writeFile(dir.path / "config" / "config.yaml", configYAML(port, kSecret, extra_config));
    writeGeneration(exe, 0);
    proc = std::make_unique<Process>(exe.string(), dir.path,
                                     std::map<std::string, std::string>{
                                         {"BLOG_HOME", dir.path.string()},
                                         {"BLOG_ADMIN_PASS", "admin-password-1"},
                                     });
  }
};

}  // namespace

// Three updates in a row under steady load. Each must answer 200 with restarting set, then bring
// up the new image in the same process on the same socket. No connection may be refused and no
// request may fail.
TEST(SelfUpdate, RestartsOnTheSameSocketWithoutFailedRequests) {
  Installed s;
  ASSERT_TRUE(s.proc->WaitPort(s.port)) << s.proc->Stderr() << s.proc->Stdout();
  const pid_t pid = s.proc->pid();
  // Before any restart, the environment holds no listener descriptor variable.
  EXPECT_EQ(listenerFdEntries(pid), 0);

  // 4 fresh-connection clients and 4 kept-alive clients.
  Load load(s.port, 4, 4);
  std::this_thread::sleep_for(300ms);
  constexpr int kRounds = 3;
  for (int gen = 1; gen <= kRounds; ++gen) {
    std::string before = readFile(s.exe);
    fs::path next = s.dir.path / ("gen" + std::to_string(gen));
    writeGeneration(next, gen);
    fs::path zip = s.dir.path / ("update" + std::to_string(gen) + ".zip");
    writePackage(zip, next, "0.5." + std::to_string(gen));

    // The count before the upload lets the loop below detect the new image's own "server
    // listening" line.
    size_t listening = countOf(s.proc->Stdout(), R"("msg":"server listening")");
    auto t0 = std::chrono::steady_clock::now();
    auto r = upload(s.port, zip);
    ASSERT_EQ(r.status, 200) << r.raw;
    EXPECT_NE(r.body.find(R"("restarting":true)"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find(R"("to_version":"0.5.)" + std::to_string(gen) + "\""), std::string::npos);
    // The answer names the backup as the executable's path plus ".bak".
    EXPECT_NE(r.body.find(R"("backup":")" + s.exe.string() + ".bak\""), std::string::npos) << r.body;
    // The new image announces itself on the same output.
    auto until = std::chrono::steady_clock::now() + 20s;
    while (countOf(s.proc->Stdout(), R"("msg":"server listening")") == listening &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(20ms);
    ASSERT_GT(countOf(s.proc->Stdout(), R"("msg":"server listening")"), listening)
        << s.proc->Stdout();
    ASSERT_TRUE(s.proc->Running());
    std::printf("[ figures ] restart %d: upload answered and new image listening after %lld ms\n",
                gen,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - t0)
                                           .count()));
    // The same pid shows the new image replaced the old one inside the existing process.
    EXPECT_EQ(s.proc->pid(), pid);
    // Exactly one entry after each round, including the third, so the variable is not appended
    // again on every restart.
    EXPECT_EQ(listenerFdEntries(pid), 1) << "after restart " << gen;
    EXPECT_EQ(readFile(s.exe), readFile(next));
    // The backup holds the previous generation, not the original build.
    EXPECT_EQ(readFile(s.exe.string() + ".bak"), before);
    std::this_thread::sleep_for(500ms);  // traffic on the new image
  }
  load.Stop();
  std::printf("[ figures ] %d restarts: %ld requests answered 200, %ld refused connections, "
              "%ld failed requests, %ld kept-alive requests re-sent after the server closed "
              "the idle connection\n",
              kRounds, load.ok.load(), load.refused.load(), load.failed.load(),
              load.stale_retries.load());
  EXPECT_EQ(load.refused, 0);
  EXPECT_EQ(load.failed, 0) << load.Failures();
  EXPECT_GT(load.ok, 100);
  // No temporary backup file may be left after the restarts.
  EXPECT_FALSE(fs::exists(s.exe.string() + ".bak.tmp"));

  s.proc->Signal(SIGTERM);
  EXPECT_EQ(s.proc->Wait(), 0);
}

// The "new executable" is a shell script that exits 3. The server must log the rollback, keep
// running with the original file restored, and never log a second "server listening".
TEST(SelfUpdate, ANewExecutableThatCannotStartIsRolledBack) {
  Installed s;
  ASSERT_TRUE(s.proc->WaitPort(s.port)) << s.proc->Stderr() << s.proc->Stdout();
  std::string original = readFile(s.exe);
  fs::path broken = s.dir.path / "broken";
  writeFile(broken, "#!/bin/sh\necho 'cannot start' >&2\nexit 3\n");
  fs::path zip = s.dir.path / "broken.zip";
  writePackage(zip, broken, "0.6.0");

  auto r = upload(s.port, zip);
  ASSERT_EQ(r.status, 200) << r.raw;
  ASSERT_TRUE(s.proc->WaitOutput(R"("msg":"update rolled back")")) << s.proc->Stdout();
  EXPECT_TRUE(s.proc->Running());
  EXPECT_EQ(readFile(s.exe), original);
  EXPECT_EQ(request(s.port, "GET", "/api/v1/health").status, 200);
  EXPECT_EQ(countOf(s.proc->Stdout(), R"("msg":"server listening")"), 1u);

  // Updates are possible again afterwards.
  auto again = upload(s.port, s.dir.path / "missing.zip");
  // A missing file gives an empty upload, which is answered 400.
  EXPECT_EQ(again.status, 400) << again.raw;
  s.proc->Signal(SIGTERM);
  EXPECT_EQ(s.proc->Wait(), 0);
}

TEST(SelfUpdate, HeartbeatAndUpdateServiceFromConfiguration) {
  // Answers 200 with "{}" to any request. Declared outside the blocks so it outlives the first
  // server.
  fakehttp::Server svc([](const fakehttp::Request&) { return fakehttp::Response(200, "{}"); });
  {
    // Points update base_url at the fake service, with a trailing slash.
    Installed s("update:\n  base_url: " + svc.base() + "/\n");
    ASSERT_TRUE(s.proc->WaitPort(s.port)) << s.proc->Stderr() << s.proc->Stdout();
    ASSERT_TRUE(s.proc->WaitOutput(R"("msg":"heartbeat reported")")) << s.proc->Stdout();
    auto seen = svc.requests();
    // Exactly one heartbeat arrives, carrying the 32-character machine id saved under data/, an
    // empty url and version 0.5.0.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, "/api/fablor/serve/");
    std::string id = readFile(s.dir.path / "data" / "machine_id");
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(seen[0].body, R"({"id":")" + id + R"(","url":"","version":"0.5.0"})");

    // The update client refuses inward addresses, the loopback fake included.
    auto r = request(s.port, "GET", "/api/v1/admin/system/check-update", "",
                     "Authorization: Bearer " + adminToken() + "\r\n");
    EXPECT_EQ(r.status, 400);
    EXPECT_NE(r.body.find("拒绝连接到内网地址：127.0.0.1"), std::string::npos) << r.body;
    // The count is still 1, so the refused check-update sent nothing to the fake service.
    EXPECT_EQ(svc.count(), 1u);
    s.proc->Signal(SIGTERM);
    EXPECT_EQ(s.proc->Wait(), 0);
  }
  {
    // Nothing listens there: start-up completes, one log line says so.
    int closed = freePort();
    // Base URL on a port with nothing listening: start-up must finish and log exactly one
    // heartbeat failure.
    Installed s("update:\n  base_url: http://127.0.0.1:" + std::to_string(closed) + "\n");
    ASSERT_TRUE(s.proc->WaitPort(s.port));
    ASSERT_TRUE(s.proc->WaitOutput(R"("msg":"heartbeat report failed")")) << s.proc->Stdout();
    EXPECT_EQ(countOf(s.proc->Stdout(), R"("msg":"heartbeat report failed")"), 1u);
  }
  {
    // With no update section the heartbeat is skipped, yet the machine id file is still created.
    // check-update says the service is not configured, and info needs the token.
    Installed s;
    ASSERT_TRUE(s.proc->WaitPort(s.port));
    ASSERT_TRUE(s.proc->WaitOutput(R"("msg":"heartbeat skipped")")) << s.proc->Stdout();
    EXPECT_EQ(readFile(s.dir.path / "data" / "machine_id").size(), 32u);
    auto r = request(s.port, "GET", "/api/v1/admin/system/check-update", "",
                     "Authorization: Bearer " + adminToken() + "\r\n");
    EXPECT_EQ(r.status, 400);
    EXPECT_NE(r.body.find("更新服务未配置"), std::string::npos) << r.body;
    auto info = request(s.port, "GET", "/api/v1/admin/system/info", "",
                        "Authorization: Bearer " + adminToken() + "\r\n");
    EXPECT_EQ(info.status, 200);
    EXPECT_NE(info.body.find(R"("data":{"version":"0.5.0","product":"kelpo","os":"linux"})"),
              std::string::npos)
        << info.body;
    EXPECT_EQ(request(s.port, "GET", "/api/v1/admin/system/info").status, 401);
  }
}
