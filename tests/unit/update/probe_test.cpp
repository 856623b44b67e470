/*
 * Checks that ProbeExecutable reports success for a file that runs or is still running at the
 * timeout, and an error for one that exits non-zero, dies by signal, is not a valid executable,
 * lacks execute permission or is missing. Each case is a small script written into a fresh
 * temporary directory.
 */
#include "update/probe.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace fablor::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(Probe, TellsRunnableFromBroken) {
  char tmpl[] = "/tmp/fablor-probe-test-XXXXXX";
  fs::path dir = mkdtemp(tmpl);
  auto script = [&](const std::string& name, const std::string& body, mode_t mode = 0755) {
    auto p = dir / name;
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before chmod changes its mode.
    std::ofstream(p) << body;
    ::chmod(p.c_str(), mode);
    return p.string();
  };
  // The probe sees its variable and no inherited listener.
  auto ok = script("ok", "#!/bin/sh\n[ \"$KELPO_UPDATE_PROBE\" = 1 ] && [ -z \"$KELPO_LISTENER_FD\" ]\n");
  auto fails = script("fails", "#!/bin/sh\nexit 3\n");
  auto crashes = script("crashes", "#!/bin/sh\nkill -SEGV $$\n");
  auto lingers = script("lingers", "#!/bin/sh\nexec sleep 30\n");
  // The length 16 takes the literal's 15 characters plus its terminating zero byte, giving an
  // ELF-looking header that cannot run.
  auto garbage = script("garbage", std::string("\x7f" "ELF not really", 16));
  auto noexec = script("noexec", "#!/bin/sh\nexit 0\n", 0644);

  ::setenv("KELPO_LISTENER_FD", "7", 1);
  EXPECT_FALSE(ProbeExecutable(ok, 2s));
  ::unsetenv("KELPO_LISTENER_FD");
  auto e = ProbeExecutable(fails, 2s);
  ASSERT_TRUE(e);
  EXPECT_NE(e.Message().find("退出码 3"), std::string::npos) << e.Message();
  auto c = ProbeExecutable(crashes, 2s);
  EXPECT_NE(c.Message().find("信号 11"), std::string::npos) << c.Message();
  auto t0 = std::chrono::steady_clock::now();
  // A child still running when the 300ms limit ends counts as success, and the call returns well
  // before the 30s sleep ends.
  EXPECT_FALSE(ProbeExecutable(lingers, 300ms));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  EXPECT_TRUE(ProbeExecutable(garbage, 2s));
  EXPECT_TRUE(ProbeExecutable(noexec, 2s));
  EXPECT_TRUE(ProbeExecutable((dir / "missing").string(), 2s));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace fablor::update
